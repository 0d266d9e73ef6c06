// SPDX-License-Identifier: LGPL-2.1-or-later
// The name table, the printed names of symbols and the error message of a
// failed parse.
#include <string_view>

#include "content/internal.h"

namespace {

// Tokens in symbol-number order, then the nonterminals. Entries of keyword
// and punctuation tokens are the text they match, in double quotes.
constexpr const gchar *name_table[CONTENT_SYMBOL_COUNT] = {
    "$end",
    "error",
    "$undefined",
    "\"boolean\"",
    "\"and\"",
    "\"or\"",
    "\"not\"",
    "\"=\"",
    "\"(\"",
    "\")\"",
    "STRING",
    "\"//SimpleItem\"",
    "\"//ElementItem\"",
    "\"@Name\"",
    "\"@Value\"",
    "\"[\"",
    "\"]\"",
    "FAIL_TO_MATCH_TOKEN",
    "$accept",
    "start",
    "filter_expression",
    "and_filter_expression",
    "primary_filter_expression",
    "bool_expr",
    "path_expr",
    "node_test",
    "attr_expr",
    "and_attr_expr",
    "primary_attr_expr",
    "attr_comp",
};

}  // namespace

const gchar *content_symbol_name(int symbol) {
  if (symbol < 0 || symbol >= CONTENT_SYMBOL_COUNT) return nullptr;
  return name_table[symbol];
}

std::string_view token_display_name(const gchar *name) {
  std::string_view entry(name);
  if (entry.size() >= 2 && entry.front() == '"' && entry.back() == '"')
    return entry.substr(1, entry.size() - 2);
  return entry;
}

void content_parse_error(ContentParseContext *context, const gchar *message) {
  // The 1-based byte position where the token at which the parse stopped
  // begins; one past the last character when that token is the end.
  gsize position = content_lexer_last_offset(context->lexer) + 1;
  if (!context->error_message) return;
  *context->error_message =
      g_strdup_printf("around character %" G_GSIZE_FORMAT ": %s", position, message);
}

ContentParseContext::~ContentParseContext() {
  for (size_t i = 0; i < pending_nodes.size(); ++i) kolm::object_unref(pending_nodes[i]);
  if (result) kolm::object_unref(result);
  content_lexer_free(lexer);
}

ContentArena::~ContentArena() { reset(); }

void ContentArena::reset() {
  for (Block *block = blocks_; block;) {
    Block *next = block->next;
    g_free(block);
    block = next;
  }
  blocks_ = nullptr;
  next_ = inline_;
  end_ = inline_ + sizeof inline_;
}

void *ContentArena::allocate_block(size_t size) {
  static_assert(sizeof(Block) % alignof(void *) == 0);
  // A request as large as a block gets a block of its own, and the current
  // block stays in use.
  bool own = size >= block_size_ / 2;
  size_t capacity = own ? size : block_size_;
  auto *block = static_cast<Block *>(g_malloc(sizeof(Block) + capacity));
  block->next = blocks_;
  blocks_ = block;
  auto *data = reinterpret_cast<unsigned char *>(block + 1);
  if (own) return data;
  next_ = data + size;
  end_ = data + capacity;
  if (block_size_ < (1u << 20)) block_size_ *= 2;
  return data;
}
