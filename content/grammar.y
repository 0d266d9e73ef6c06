/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The grammar of the message-content language (bison input).
 *
 * Pure parser: all state is in the ContentParseContext of one parse. Every
 * Expression node an action builds is pended in the context until a parent
 * takes it or the parse delivers it; string copies and predicate nodes live
 * in the context's arena. A failed parse thus releases everything it made,
 * and a successful one keeps nothing but the tree it returns. */

%require "3.8"
%define api.pure full
%define api.prefix {content_yy}
%define api.token.raw
%define parse.error custom
%expect 0
%param {ContentParseContext *context}

%code requires {
#include "content/internal.h"
}

%code {
#include <utility>

#include "expression/expression.h"

/* The first 200 stack entries live in yyparse's frame; beyond that the
 * stacks double on the heap, up to 10000 entries. */
#define YYINITDEPTH 200
#define YYMAXDEPTH 10000

namespace {

int content_yylex(CONTENT_YYSTYPE *value, ContentParseContext *context) {
  int token = content_lexer_next(context->lexer, &value->string);
  switch (token) {
    // Counted between predicates too, where it is never read: each "["
    // starts again from nothing.
    case CONTENT_TOKEN_LBRACKET:
      context->predicate_depth = 0;
      break;
    case CONTENT_TOKEN_LPAREN:
      ++context->predicate_depth;
      break;
    case CONTENT_TOKEN_RPAREN:
      --context->predicate_depth;
      break;
  }
  return token;
}

void content_yyerror(ContentParseContext *context, const char *message) {
  content_parse_error(context, message);
}

Expression *pend(ContentParseContext *context, Expression *node) {
  context->pending_nodes.push(node);
  return node;
}

void unpend(ContentParseContext *context, Expression *node) {
  context->pending_nodes.remove(node);
}

// The budget ran out: drop everything built so far and build nothing more.
// No value on the stacks is read again, so the arena can go too.
void stop_building(ContentParseContext *context) {
  for (; !context->pending_nodes.empty(); context->pending_nodes.pop())
    kolm::object_unref(context->pending_nodes.back());
  context->arena.reset();
  context->building = false;
}

// One leaf that takes no walk (an ElementItem term).
bool take_leaf(ContentParseContext *context) {
  if (context->leaves_left < 1 || context->units_left < 1) {
    stop_building(context);
    return false;
  }
  --context->leaves_left;
  --context->units_left;
  return true;
}

guint32 saturating_sum(guint32 a, guint32 b) { return a > G_MAXUINT32 - b ? G_MAXUINT32 : a + b; }

// A predicate node, or the parse's TOO_LARGE node in place of one that would
// bind to more leaves than the budget allows. With no leaf left at all,
// every filter is too large: nothing more is built.
AttrNode *attr_node(ContentParseContext *context, AttrNode::Kind kind, AttrNode *left,
                    AttrNode *right, const gchar *key, const gchar *value) {
  if (!context->building) return nullptr;
  guint32 floor = 1;
  switch (kind) {
    case AttrNode::TEST:
    case AttrNode::TOO_LARGE:
      break;
    case AttrNode::NOT:
      floor = left->floor;
      break;
    case AttrNode::AND:
      if (left->kind == AttrNode::TEST || right->kind == AttrNode::TEST) break;
      [[fallthrough]];
    case AttrNode::OR:
      floor = saturating_sum(left->floor, right->floor);
      break;
  }
  if (floor > context->leaves_left && !context->element_item) {
    if (context->leaves_left == 0) {
      stop_building(context);
      return nullptr;
    }
    // An operand that is TOO_LARGE already on the left was read before all
    // that the arena took since it last became so: the right operand, now
    // dropped with it.
    if (left == &context->too_large) context->arena.rewind(context->too_large_mark);
    context->too_large_mark = context->arena.mark();
    return &context->too_large;
  }
  // The arena aligns for pointers only: 4 bytes on 32-bit ARM, where a
  // 64-bit member would need 8.
  static_assert(alignof(AttrNode) <= alignof(void *));
  auto *node = static_cast<AttrNode *>(context->arena.allocate(sizeof(AttrNode)));
  *node = AttrNode{kind, floor, key, value, left, right};
  return node;
}

void done_with_predicate(ContentParseContext *context, int lookahead) {
  if (lookahead == CONTENT_YYEMPTY) context->arena.reset();
}

}  // namespace
}

%union {
  gchar *string;
  Expression *node;
  AttrNode *attr;
}

