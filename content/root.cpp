// SPDX-License-Identifier: LGPL-2.1-or-later
// The kind of a content tree's root, read from the text's tokens alone.
#include "content/internal.h"

// Scans a filter's tokens once, without a tree, to answer questions about the shape the tree would
// have. The root test keeps two sets of shallowest levels, one for the filter outside brackets and
// one for the predicate being read, and saves the predicate of the shallowest term. The operators
// outside brackets decide first; the saved predicate counts only when they leave a lone term as
// root.
bool content_filter_root_is_or(const gchar *text, gsize length) {
  // The shallowest level at which each kind of token was seen.
  struct Levels {
    guint64 any_or = G_MAXUINT64, any_and = G_MAXUINT64, term = G_MAXUINT64;
    // Ties count because an operator sits at the level of its operands: "x or (y and z)" gives
    // any_or 0, any_and 1, term 0, so the root is an "or".
    bool root_is_or() const { return any_or <= any_and && any_or <= term; }
  };
  ContentParseContext context;
  context.building = false;  // the lexer copies no strings
  context.lexer = content_lexer_new_length(text, length, &context);
  Levels filter, predicate, root_predicate;
  guint64 depth = 0, predicate_depth = 0;
  bool in_predicate = false;
  bool candidate = false;    // the last "boolean" is the shallowest term so far
  bool simple_root = false;  // that term is a //SimpleItem one
  gchar *unused = nullptr;
  for (int token; (token = content_lexer_next(context.lexer, &unused)) != CONTENT_TOKEN_END;) {
    if (in_predicate) {
      guint64 &level = predicate_depth;
      switch (token) {
        case CONTENT_TOKEN_LPAREN:
          ++level;
          break;
        case CONTENT_TOKEN_RPAREN:
          --level;
          break;
        case CONTENT_TOKEN_OR:
          predicate.any_or = MIN(predicate.any_or, level);
          break;
        case CONTENT_TOKEN_AND:
          predicate.any_and = MIN(predicate.any_and, level);
          break;
        case CONTENT_TOKEN_NOT:
        case CONTENT_TOKEN_NAME:
        case CONTENT_TOKEN_VALUE:
          // A "not" ranks as a term, so in "not (p or q)" term 0 beats any_or 1.
          predicate.term = MIN(predicate.term, level);
          break;
        case CONTENT_TOKEN_RBRACKET:
          in_predicate = false;
          if (candidate) root_predicate = predicate;
          candidate = false;
          break;
      }
      continue;
    }
    switch (token) {
      case CONTENT_TOKEN_LPAREN:
        ++depth;
        break;
      case CONTENT_TOKEN_RPAREN:
        --depth;
        break;
      case CONTENT_TOKEN_OR:
        filter.any_or = MIN(filter.any_or, depth);
        break;
      case CONTENT_TOKEN_AND:
        filter.any_and = MIN(filter.any_and, depth);
        break;
      case CONTENT_TOKEN_NOT:
        // Claiming the level here stops a "boolean" under this "not" from becoming the candidate.
        if (depth < filter.term) {
          filter.term = depth;
          simple_root = false;
        }
        break;
      case CONTENT_TOKEN_BOOLEAN:
        candidate = depth < filter.term;
        if (candidate) filter.term = depth;
        break;
      case CONTENT_TOKEN_SIMPLE_ITEM:
      case CONTENT_TOKEN_ELEMENT_ITEM:
        if (candidate) simple_root = token == CONTENT_TOKEN_SIMPLE_ITEM;
        break;
      case CONTENT_TOKEN_LBRACKET:
        in_predicate = true;
        predicate_depth = 0;
        // Without fresh levels, an "or" from an earlier predicate would count in this one.
        predicate = Levels{};
        break;
    }
  }
  if (filter.root_is_or()) return true;
  // The root is a term when no operator stands as shallow as it.
  bool term_root = filter.term < filter.any_and && filter.term < filter.any_or;
  return term_root && simple_root && root_predicate.root_is_or();
}

bool content_filter_is_one_conjunction(const gchar *text, gsize length) {
  ContentParseContext context;
  context.building = false;
  context.lexer = content_lexer_new_length(text, length, &context);
  gchar *unused = nullptr;
  // Brackets are not tracked, so an "or" or "not" inside a predicate also gives false.
  for (int token; (token = content_lexer_next(context.lexer, &unused)) != CONTENT_TOKEN_END;)
    if (token == CONTENT_TOKEN_OR || token == CONTENT_TOKEN_NOT) return false;
  return true;
}
