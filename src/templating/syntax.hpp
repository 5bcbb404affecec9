// The tree a template is parsed into: expressions that evaluate to values and
// statements that write output. Built once at registration, read-only after.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "templating/value.hpp"

namespace tavrin::templating {

class Renderer;
struct Template;
struct FilterSpec;
struct MacroNode;

struct Expr {
  explicit Expr(int line) : line(line) {}
  virtual ~Expr() = default;
  virtual Value eval(Renderer& r) const = 0;
  // The expression as an error message quotes it, e.g. job.error.
  virtual void describe(std::string& out) const { out += "value"; }

  int line;
};
using ExprPtr = std::unique_ptr<Expr>;

// Arguments of a filter or macro call; positional ones come first.
struct CallArguments {
  std::vector<ExprPtr> positional;
  std::vector<std::pair<std::string, ExprPtr>> named;
};

struct LiteralExpr : Expr {
  LiteralExpr(int line, nlohmann::json value) : Expr(line), value(std::move(value)) {}
  Value eval(Renderer& r) const override;
  void describe(std::string& out) const override { out += value.dump(); }
  nlohmann::json value;
};

struct ListExpr : Expr {
  using Expr::Expr;
  Value eval(Renderer& r) const override;
  std::vector<ExprPtr> items;
};

struct NameExpr : Expr {
  NameExpr(int line, std::string name) : Expr(line), name(std::move(name)) {}
  Value eval(Renderer& r) const override;
  void describe(std::string& out) const override { out += name; }
  std::string name;
};

struct AttributeExpr : Expr {
  AttributeExpr(int line, ExprPtr object, std::string name)
      : Expr(line), object(std::move(object)), name(std::move(name)) {}
  Value eval(Renderer& r) const override;
  void describe(std::string& out) const override;
  ExprPtr object;
  std::string name;
};

struct IndexExpr : Expr {
  IndexExpr(int line, ExprPtr object, ExprPtr index) : Expr(line), object(std::move(object)), index(std::move(index)) {}
  Value eval(Renderer& r) const override;
  void describe(std::string& out) const override;
  ExprPtr object;
  ExprPtr index;
};

enum class UnaryOp { logical_not, negate };

struct UnaryExpr : Expr {
  UnaryExpr(int line, UnaryOp op, ExprPtr operand) : Expr(line), op(op), operand(std::move(operand)) {}
  Value eval(Renderer& r) const override;
  UnaryOp op;
  ExprPtr operand;
};

enum class BinaryOp {
  logical_and,
  logical_or,
  equal,
  not_equal,
  less,
  less_equal,
  greater,
  greater_equal,
  add,
  subtract,
  concat,
};

struct BinaryExpr : Expr {
  BinaryExpr(int line, BinaryOp op, ExprPtr left, ExprPtr right)
      : Expr(line), op(op), left(std::move(left)), right(std::move(right)) {}
  Value eval(Renderer& r) const override;
  BinaryOp op;
  ExprPtr left;
  ExprPtr right;
};

enum class TestKind { defined, undefined, none };

struct TestExpr : Expr {
  TestExpr(int line, ExprPtr operand, TestKind kind, bool negated)
      : Expr(line), operand(std::move(operand)), kind(kind), negated(negated) {}
  Value eval(Renderer& r) const override;
  ExprPtr operand;
  TestKind kind;
  bool negated;
};

// `value|name(arguments)`; the arguments are checked against the filter's
// parameters when the template is parsed.
struct FilterExpr : Expr {
  FilterExpr(int line, ExprPtr input, const FilterSpec& filter, CallArguments arguments)
      : Expr(line), input(std::move(input)), filter(filter), arguments(std::move(arguments)) {}
  Value eval(Renderer& r) const override;
  ExprPtr input;
  const FilterSpec& filter;
  CallArguments arguments;
  std::vector<const Expr*> by_parameter;  // null: the parameter's default
};

// `name(...)` or `alias.name(...)`: a macro of this template, a macro imported
// from another one, or `range`. Resolved when the template is registered.
struct CallExpr : Expr {
  CallExpr(int line, std::string alias, std::string name, CallArguments arguments)
      : Expr(line), alias(std::move(alias)), name(std::move(name)), arguments(std::move(arguments)) {}
  Value eval(Renderer& r) const override;
  void describe(std::string& out) const override;
  std::string alias;  // empty for a plain name
  std::string name;
  CallArguments arguments;
  // Set on registration; null for `range`.
  const MacroNode* macro = nullptr;
  const Template* macro_template = nullptr;
  std::vector<const Expr*> by_parameter;  // null: the parameter's default
};

struct Node {
  explicit Node(int line) : line(line) {}
  virtual ~Node() = default;
  virtual void render(Renderer& r) const = 0;
  int line;
};
using NodePtr = std::unique_ptr<Node>;
using Body = std::vector<NodePtr>;

struct TextNode : Node {
  TextNode(int line, std::string text) : Node(line), text(std::move(text)) {}
  void render(Renderer& r) const override;
  std::string text;
};

struct OutputNode : Node {
  OutputNode(int line, ExprPtr expr) : Node(line), expr(std::move(expr)) {}
  void render(Renderer& r) const override;
  ExprPtr expr;
};

struct IfNode : Node {
  using Node::Node;
  void render(Renderer& r) const override;
  std::vector<std::pair<ExprPtr, Body>> branches;
  Body otherwise;
};

struct ForNode : Node {
  using Node::Node;
  void render(Renderer& r) const override;
  std::vector<std::string> targets;  // one name, or two to unpack pairs
  ExprPtr iterable;
  Body body;
  Body otherwise;  // rendered when the list is empty
};

struct SetNode : Node {
  SetNode(int line, std::string name, ExprPtr expr) : Node(line), name(std::move(name)), expr(std::move(expr)) {}
  void render(Renderer& r) const override;
  std::string name;
  ExprPtr expr;
};

struct BlockNode : Node {
  BlockNode(int line, std::string name) : Node(line), name(std::move(name)) {}
  void render(Renderer& r) const override;
  std::string name;
  Body body;
};

// Imports and macro definitions act at registration; they write nothing.
struct SilentNode : Node {
  using Node::Node;
  void render(Renderer&) const override {}
};

struct MacroParameter {
  std::string name;
  ExprPtr default_value;  // null: the argument is undefined when not passed
};

struct MacroNode : SilentNode {
  MacroNode(int line, std::string name) : SilentNode(line), name(std::move(name)) {}
  std::string name;
  std::vector<MacroParameter> parameters;
  Body body;
};

struct ImportNode : SilentNode {
  ImportNode(int line, std::string source) : SilentNode(line), source(std::move(source)) {}
  std::string source;
  std::string alias;                                       // `import "x" as alias`
  std::vector<std::pair<std::string, std::string>> names;  // `from "x" import name as local`
};

struct ResolvedBlock {
  const Template* owner;
  const BlockNode* node;
};

struct Template {
  std::string name;
  bool autoescape = false;
  Body body;
  // `extends`, with its line; the parent is kept alive by this template.
  std::string parent_name;
  int extends_line = 0;
  std::shared_ptr<const Template> parent;
  std::vector<std::shared_ptr<const Template>> imported;
  std::map<std::string, const BlockNode*, std::less<>> own_blocks;
  std::map<std::string, const MacroNode*, std::less<>> macros;
  std::vector<const ImportNode*> imports;
  std::vector<CallExpr*> calls;
  // Every block name of the chain, with its most derived definition.
  std::map<std::string, ResolvedBlock, std::less<>> blocks;
  // The template whose body renders: the last ancestor, or this one.
  const Template* root = nullptr;
};

}  // namespace tavrin::templating