%token END 0 "$end"
%token BOOLEAN "boolean"
%token AND "and"
%token OR "or"
%token NOT "not"
%token EQUALS "="
%token LPAREN "("
%token RPAREN ")"
%token <string> STRING
%token SIMPLE_ITEM "//SimpleItem"
%token ELEMENT_ITEM "//ElementItem"
%token NAME "@Name"
%token VALUE "@Value"
%token LBRACKET "["
%token RBRACKET "]"
%token <string> FAIL_TO_MATCH_TOKEN

%type <node> start filter_expression and_filter_expression primary_filter_expression
%type <node> bool_expr path_expr
%type <attr> node_test attr_expr and_attr_expr primary_attr_expr attr_comp

%%

start
  : filter_expression {
      if (context->building) unpend(context, $1);
      context->result = $1;
      $$ = $1;
    }
  ;

filter_expression
  : and_filter_expression
  | filter_expression "or" and_filter_expression {
      if (context->building) {
        $$ = or_op_new_take($1, $3, nullptr);
        unpend(context, $3);
        unpend(context, $1);
        pend(context, $$);
      } else {
        $$ = nullptr;
      }
    }
  ;

and_filter_expression
  : primary_filter_expression
  | and_filter_expression "and" primary_filter_expression {
      if (context->building) {
        $$ = and_op_new_take($1, $3, nullptr);
        unpend(context, $3);
        unpend(context, $1);
        pend(context, $$);
      } else {
        $$ = nullptr;
      }
    }
  ;

primary_filter_expression
  : bool_expr
  | "not" "(" filter_expression ")" {
      if (context->building) {
        $$ = not_op_new_take($3);
        unpend(context, $3);
        pend(context, $$);
      } else {
        $$ = nullptr;
      }
    }
  | "(" filter_expression ")" { $$ = $2; }
  ;

bool_expr
  : "boolean" "(" path_expr ")" { $$ = $3; }
  ;

/* The predicate becomes Expression nodes only here, bound; an ElementItem
 * term is false whatever its predicate, which is then never built. After
 * that the arena holds nothing anyone needs (no lookahead has been read:
 * these states reduce without one), so the next predicate reuses it. */
path_expr
  : "//SimpleItem" node_test {
      $$ = nullptr;
      if (context->building) {
        if (kolm::ExprRef bound =
                content_attr_bind_within($2, &context->leaves_left, &context->units_left))
          $$ = pend(context, bound.release());
        else
          stop_building(context);
      }
      done_with_predicate(context, yychar);
    }
  | "//ElementItem" node_test {
      $$ = nullptr;
      if (context->building && take_leaf(context))
        $$ = pend(context, false_const_new_expression());
      done_with_predicate(context, yychar);
    }
  ;

node_test
  : "[" attr_expr "]" { $$ = $2; }
  ;

/* Predicate nodes live in the parse's arena and need no pending list. Once
 * nothing is built any more, predicates are only checked. */
attr_expr
  : and_attr_expr
  | attr_expr "or" and_attr_expr {
      $$ = attr_node(context, AttrNode::OR, $1, $3, nullptr, nullptr);
      // At the predicate's top level (no parenthesis open, and the next
      // token continues this "or" or ends the predicate) nothing can drop
      // it: binding will reach it, so the filter is too large for certain.
      if ($$ == &context->too_large && context->predicate_depth == 0 &&
          (yychar == CONTENT_TOKEN_OR || yychar == CONTENT_TOKEN_RBRACKET)) {
        stop_building(context);
        $$ = nullptr;
      }
    }
  ;

and_attr_expr
  : primary_attr_expr
  | and_attr_expr "and" primary_attr_expr {
      $$ = attr_node(context, AttrNode::AND, $1, $3, nullptr, nullptr);
    }
  ;

primary_attr_expr
  : attr_comp
  | "not" "(" attr_expr ")" {
      $$ = attr_node(context, AttrNode::NOT, $3, nullptr, nullptr, nullptr);
    }
  | "(" attr_expr ")" { $$ = $2; }
  ;

attr_comp
  : "@Name" "=" STRING {
      $$ = attr_node(context, AttrNode::TEST, nullptr, nullptr, $3, nullptr);
    }
  | "@Value" "=" STRING {
      $$ = attr_node(context, AttrNode::TEST, nullptr, nullptr, nullptr, $3);
    }
  ;

%%

/* The lexer returns these numbers; the messages list expected tokens in
 * their order. */
