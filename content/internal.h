// SPDX-License-Identifier: LGPL-2.1-or-later
// What the lexer, the grammar and the binder of the message-content
// language share: token numbers, the name table, the parse context with its
// arena and predicate nodes, the lexer and the binders.
#pragma once

#include <glib.h>

#include <cstddef>
#include <cstring>
#include <string_view>

#include "content/content.h"
#include "expression/expression.h"

// Symbol numbers of the tokens, as the lexer returns them and as the grammar
// numbers them. 1 and 2 are the grammar's own (error, undefined token).
enum ContentToken {
  CONTENT_TOKEN_END = 0,
  CONTENT_TOKEN_BOOLEAN = 3,
  CONTENT_TOKEN_AND = 4,
  CONTENT_TOKEN_OR = 5,
  CONTENT_TOKEN_NOT = 6,
  CONTENT_TOKEN_EQUALS = 7,
  CONTENT_TOKEN_LPAREN = 8,
  CONTENT_TOKEN_RPAREN = 9,
  CONTENT_TOKEN_STRING = 10,
  CONTENT_TOKEN_SIMPLE_ITEM = 11,
  CONTENT_TOKEN_ELEMENT_ITEM = 12,
  CONTENT_TOKEN_NAME = 13,
  CONTENT_TOKEN_VALUE = 14,
  CONTENT_TOKEN_LBRACKET = 15,
  CONTENT_TOKEN_RBRACKET = 16,
  CONTENT_TOKEN_FAIL_TO_MATCH = 17,
};

// Tokens and nonterminals together: 18 tokens, then 12 nonterminals.
#define CONTENT_SYMBOL_COUNT 30

// The name-table entry of a symbol ("\"or\"", "$end", "attr_expr"), or
// nullptr for a number outside the table.
const gchar *content_symbol_name(int symbol);

// How a name-table entry appears in messages: an entry in double quotes
// loses them ("\"or\"" prints as or), any other is unchanged.
std::string_view token_display_name(const gchar *name);

namespace kolm {

// A short list used as a stack: the parse adds at the end and removes what
// it added last, so removal finds its item at once. The first N items live
// inline; more spill to the heap. For trivially copyable items only.
template <typename T, size_t N>
class InlineList {
 public:
  InlineList() = default;
  InlineList(const InlineList &) = delete;
  InlineList &operator=(const InlineList &) = delete;
  ~InlineList() {
    if (items_ != inline_) g_free(items_);
  }

  void push(const T &item) {
    if (size_ == capacity_) grow();
    items_[size_++] = item;
  }
  T &back() { return items_[size_ - 1]; }
  void pop() { --size_; }
  // Removes item, searching from the most recent end; false if absent.
  bool remove(const T &item) {
    if (size_ && items_[size_ - 1] == item) {
      --size_;
      return true;
    }
    for (size_t i = size_; i-- > 0;) {
      if (items_[i] == item) {
        std::memmove(static_cast<void *>(items_ + i), items_ + i + 1, (size_ - i - 1) * sizeof(T));
        --size_;
        return true;
      }
    }
    return false;
  }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T &operator[](size_t i) const { return items_[i]; }

 private:
  void grow() {
    size_t capacity = capacity_ * 2;
    if (items_ == inline_) {
      items_ = g_new(T, capacity);
      std::memcpy(static_cast<void *>(items_), inline_, size_ * sizeof(T));
    } else {
      items_ = g_renew(T, items_, capacity);
    }
    capacity_ = capacity;
  }

  T inline_[N];
  T *items_ = inline_;
  size_t size_ = 0;
  size_t capacity_ = N;
};

}  // namespace kolm

// Memory that lives exactly as long as one parse: the string copies the
// lexer makes and the nodes of bracketed predicates. Everything in it is
// released at once when the parse ends, successful or not. The first block
// is inline, so short filters take nothing from the heap for it.
class ContentArena {
 public:
  ContentArena() = default;
  ContentArena(const ContentArena &) = delete;
  ContentArena &operator=(const ContentArena &) = delete;
  ~ContentArena();

  // size bytes aligned for pointers.
  void *allocate(size_t size) {
    size = (size + alignof(void *) - 1) & ~(alignof(void *) - 1);
    if (static_cast<size_t>(end_ - next_) < size) return allocate_block(size);
    void *p = next_;
    next_ += size;
    return p;
  }
  // Forgets everything allocated so far; the inline block is used again.
  void reset();
  // A point to come back to: rewind(mark()) forgets what is allocated after
  // it, as long as that all went to the same block (the common case).
  // Otherwise it keeps everything, which is never wrong, only less thrifty.
  struct Mark {
    const void *blocks;
    unsigned char *next;
  };
  Mark mark() const { return {blocks_, next_}; }
  void rewind(const Mark &mark) {
    if (mark.blocks == blocks_) next_ = mark.next;
  }
  // A NUL-terminated copy of length bytes.
  gchar *copy(const gchar *text, size_t length) {
    auto *out = static_cast<gchar *>(allocate(length + 1));
    std::memcpy(out, text, length);
    out[length] = '\0';
    return out;
  }

 private:
  struct Block {
    Block *next;
  };
  void *allocate_block(size_t size);

