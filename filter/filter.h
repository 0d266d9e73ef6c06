// SPDX-License-Identifier: LGPL-2.1-or-later
// The filter object and its records, inside the library.
#pragma once

#include <glib.h>

#include <vector>

#include "expression/expression.h"
#include "expression/normalize.h"
#include "kolm.h"
#include "topic/topic.h"

struct TopicExpression {
  const gchar *onvif_prefix;   // KOLM_NS_ONVIF when the client declared an ONVIF prefix
  const gchar *vendor_prefix;  // KOLM_NS_VENDOR when the client declared a vendor prefix
  const gchar *dialect;        // see dialect_copy
  gchar *expression;  // after prefix rewriting; absent when the caller passed none
  Expression *tree;   // one reference once parsed
  // The last conversion found the text well formed but had no room for its
  // tree within the complexity limits, so it built none.
  gboolean too_large;
  // The size of the tree's disjunctive form, once a conversion needed it.
  ExpressionDnfSize dnf_size;
  gboolean dnf_size_known;
};

struct MessageContent {
  const gchar *dialect;  // see dialect_copy
  gchar *content;  // absent when the caller passed none
  Expression *tree;
  // The URL-encoded text has been decoded in place; it is never decoded twice.
  gboolean decoded;
  // Once decoded, the length of content: a decoded %00 is a NUL before it.
  gsize decoded_length;
  gboolean too_large;  // as for TopicExpression
  ExpressionDnfSize dnf_size;
  gboolean dnf_size_known;
  // A URL writing found the text well formed without building its tree,
  // and whether that tree has an OrOp at its root.
  gboolean root_known;
  gboolean root_is_or;
};

// The topic records of an eventtopic value not made yet. The value is kept
// whole and its comma-separated pieces become records in order, as far as a
// conversion, a URL writing or a reader needs them, so that a value of a
// great many pieces costs its text, not a record per piece. Its pieces
// always follow every topic record already made.
struct UrlTopics {
  gchar *text;
  const gchar *next;  // the first piece not made yet, nullptr once all are
  // The last conversion or writing found the pieces before this one well
  // formed (nullptr: none), and failed at this one when `failed` is set:
  // a record of that piece made for the hints, in no list.
  const gchar *checked_to;
  TopicExpression *failed;
};

// Records are kept in singly linked lists in the order added; the last
// cell is kept too so that adding is O(1).
struct _KolmFilter {
  GSList *topic_expressions;
  GSList *message_contents;
  GSList *topic_expressions_tail;
  GSList *message_contents_tail;
  // The records were read from URL parameters (url_params_add_records), so
  // their prefixes are the URL form's, not a client's.
  gboolean from_url_params;
  UrlTopics *url_topics;  // nullptr when every topic record is made
  gatomicrefcount ref_count;  // for bindings; kolm_filter_free drops one
  // The records by position, for reading them back in constant time: each
  // array holds the records of its list up to the cell noted beside it,
  // and is extended from there when a record past it is asked for.
  GPtrArray *topic_index;
  GSList *topic_indexed;
  GPtrArray *content_index;
  GSList *content_indexed;
  // The normal form of the last conversion that got as far as normalizing,
  // over the records' cached trees; dropped when a record is added.
  kolm::NormalForm *normal_form;
};

void filter_forget_normal_form(KolmFilter *filter);

// A record's dialect: one of the library's own dialect constants when it is
// one of them (nearly every record), else a copy; dialect_free tells them.
const gchar *dialect_copy(const gchar *dialect);
void dialect_free(const gchar *dialect);

// Keeps topic (an eventtopic value) for its records to be made on demand.
void filter_add_url_topics(KolmFilter *filter, const gchar *topic);
// Makes the record of the next piece of the URL topics and appends it; nullptr
// when none is left.
TopicExpression *filter_make_url_topic(KolmFilter *filter);
// Makes every record still pending.
void filter_make_url_topics(KolmFilter *filter);
// The record of one piece of URL topics, as url_params_add_records makes it,
// in no list.
TopicExpression *url_topic_record(const gchar *piece, gsize length);
// Moves on past the piece at *piece (nullptr after the last) and gives its
// length.
gsize url_topic_piece(const gchar **piece, const gchar **next);

TopicExpression *topic_expression_new(const gchar *onvif_prefix, const gchar *vendor_prefix,
                                      const gchar *dialect, const gchar *expression);
void topic_expression_free(TopicExpression *record);

MessageContent *message_content_new(const gchar *dialect, const gchar *content);
void message_content_free(MessageContent *record);

// Parse on first use. Each stores the tree in the record and returns TRUE,
// or sets an error of KOLM_ERROR and returns FALSE, leaving the tree absent.
gboolean topic_expression_ensure_parsed(TopicExpression *record, GError **error);
gboolean message_content_ensure_parsed(MessageContent *record, GError **error);

// The same, for a conversion that cannot succeed once a record's
// disjunctive form exceeds max_conjuncts conjunctions or max_leaves tests
// (a content tree is counted by its tests, never more than its form has).
// Such a record is checked to the end of its text without building more
// than that, and gives FALSE with *too_large set and no error; a record
// that does not parse gives FALSE with its error, as above.
gboolean topic_expression_parse_within(TopicExpression *record, guint64 max_conjuncts,
                                       guint64 max_leaves, gboolean *too_large, GError **error);
gboolean message_content_parse_within(MessageContent *record, guint64 max_leaves,
                                      gboolean *too_large, GError **error);

// The normal form (an OrOp of AndOps, or a constant) of the trees that
// conversions cached in the records; empty when a record has no tree yet.
kolm::ExprRef filter_normal_form(KolmFilter *filter);
