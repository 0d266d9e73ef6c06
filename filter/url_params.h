// SPDX-License-Identifier: LGPL-2.1-or-later
// The URL parameter form read back into filter records.
#pragma once

#include "filter/filter.h"

// Adds the records that the eventtopic and eventcontent values stand for
// (either may be absent): one ConcreteSet topic expression per
// comma-separated piece, written with the namespace names as prefixes, and
// one URL-encoded content filter.
void url_params_add_records(KolmFilter *filter, const gchar *topic, const gchar *content);
