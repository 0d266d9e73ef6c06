// The lexer of the message-content language (re2c input).
//
// The text is a private NUL-terminated copy, and no character class below
// contains NUL, so the matcher stops at the terminator: it never reads past
// it, whatever the input.
#include <cstring>

#include "content/content.h"

struct ContentLexer {
  ContentParseContext *context;
  const unsigned char *cursor;  // where the next token starts looking
  const unsigned char *text;    // the copy, right after this struct
  gsize last_offset;
  gsize last_length;
};

ContentLexer *content_lexer_new(const gchar *text, ContentParseContext *context) {
  g_return_val_if_fail(text != nullptr && context != nullptr, nullptr);
  gsize length = strlen(text);
  // The state and the copy in one block.
  auto *lexer = static_cast<ContentLexer *>(g_malloc(sizeof(ContentLexer) + length + 1));
  auto *copy = reinterpret_cast<unsigned char *>(lexer + 1);
  memcpy(copy, text, length + 1);
  lexer->context = context;
  lexer->cursor = copy;
  lexer->text = copy;
  lexer->last_offset = 0;
  lexer->last_length = 0;
  return lexer;
}

void content_lexer_free(ContentLexer *lexer) { g_free(lexer); }

gsize content_lexer_last_length(ContentLexer *lexer) { return lexer->last_length; }

gsize content_lexer_last_offset(ContentLexer *lexer) { return lexer->last_offset; }

namespace {

// Copies [begin, end) for a token value and lists the copy as pending.
gchar *copy_value(ContentLexer *lexer, const unsigned char *begin, const unsigned char *end) {
  gchar *copy = g_strndup(reinterpret_cast<const gchar *>(begin), end - begin);
  lexer->context->pending_strings.push(copy);
  return copy;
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

      // A namespace prefix: anything but "/", then ":"; it may contain
      // further colons, spaces, quotes and brackets.
      prefix = [^/\x00]+ ":";

      // The terminator: stay on it, so that every later call ends here too.
      [\x00] {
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
      "//" prefix? "SimpleItem"  { CONTENT_TOKEN(CONTENT_TOKEN_SIMPLE_ITEM); }
      "//" prefix? "ElementItem" { CONTENT_TOKEN(CONTENT_TOKEN_ELEMENT_ITEM); }

      // A string: the characters between the quotes, as they stand.
      ["] [^"\n\x00]* ["] {
        *value = copy_value(lexer, start + 1, YYCURSOR - 1);
        CONTENT_TOKEN(CONTENT_TOKEN_STRING);
      }
      // Cut off by a newline: a failed token that keeps the text after the
      // quote, newline included.
      ["] [^"\n\x00]* [\n] {
        *value = copy_value(lexer, start + 1, YYCURSOR);
        CONTENT_TOKEN(CONTENT_TOKEN_FAIL_TO_MATCH);
      }

      [ \t\r\n]+ { continue; }

      [^\n\x00] { CONTENT_TOKEN(CONTENT_TOKEN_FAIL_TO_MATCH); }
    */
#undef CONTENT_TOKEN
  }
}
