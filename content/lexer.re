// SPDX-License-Identifier: LGPL-2.1-or-later
// The lexer of the message-content language (re2c input).
//
// The text is NUL-terminated, and no character class below contains NUL
// (nor do the hand-written rules read past one), so the matcher stops at
// the terminator: it never reads past it, whatever the input. A NUL before
// the text's given end (a URL-decoded %00) is a character like any other
// that the language does not have: a failed token of one byte.
#include <cstring>

#include "content/internal.h"

struct ContentLexer {
  ContentParseContext *context;
  const unsigned char *cursor;  // where the next token starts looking
  const unsigned char *text;
  const unsigned char *end;  // the terminator
  gsize last_offset;
  gsize last_length;
};

// The lexer reads the caller's text in place: it never writes to it, and
// the parse that owns the lexer holds the text until it ends. (A copy would
// cost a large allocation per parse, which also slows every small one that
// follows it.)
ContentLexer *content_lexer_new(const gchar *text, ContentParseContext *context) {
  g_return_val_if_fail(text != nullptr, nullptr);
  return content_lexer_new_length(text, strlen(text), context);
}

ContentLexer *content_lexer_new_length(const gchar *text, gsize length,
                                       ContentParseContext *context) {
  g_return_val_if_fail(text != nullptr && context != nullptr, nullptr);
  ContentLexer *lexer = g_new(ContentLexer, 1);
  lexer->context = context;
  lexer->text = reinterpret_cast<const unsigned char *>(text);
  lexer->end = lexer->text + length;
  lexer->cursor = lexer->text;
  lexer->last_offset = 0;
  lexer->last_length = 0;
  return lexer;
}

void content_lexer_free(ContentLexer *lexer) { g_free(lexer); }

gsize content_lexer_last_length(ContentLexer *lexer) { return lexer->last_length; }

gsize content_lexer_last_offset(ContentLexer *lexer) { return lexer->last_offset; }

namespace {

// The two path tokens, matched by hand at a "//" that starts at start:
// "//", then optionally a prefix of one or more characters other than "/"
// ending in ":", then "SimpleItem" or "ElementItem", the longest match
// winning. The prefix may run to the next "/" (or the end), so the longest
// match ends at the last ":SimpleItem" or ":ElementItem" before it; the
// library functions find that faster than a character-by-character
// automaton. Returns the token and sets *end, or returns
// FAIL_TO_MATCH_TOKEN for the first "/".
int path_token(const unsigned char *start, const unsigned char **end) {
  static const char simple[] = "SimpleItem";
  static const char element[] = "ElementItem";
  constexpr size_t simple_length = sizeof simple - 1;
  constexpr size_t element_length = sizeof element - 1;
  const char *p = reinterpret_cast<const char *>(start) + 2;
  const char *run_end = strchrnul(p, '/');  // stops at the terminator too
  auto follows = [run_end](const char *at, const char *word, size_t length) {
    return static_cast<size_t>(run_end - at) >= length && memcmp(at, word, length) == 0;
  };
  // The prefix is not empty: its colon comes after p.
  for (const char *limit = run_end; limit > p + 1;) {
    auto *colon = static_cast<const char *>(memrchr(p + 1, ':', limit - (p + 1)));
    if (!colon) break;
    if (follows(colon + 1, simple, simple_length)) {
      *end = reinterpret_cast<const unsigned char *>(colon + 1 + simple_length);
      return CONTENT_TOKEN_SIMPLE_ITEM;
    }
    if (follows(colon + 1, element, element_length)) {
      *end = reinterpret_cast<const unsigned char *>(colon + 1 + element_length);
      return CONTENT_TOKEN_ELEMENT_ITEM;
    }
    limit = colon;
  }
  if (follows(p, simple, simple_length)) {
    *end = reinterpret_cast<const unsigned char *>(p + simple_length);
    return CONTENT_TOKEN_SIMPLE_ITEM;
  }
  if (follows(p, element, element_length)) {
    *end = reinterpret_cast<const unsigned char *>(p + element_length);
    return CONTENT_TOKEN_ELEMENT_ITEM;
  }
  *end = start + 1;
  return CONTENT_TOKEN_FAIL_TO_MATCH;
}

// Copies [begin, end) for a token value, in the parse's arena.
gchar *copy_value(ContentLexer *lexer, const unsigned char *begin, const unsigned char *end) {
  // A parse that builds nothing any more reads no value.
  static gchar nothing[] = "";
  if (!lexer->context->building) return nothing;
  return lexer->context->arena.copy(reinterpret_cast<const gchar *>(begin),
                                    static_cast<size_t>(end - begin));
}

}  // namespace