static_assert(int{YYSYMBOL_YYEOF} == int{CONTENT_TOKEN_END});
static_assert(int{YYSYMBOL_BOOLEAN} == int{CONTENT_TOKEN_BOOLEAN});
static_assert(int{YYSYMBOL_AND} == int{CONTENT_TOKEN_AND});
static_assert(int{YYSYMBOL_OR} == int{CONTENT_TOKEN_OR});
static_assert(int{YYSYMBOL_NOT} == int{CONTENT_TOKEN_NOT});
static_assert(int{YYSYMBOL_EQUALS} == int{CONTENT_TOKEN_EQUALS});
static_assert(int{YYSYMBOL_LPAREN} == int{CONTENT_TOKEN_LPAREN});
static_assert(int{YYSYMBOL_RPAREN} == int{CONTENT_TOKEN_RPAREN});
static_assert(int{YYSYMBOL_STRING} == int{CONTENT_TOKEN_STRING});
static_assert(int{YYSYMBOL_SIMPLE_ITEM} == int{CONTENT_TOKEN_SIMPLE_ITEM});
static_assert(int{YYSYMBOL_ELEMENT_ITEM} == int{CONTENT_TOKEN_ELEMENT_ITEM});
static_assert(int{YYSYMBOL_NAME} == int{CONTENT_TOKEN_NAME});
static_assert(int{YYSYMBOL_VALUE} == int{CONTENT_TOKEN_VALUE});
static_assert(int{YYSYMBOL_LBRACKET} == int{CONTENT_TOKEN_LBRACKET});
static_assert(int{YYSYMBOL_RBRACKET} == int{CONTENT_TOKEN_RBRACKET});
static_assert(int{YYSYMBOL_FAIL_TO_MATCH_TOKEN} == int{CONTENT_TOKEN_FAIL_TO_MATCH});
static_assert(YYSYMBOL_YYACCEPT == 18 && YYSYMBOL_start == 19 && YYSYMBOL_filter_expression == 20 &&
              YYSYMBOL_and_filter_expression == 21 && YYSYMBOL_primary_filter_expression == 22 &&
              YYSYMBOL_bool_expr == 23 && YYSYMBOL_path_expr == 24 && YYSYMBOL_node_test == 25 &&
              YYSYMBOL_attr_expr == 26 && YYSYMBOL_and_attr_expr == 27 &&
              YYSYMBOL_primary_attr_expr == 28 && YYSYMBOL_attr_comp == 29);
static_assert(YYNTOKENS + YYNNTS == CONTENT_SYMBOL_COUNT && YYNRULES == 22);

/* "syntax error, unexpected X[, expecting A[ or B]...]", with at most four
 * expected tokens, as the table-driven LALR parsers have always written it. */
static int yyreport_syntax_error(const yypcontext_t *parse, ContentParseContext *context) {
  enum { MAX_EXPECTED = 4 };
  yysymbol_kind_t expected[MAX_EXPECTED];
  int count = yypcontext_expected_tokens(parse, expected, MAX_EXPECTED);
  if (count < 0) return count;
  GString *message = g_string_new("syntax error");
  yysymbol_kind_t lookahead = yypcontext_token(parse);
  if (lookahead != YYSYMBOL_YYEMPTY) {
    std::string_view name = token_display_name(content_symbol_name(lookahead));
    g_string_append(message, ", unexpected ");
    g_string_append_len(message, name.data(), static_cast<gssize>(name.size()));
    for (int i = 0; i < count; ++i) {
      name = token_display_name(content_symbol_name(expected[i]));
      g_string_append(message, i == 0 ? ", expecting " : " or ");
      g_string_append_len(message, name.data(), static_cast<gssize>(name.size()));
    }
  }
  content_parse_error(context, message->str);
  g_string_free(message, TRUE);
  return 0;
}

Expression *content_filter_parse(const gchar *text, gchar **message) {
  g_return_val_if_fail(text != nullptr, nullptr);
  return content_filter_parse_length(text, strlen(text), message);
}

Expression *content_filter_parse_length(const gchar *text, gsize length, gchar **message) {
  gboolean too_large = FALSE;
  return content_filter_parse_within(text, length, G_MAXUINT64, &too_large, message);
}

Expression *content_filter_parse_within(const gchar *text, gsize length, guint64 max_leaves,
                                        gboolean *too_large, gchar **message) {
  g_return_val_if_fail(text != nullptr && too_large != nullptr, nullptr);
  ContentParseContext context;
  context.error_message = message;
  context.leaves_left = max_leaves;
  context.units_left = max_leaves > G_MAXUINT64 / 4 ? G_MAXUINT64 : max_leaves * 4;
  context.lexer = content_lexer_new_length(text, length, &context);
  *too_large = FALSE;
  if (content_yyparse(&context) != 0) return nullptr;
  // Without the budget the text would have given a tree.
  *too_large = !context.building;
  return std::exchange(context.result, nullptr);
}
