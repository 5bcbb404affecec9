/*
 * Turns a template's token list into a Template tree by recursive descent. parse_body collects
 * text, output and statement nodes until it meets a statement keyword from its `stops`. Each tag
 * with a body (if, for, block, macro) calls parse_body again for its inner bodies, so nesting
 * follows the call stack. Expressions descend from parse_or through and, not, comparison, test,
 * concat and additive to unary, postfix and primary, each level binding tighter than the one
 * before. While parsing, the Parser records the parent name, blocks, macros, imports and calls
 * into the Template for later linking, and every error throws TemplateError with the template's
 * name and a line.
 */
#include "templating/parser.hpp"

#include <algorithm>
#include <charconv>
#include <initializer_list>

#include <fmt/format.h>

#include "templating/call_arguments.hpp"
#include "templating/filters.hpp"
#include "templating/lexer.hpp"
#include "templating/template_error.hpp"

namespace tavrin::templating {

namespace {

using Stops = std::initializer_list<std::string_view>;

// Text made only of spaces, tabs and newlines is allowed between the top-level tags of an
// extending template.
bool is_whitespace_text(const Node& node) {
  const auto* text = dynamic_cast<const TextNode*>(&node);
  return text && std::all_of(text->text.begin(), text->text.end(),
                             [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// Returns null for any token that is not a comparison symbol, which ends a comparison in
// parse_comparison.
std::optional<BinaryOp> comparison_of(const Token& token) {
  if (token.kind != TokenKind::symbol) return std::nullopt;
  if (token.text == "==") return BinaryOp::equal;
  if (token.text == "!=") return BinaryOp::not_equal;
  if (token.text == "<") return BinaryOp::less;
  if (token.text == "<=") return BinaryOp::less_equal;
  if (token.text == ">") return BinaryOp::greater;
  if (token.text == ">=") return BinaryOp::greater_equal;
  return std::nullopt;
}

// Walks tokens_ with pos_ and writes results into t_. nesting_ and in_macro_ track where the
// current statement stands, for the top-level and no-block-in-macro rules.
class Parser {
 public:
  Parser(Template& tree, std::vector<Token> tokens) : t_(tree), tokens_(std::move(tokens)) {}

  void run() {
    // With no stops, only the end token makes this return, and an unmatched closing keyword fails
    // in parse_statement.
    parse_body(t_.body, {}, {}, 0);
    if (t_.parent_name.empty()) return;
    // An extending template may hold, outside its blocks, only blocks, silent nodes (imports and
    // macros) and whitespace text; a set, for, output or other text fails at its own line.
    for (const auto& node : t_.body) {
      if (dynamic_cast<const BlockNode*>(node.get()) || dynamic_cast<const SilentNode*>(node.get()) ||
          is_whitespace_text(*node)) {
        continue;
      }
      fail(node->line, "a template that extends another may hold only blocks, imports and macros outside its blocks");
    }
  }

 private:
  // --- tokens

  const Token& peek(std::size_t ahead = 0) const { return tokens_[std::min(pos_ + ahead, tokens_.size() - 1)]; }
  // Once the last token is reached, pos_ stops advancing, so repeated calls return that token
  // again and never index past the vector.
  const Token& take() {
    const Token& token = tokens_[pos_];
    if (pos_ + 1 < tokens_.size()) ++pos_;
    return token;
  }
  // An empty `text` matches any token of the given kind.
  bool at(TokenKind kind, std::string_view text = {}) const {
    return peek().kind == kind && (text.empty() || peek().text == text);
  }
  bool accept(TokenKind kind, std::string_view text = {}) {
    if (!at(kind, text)) return false;
    take();
    return true;
  }
  bool accept_symbol(std::string_view symbol) { return accept(TokenKind::symbol, symbol); }
  bool accept_word(std::string_view word) { return accept(TokenKind::name, word); }

  // Builds the wording for error messages; for example, a string token reads as string "x" and the
  // end token as end of template.
  static std::string token_text(const Token& token) {
    switch (token.kind) {
      case TokenKind::text: return "text";
      case TokenKind::output_open: return "'{{'";
      case TokenKind::statement_open: return "'{%'";
      case TokenKind::close: return "end of tag";
      case TokenKind::string: return fmt::format("string \"{}\"", token.text);
      case TokenKind::end: return "end of template";
      default: return fmt::format("'{}'", token.text);
    }
  }

  // Both fail functions are [[noreturn]], so code after a failed check never runs; parse_primary
  // and callee_name rely on this instead of returning.
  [[noreturn]] void fail(int line, std::string reason) const { throw TemplateError(t_.name, line, std::move(reason)); }
  [[noreturn]] void fail_expected(std::string_view what) const {
    fail(peek().line, fmt::format("expected {}, found {}", what, token_text(peek())));
  }

  void expect_symbol(std::string_view symbol) {
    if (!accept_symbol(symbol)) fail_expected(fmt::format("'{}'", symbol));
  }
  void expect_word(std::string_view word) {
    if (!accept_word(word)) fail_expected(fmt::format("'{}'", word));
  }
  std::string expect_name(std::string_view what) {
    if (!at(TokenKind::name)) fail_expected(what);
    return take().text;
  }
  std::string expect_string(std::string_view what) {
    if (!at(TokenKind::string)) fail_expected(what);
    return take().text;
  }
  void expect_close(std::string_view tag) {
    if (!accept(TokenKind::close)) fail_expected(fmt::format("end of '{}' tag", tag));
  }

  // --- statements

  // Parses into `body` up to a statement tag whose keyword is one of `stops`,
  // consumes that keyword and returns it; `opened` names the tag that waits.
  std::string parse_body(Body& body, Stops stops, std::string_view opened, int opened_line) {
    // Each iteration consumes one token; statement keywords that are not stops are handed to
    // parse_statement, which consumes the rest of that tag and any body it has.
    for (;;) {
      const Token& token = take();
      switch (token.kind) {
        case TokenKind::text:
          body.push_back(std::make_unique<TextNode>(token.line, token.text));
          break;
        case TokenKind::output_open: {
          auto expr = parse_expression();
          expect_close("{{");
          body.push_back(std::make_unique<OutputNode>(token.line, std::move(expr)));
          break;
        }
        case TokenKind::statement_open: {
          std::string keyword = expect_name("a tag name");
          // The stop keyword is consumed but its closing token is not, so the caller must call
          // expect_close for it.
          if (std::find(stops.begin(), stops.end(), keyword) != stops.end()) return keyword;
          // The enclosing `stops` and `opened` are passed on so that a stray closing keyword can
          // name what the open tag expects.
          parse_statement(body, keyword, token.line, stops, opened);
          break;
        }
        case TokenKind::end:
          // Running out of tokens inside an open tag is reported at the opening tag's line, not at
          // the end of the text.
          if (stops.size() != 0) fail(opened_line, fmt::format("'{}' tag is not closed", opened));
          return {};
        default:
          fail(token.line, fmt::format("unexpected {}", token_text(token)));
      }
    }
  }

  void parse_statement(Body& body, const std::string& keyword, int line, Stops stops, std::string_view opened) {
    // Every statement raises nesting_ while it is parsed, so a top-level statement runs at 1. For
    // example, a macro inside an if reaches 2 and fails. A throw skips the decrement, but the
    // parse is abandoned anyway.
    ++nesting_;
    if (keyword == "if") {
      body.push_back(parse_if(line));
    } else if (keyword == "for") {
      body.push_back(parse_for(line));
    } else if (keyword == "set") {
      std::string name = expect_name("a variable name");
      expect_symbol("=");
      auto expr = parse_expression();
      expect_close("set");
      body.push_back(std::make_unique<SetNode>(line, std::move(name), std::move(expr)));
    } else if (keyword == "block") {
      body.push_back(parse_block(line));
    } else if (keyword == "import" || keyword == "from") {
      body.push_back(parse_import(keyword, line));
    } else if (keyword == "extends" || keyword == "macro") {
      if (nesting_ > 1) fail(line, fmt::format("'{}' must stand at the top level of the template", keyword));
      if (keyword == "macro") {
        body.push_back(parse_macro(line));
      } else {
        // A second extends fails even when both name the same parent.
        if (!t_.parent_name.empty()) fail(line, "a template can extend only one other");
        t_.parent_name = expect_string("the name of the template to extend");
        t_.extends_line = line;
        expect_close("extends");
      }
    } else if (keyword == "elif" || keyword == "else" || keyword.starts_with("end")) {
      if (opened.empty()) fail(line, fmt::format("unexpected '{}': no tag is open", keyword));
      std::string expected;
      // For example, inside a for, {% endif %} gives "unexpected 'endif': the open 'for' tag
      // expects 'else' or 'endfor'".
      for (const auto stop : stops) expected += fmt::format("{}'{}'", expected.empty() ? "" : " or ", stop);
      fail(line, fmt::format("unexpected '{}': the open '{}' tag expects {}", keyword, opened, expected));
    } else {
      fail(line, fmt::format("unknown tag '{}'", keyword));
    }
    --nesting_;
  }

  // Each branch pairs its condition with its body; the else body goes to `otherwise`, so an IfNode
  // with no branch taken and no else writes nothing.
  NodePtr parse_if(int line) {
    auto node = std::make_unique<IfNode>(line);
    auto condition = parse_expression();
    expect_close("if");
    for (;;) {
      Body branch;
      // `condition` is moved into the branch here and assigned again at each elif before it is
      // used again.
      const std::string stop = parse_body(branch, {"elif", "else", "endif"}, "if", line);
      node->branches.emplace_back(std::move(condition), std::move(branch));
      if (stop == "elif") {
        condition = parse_expression();
        expect_close("elif");
        continue;
      }
      if (stop == "else") {
        expect_close("else");
        // After else, only endif may end the body, so a later elif or a second else fails with the
        // expected-keyword message.
        parse_body(node->otherwise, {"endif"}, "if", line);
      }
      expect_close("endif");
      return node;
    }
  }

  NodePtr parse_for(int line) {
    auto node = std::make_unique<ForNode>(line);
    node->targets.push_back(expect_name("a loop variable name"));
    // A second name unpacks two-element items, for example `for k, v in pairs`.
    if (accept_symbol(",")) node->targets.push_back(expect_name("a second loop variable name"));
    expect_word("in");
    node->iterable = parse_expression();
    expect_close("for");
    // The else body is kept in `otherwise`; syntax.hpp states it renders for an empty list.
    if (parse_body(node->body, {"else", "endfor"}, "for", line) == "else") {
      expect_close("else");
      parse_body(node->otherwise, {"endfor"}, "for", line);
    }
    expect_close("endfor");
    return node;
  }

  NodePtr parse_block(int line) {
    // Blocks are refused anywhere inside a macro body, however deeply nested.
    if (in_macro_) fail(line, "a block cannot stand inside a macro");
    auto node = std::make_unique<BlockNode>(line, expect_name("a block name"));
    expect_close("block");
    // The block is registered before its body is parsed, so a nested block with the same name is
    // reported as defined twice. The raw pointer stays valid because the returned unique_ptr moves
    // into the body without reallocating the node.
    if (!t_.own_blocks.emplace(node->name, node.get()).second) {
      fail(line, fmt::format("block '{}' is defined twice", node->name));
    }
    parse_body(node->body, {"endblock"}, "block", line);
    // The name after endblock is optional, but when it is given it must match.
    if (at(TokenKind::name) && peek().text != node->name) {
      fail(peek().line, fmt::format("'endblock {}' does not match block '{}'", peek().text, node->name));
    }
    accept(TokenKind::name);
    expect_close("endblock");
    return node;
  }

  NodePtr parse_import(const std::string& keyword, int line) {
    auto node = std::make_unique<ImportNode>(line, expect_string("the name of the template to import"));
    if (keyword == "import") {
      expect_word("as");
      node->alias = expect_name("a name for the imported template");
    } else {
      expect_word("import");
      // For example, `from "m" import a, b as c` records the pairs (a, a) and (b, c).
      do {
        std::string name = expect_name("a macro name");
        std::string local = accept_word("as") ? expect_name("a name for the macro") : name;
        node->names.emplace_back(std::move(name), std::move(local));
      } while (accept_symbol(","));
    }
    expect_close(keyword);
    // Recorded for resolution at registration; the node is owned by the body it is returned into.
    t_.imports.push_back(node.get());
    return node;
  }

  NodePtr parse_macro(int line) {
    auto node = std::make_unique<MacroNode>(line, expect_name("a macro name"));
    expect_symbol("(");
    if (!accept_symbol(")")) {
      do {
        MacroParameter parameter{expect_name("a parameter name"), nullptr};
        const bool repeated = std::any_of(node->parameters.begin(), node->parameters.end(),
                                          [&](const MacroParameter& p) { return p.name == parameter.name; });
        // Duplicate parameters are reported at the macro tag's line, not at the parameter's line.
        if (repeated) fail(line, fmt::format("macro '{}' has two parameters named '{}'", node->name, parameter.name));
        if (accept_symbol("=")) parameter.default_value = parse_expression();
        node->parameters.push_back(std::move(parameter));
      } while (accept_symbol(","));
      expect_symbol(")");
    }
    expect_close("macro");
    if (!t_.macros.emplace(node->name, node.get()).second) {
      fail(line, fmt::format("macro '{}' is defined twice", node->name));
    }
    // A plain flag is enough because macros cannot nest (nesting_ > 1 fails); it is cleared only
    // after the body has been parsed.
    in_macro_ = true;
    parse_body(node->body, {"endmacro"}, "macro", line);
    in_macro_ = false;
    expect_close("endmacro");
    return node;
  }

  // --- expressions, lowest precedence first

  ExprPtr parse_expression() { return parse_or(); }

  using Operators = std::initializer_list<std::pair<std::string_view, BinaryOp>>;

  // One left-associative level: operands parsed by `next`, joined by `operators`.
  ExprPtr parse_chain(ExprPtr (Parser::*next)(), TokenKind kind, Operators operators) {
    // Left-associative: for example, a - b + c parses as ((a - b) + c).
    auto left = (this->*next)();
    for (;;) {
      const auto op = std::find_if(operators.begin(), operators.end(),
                                   [&](const auto& entry) { return at(kind, entry.first); });
      if (op == operators.end()) return left;
      // The operator token's line becomes the line of the BinaryExpr.
      const int line = take().line;
      left = std::make_unique<BinaryExpr>(line, op->second, std::move(left), (this->*next)());
    }
  }

  ExprPtr parse_or() { return parse_chain(&Parser::parse_and, TokenKind::name, {{"or", BinaryOp::logical_or}}); }
  ExprPtr parse_and() { return parse_chain(&Parser::parse_not, TokenKind::name, {{"and", BinaryOp::logical_and}}); }

  ExprPtr parse_not() {
    if (!at(TokenKind::name, "not")) return parse_comparison();
    const int line = take().line;
    // `not` binds looser than comparisons, so `not a == b` means not (a == b); it recurses into
    // itself, so `not not x` nests.
    return std::make_unique<UnaryExpr>(line, UnaryOp::logical_not, parse_not());
  }

  ExprPtr parse_comparison() {
    auto left = parse_test();
    // At most one comparison per level: after `a < b`, another comparison operator fails instead
    // of chaining.
    if (const auto op = comparison_of(peek())) {
      const int line = take().line;
      left = std::make_unique<BinaryExpr>(line, *op, std::move(left), parse_test());
      if (comparison_of(peek())) fail(peek().line, "comparisons cannot be chained");
    }
    return left;
  }

  ExprPtr parse_test() {
    auto operand = parse_concat();
    // Tests bind tighter than comparisons and may repeat, so `x is defined == y` compares the test
    // result with y.
    while (at(TokenKind::name, "is")) {
      const int line = take().line;
      const bool negated = accept_word("not");
      const std::string name = expect_name("a test name");
      TestKind kind;
      if (name == "defined") {
        kind = TestKind::defined;
      } else if (name == "undefined") {
        kind = TestKind::undefined;
      } else if (name == "none") {
        kind = TestKind::none;
      } else {
        fail(line, fmt::format("unknown test '{}'", name));
      }
      operand = std::make_unique<TestExpr>(line, std::move(operand), kind, negated);
    }
    return operand;
  }

  ExprPtr parse_concat() {
    // `~` binds looser than + and -, so a ~ b + c is a ~ (b + c).
    return parse_chain(&Parser::parse_additive, TokenKind::symbol, {{"~", BinaryOp::concat}});
  }
  ExprPtr parse_additive() {
    return parse_chain(&Parser::parse_unary, TokenKind::symbol, {{"+", BinaryOp::add}, {"-", BinaryOp::subtract}});
  }

  ExprPtr parse_unary() {
    // Unary minus applies to a whole postfix chain, so -x.y negates x.y, and `- -1` nests.
    if (!at(TokenKind::symbol, "-")) return parse_postfix(parse_primary());
    const int line = take().line;
    return std::make_unique<UnaryExpr>(line, UnaryOp::negate, parse_unary());
  }

  // Attribute, index, filter and call suffixes apply left to right to the result so far, so
  // `x|f.y` reads y from the filter's result.
  ExprPtr parse_postfix(ExprPtr expr) {
    for (;;) {
      const int line = peek().line;
      if (accept_symbol(".")) {
        std::string name = expect_name("an attribute name");
        // A dot followed by "(" becomes a call with the left side as its alias, so the left side
        // must be a bare name, and a.b.c() fails.
        if (at(TokenKind::symbol, "(")) {
          expr = make_call(line, callee_name(*expr, line), std::move(name));
        } else {
          expr = std::make_unique<AttributeExpr>(line, std::move(expr), std::move(name));
        }
      } else if (accept_symbol("[")) {
        auto index = parse_expression();
        expect_symbol("]");
        expr = std::make_unique<IndexExpr>(line, std::move(expr), std::move(index));
      } else if (accept_symbol("|")) {
        expr = parse_filter(std::move(expr));
      } else if (at(TokenKind::symbol, "(")) {
        // A plain call such as `range(3)` has an empty alias and the callee's own name.
        expr = make_call(line, {}, callee_name(*expr, line));
      } else {
        return expr;
      }
    }
  }

  std::string callee_name(const Expr& callee, int line) const {
    const auto* name = dynamic_cast<const NameExpr*>(&callee);
    if (!name) fail(line, "only macros and range can be called");
    return name->name;
  }

  ExprPtr make_call(int line, std::string alias, std::string name) {
    expect_symbol("(");
    auto call = std::make_unique<CallExpr>(line, std::move(alias), std::move(name), parse_arguments());
    // Recorded so that registration can resolve the macro; the pointer stays valid because the
    // node is owned by the tree.
    t_.calls.push_back(call.get());
    return call;
  }

  // The filter is looked up and its arguments are bound to its parameters at parse time, so an
  // unknown filter or a wrong argument list fails with the template's name and line before any
  // render.
  ExprPtr parse_filter(ExprPtr input) {
    const int line = peek().line;
    const std::string name = expect_name("a filter name");
    const FilterSpec* filter = find_filter(name);
    if (!filter) fail(line, fmt::format("unknown filter '{}'", name));
    CallArguments arguments;
    if (accept_symbol("(")) arguments = parse_arguments();
    std::vector<std::string_view> parameters;
    for (const auto& parameter : filter->parameters) parameters.push_back(parameter.name);
    auto node = std::make_unique<FilterExpr>(line, std::move(input), *filter, std::move(arguments));
    try {
      // The arguments are bound after they are moved into the node, so the pointers in
      // by_parameter refer to expressions the FilterExpr owns.
      node->by_parameter = bind_arguments(node->arguments, parameters, fmt::format("filter '{}'", name));
    } catch (const ValueError& error) {
      fail(line, error.what());
    }
    return node;
  }

  // After "(": positional arguments, then named ones, up to ")".
  CallArguments parse_arguments() {
    CallArguments arguments;
    if (accept_symbol(")")) return arguments;
    do {
      // A name followed by a lone `=` starts a named argument; because `==` is a separate symbol,
      // f(x == y) stays positional.
      if (at(TokenKind::name) && peek(1).kind == TokenKind::symbol && peek(1).text == "=") {
        std::string name = take().text;
        take();
        arguments.named.emplace_back(std::move(name), parse_expression());
      } else if (!arguments.named.empty()) {
        fail(peek().line, "a positional argument cannot follow a named one");
      } else {
        arguments.positional.push_back(parse_expression());
      }
    } while (accept_symbol(","));
    expect_symbol(")");
    return arguments;
  }

  ExprPtr parse_primary() {
    const Token& token = peek();
    const int line = token.line;
    if (token.kind == TokenKind::string) return std::make_unique<LiteralExpr>(line, take().text);
    if (token.kind == TokenKind::integer) {
      std::int64_t value = 0;
      // from_chars fails for values outside int64. Minus is a separate unary operator, so
      // 9223372036854775808 is rejected even when it is written after a minus sign.
      const auto [end, error] = std::from_chars(token.text.data(), token.text.data() + token.text.size(), value);
      if (error != std::errc{}) fail(line, fmt::format("integer {} is out of range", token.text));
      take();
      return std::make_unique<LiteralExpr>(line, value);
    }
    // Real literals are converted with std::stod.
    if (token.kind == TokenKind::real) return std::make_unique<LiteralExpr>(line, std::stod(take().text));
    if (token.kind == TokenKind::name) {
      // The reference stays valid after take() because tokens_ is never modified during the parse.
      const std::string& name = take().text;
      if (name == "true" || name == "True") return std::make_unique<LiteralExpr>(line, true);
      if (name == "false" || name == "False") return std::make_unique<LiteralExpr>(line, false);
      if (name == "none" || name == "None") return std::make_unique<LiteralExpr>(line, nullptr);
      return std::make_unique<NameExpr>(line, name);
    }
    // Parentheses only group: the inner expression is returned without a node of its own.
    if (accept_symbol("(")) {
      auto inner = parse_expression();
      expect_symbol(")");
      return inner;
    }
    if (accept_symbol("[")) {
      auto list = std::make_unique<ListExpr>(line);
      if (!accept_symbol("]")) {
        do list->items.push_back(parse_expression());
        while (accept_symbol(","));
        expect_symbol("]");
      }
      return list;
    }
    fail_expected("an expression");
  }

  Template& t_;
  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
  int nesting_ = 0;
  bool in_macro_ = false;
};

}  // namespace

// Parses one template into a shared tree; linking against other templates happens elsewhere.
std::shared_ptr<Template> parse_template(std::string name, std::string_view source) {
  auto tree = std::make_shared<Template>();
  tree->name = std::move(name);
  // For example, "page.html" autoescapes and "mail.txt" does not; any name ending in "html"
  // qualifies, even without a dot.
  tree->autoescape = tree->name.ends_with("html");
  Parser(*tree, tokenize(tree->name, source)).run();
  return tree;
}

}  // namespace tavrin::templating
