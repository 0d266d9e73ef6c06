// SPDX-License-Identifier: LGPL-2.1-or-later
/* CGI codec library: percent-encoding of URL parameter values. */
#ifndef KOLM_PLATFORM_CGICODEC_H
#define KOLM_PLATFORM_CGICODEC_H

#include <glib.h>

G_BEGIN_DECLS

/* Returns a new copy of text with every byte but ASCII letters, digits and
 * "-._~" written as %XX (upper-case hex). Free with g_free(). */
gchar *CGI_encode(const gchar *text);

/* Decodes text in place: %XX (either case) becomes its byte and "+" a
 * space; a "%" not followed by two hex digits stays. Returns text. */
gchar *CGI_decode(gchar *text);

G_END_DECLS

#endif /* KOLM_PLATFORM_CGICODEC_H */
