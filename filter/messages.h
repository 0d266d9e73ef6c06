// SPDX-License-Identifier: LGPL-2.1-or-later
// Every message of the KOLM_ERROR domain, in one place. The texts are part
// of the library's interface, spelling included.
#pragma once

#define KOLM_MSG_TOPIC_DIALECT_NULL "topic expression dialect 'NULL' not supported"
#define KOLM_MSG_TOPIC_DIALECT "topic expression dialect '%s' not supported"
#define KOLM_MSG_CONTENT_DIALECT "mesage content filter dialect '%s' not supported"
#define KOLM_MSG_TOPIC_PARSE "failed to parse topic expression '%s'"
#define KOLM_MSG_CONTENT_PARSE "%s"
// A message content added without text has no parser message of its own.
#define KOLM_MSG_CONTENT_ABSENT "failed to parse message content '(null)'"
#define KOLM_MSG_NO_MATCH "specified filter does not match anything"
#define KOLM_MSG_TOO_COMPLEX "specified filter is too complex"

// What printf writes for an absent string; substituted by hand because
// passing NULL to %s is undefined.
#define KOLM_NULL_TEXT "(null)"