  alignas(void *) unsigned char inline_[512];
  unsigned char *next_ = inline_;
  unsigned char *end_ = inline_ + sizeof inline_;
  Block *blocks_ = nullptr;
  size_t block_size_ = 4096;
};

// One node of a bracketed predicate as the grammar reads it. Predicates are
// kept in this light form until they are bound: only the bound tree becomes
// Expression nodes, so the tests and operators that binding merges away are
// never allocated as objects.
struct AttrNode {
  // TOO_LARGE stands for an operand that would bind to more leaves than the
  // budget allows. Whether binding reaches it is known only once the whole
  // predicate is read: a conjunction whose tests conflict becomes one
  // FalseConst without looking at its other operands, and that conjunction
  // may be one that encloses this operand, closed only later. Binding fails
  // when it reaches one.
  enum Kind : guint8 { TEST, AND, OR, NOT, TOO_LARGE };
  Kind kind;
  // At most this many leaves, saturating, are certain to be in the bound
  // tree if binding reaches this node: a test gives one, "or" the leaves of
  // both sides, "not" those of its operand, and "and" those of both sides
  // unless a side is a test (which may conflict and make the whole a single
  // FalseConst). TOO_LARGE has the most.
  guint32 floor;
  const gchar *key;    // TEST: @Name="key"
  const gchar *value;  // TEST: @Value="value"
  AttrNode *left;      // AND, OR: first operand; NOT: the operand
  AttrNode *right;     // AND, OR: second operand
};

struct ContentLexer;

// The state of one parse, shared by the lexer and the grammar actions. It
// owns what it holds: the lexer, the arena, the pending nodes and a result
// not taken, all released when it goes, so the parse's every exit is a
// plain return.
struct ContentParseContext {
  ContentParseContext() = default;
  ContentParseContext(const ContentParseContext &) = delete;
  ContentParseContext &operator=(const ContentParseContext &) = delete;
  ~ContentParseContext();

  ContentLexer *lexer = nullptr;
  // String copies and predicate nodes of this parse.
  ContentArena arena;
  // Expression nodes built by actions, neither attached to a parent nor
  // delivered; each stands for one reference held by the parse.
  kolm::InlineList<Expression *, 32> pending_nodes;
  gchar **error_message = nullptr;  // the caller's place, may be absent
  // The tree the start rule delivers (one reference), until taken.
  Expression *result = nullptr;
  // Leaves the actions may still build, and units of work (see
  // content_attr_bind_within) they may spend, four per leaf allowed. Once
  // they would need more, nothing is built any more (every value is
  // nullptr, no string is copied) and the parse only checks the rest of the
  // text.
  guint64 leaves_left = G_MAXUINT64;
  guint64 units_left = G_MAXUINT64;
  bool building = true;
  // The predicate being read is that of an //ElementItem term, which is
  // false whatever it holds: its size says nothing about the tree's.
  bool element_item = false;
  // Parentheses open in the predicate being read, as far as the lexer has
  // read (the grammar's lookahead included).
  guint64 predicate_depth = 0;
  // The one TOO_LARGE node of the parse, and the arena as it stood when an
  // operand last became it: what comes after belongs to operands read since.
  AttrNode too_large{AttrNode::TOO_LARGE, G_MAXUINT32, nullptr, nullptr, nullptr, nullptr};
  ContentArena::Mark too_large_mark{};
};

// A lexer over text (NUL-terminated), which it reads in place and which
// must outlive it. The string values it makes live in context->arena.
ContentLexer *content_lexer_new(const gchar *text, ContentParseContext *context);
// A lexer over the length bytes at text, text[length] being the terminator.
ContentLexer *content_lexer_new_length(const gchar *text, gsize length,
                                       ContentParseContext *context);
// The symbol number of the next token; CONTENT_TOKEN_END at the end, for
// good. For STRING and for a string cut off by a newline, *value receives the
// copy; it is left alone for other tokens.
int content_lexer_next(ContentLexer *lexer, gchar **value);
// Length in bytes of the last token's text; 1 after the end.
gsize content_lexer_last_length(ContentLexer *lexer);
// Byte offset in the text where the last token starts; the length of the
// text after the end.
gsize content_lexer_last_offset(ContentLexer *lexer);
// Releases the state, not the string values.
void content_lexer_free(ContentLexer *lexer);

// Stores a new "around character %d: %s" in the context's message place,
// with the 1-based position of the token at which the parse stopped.
void content_parse_error(ContentParseContext *context, const gchar *message);

// Rewrites one bracketed predicate so that the tests of a conjunction speak
// of one item: merges the EqualOp children of each AndOp and OrOp with the
// inherited key, value and name_space (each may be absent). Returns one
// reference; the input is not changed and may share nodes with the result.
Expression *attr_expr_bind(Expression *node, const gchar *key, const gchar *value,
                           const gchar *name_space);

// The bound tree of a predicate read by the grammar: the same rewrite as
// attr_expr_bind over the light nodes, where a test reached on its own
// becomes a new EqualOp. It makes at most *leaves leaves (EqualOp,
// FalseConst) and spends at most *units units of work (a leaf, an AndOp or
// OrOp, or a frame of the walk: never more than four per leaf of the
// result), which it takes off both; nothing, having kept nothing, when it
// would need more or reaches a TOO_LARGE node.
kolm::ExprRef content_attr_bind_within(const AttrNode *node, guint64 *leaves, guint64 *units);