int content_lexer_next(ContentLexer *lexer, gchar **value) {
  const unsigned char *YYCURSOR = lexer->cursor;
  const unsigned char *YYMARKER = YYCURSOR;
  for (;;) {
    const unsigned char *start = YYCURSOR;
#define CONTENT_TOKEN(kind)                                     \
  do {                                                          \
    lexer->cursor = YYCURSOR;                                   \
    lexer->last_offset = static_cast<gsize>(start - lexer->text); \
    lexer->last_length = static_cast<gsize>(YYCURSOR - start);  \
    return (kind);                                              \
  } while (0)
    /*!re2c
      re2c:define:YYCTYPE = "unsigned char";
      re2c:yyfill:enable = 0;
      re2c:indent:top = 2;

      // The terminator: stay on it, so that every later call ends here too.
      [\x00] {
        if (start < lexer->end) CONTENT_TOKEN(CONTENT_TOKEN_FAIL_TO_MATCH);
        lexer->cursor = start;
        lexer->last_offset = static_cast<gsize>(start - lexer->text);
        lexer->last_length = 1;
        return CONTENT_TOKEN_END;
      }

      "="        { CONTENT_TOKEN(CONTENT_TOKEN_EQUALS); }
      "("        { CONTENT_TOKEN(CONTENT_TOKEN_LPAREN); }
      ")"        { CONTENT_TOKEN(CONTENT_TOKEN_RPAREN); }
      "["        { CONTENT_TOKEN(CONTENT_TOKEN_LBRACKET); }
      "]"        { CONTENT_TOKEN(CONTENT_TOKEN_RBRACKET); }
      "or"       { CONTENT_TOKEN(CONTENT_TOKEN_OR); }
      "and"      { CONTENT_TOKEN(CONTENT_TOKEN_AND); }
      "not"      { CONTENT_TOKEN(CONTENT_TOKEN_NOT); }
      "boolean"  { CONTENT_TOKEN(CONTENT_TOKEN_BOOLEAN); }
      "@Name"    { CONTENT_TOKEN(CONTENT_TOKEN_NAME); }
      "@Value"   { CONTENT_TOKEN(CONTENT_TOKEN_VALUE); }
      "//" {
        int token = path_token(start, &YYCURSOR);
        // The predicate that follows belongs to this path: see
        // ContentParseContext::element_item.
        if (token != CONTENT_TOKEN_FAIL_TO_MATCH)
          lexer->context->element_item = token == CONTENT_TOKEN_ELEMENT_ITEM;
        CONTENT_TOKEN(token);
      }

      // A string: the characters between the quotes, as they stand. Cut
      // off by a newline, it is a failed token that keeps the text after
      // the quote, newline included; cut off by the end, the lone quote
      // is a failed token of its own.
      ["] {
        const unsigned char *stop = YYCURSOR + strcspn(reinterpret_cast<const char *>(YYCURSOR), "\"\n");
        if (*stop == '\0') {
          if (stop == lexer->end) CONTENT_TOKEN(CONTENT_TOKEN_FAIL_TO_MATCH);
          // A NUL inside the string: it fails there, as itself.
          start = stop;
          YYCURSOR = stop + 1;
          CONTENT_TOKEN(CONTENT_TOKEN_FAIL_TO_MATCH);
        }
        if (*stop == '"') {
          *value = copy_value(lexer, YYCURSOR, stop);
          YYCURSOR = stop + 1;
          CONTENT_TOKEN(CONTENT_TOKEN_STRING);
        }
        YYCURSOR = stop + 1;
        *value = copy_value(lexer, start + 1, YYCURSOR);
        CONTENT_TOKEN(CONTENT_TOKEN_FAIL_TO_MATCH);
      }

      [ \t\r\n]+ { continue; }

      [^\n\x00] { CONTENT_TOKEN(CONTENT_TOKEN_FAIL_TO_MATCH); }
    */
#undef CONTENT_TOKEN
  }
}
