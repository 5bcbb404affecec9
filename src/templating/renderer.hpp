// The state of one render: where output goes, which template's statements are
// running, and the variables in scope (the caller's context plus locals).
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "templating/syntax.hpp"
#include "templating/value.hpp"

namespace tavrin::templating {

class Renderer {
 public:
  Renderer(std::string& out, const nlohmann::json* context, const Template& leaf)
      : out_(&out), context_(context), leaf_(leaf), unit_(&leaf) {}

  // Renders each statement; a ValueError becomes a TemplateError with the
  // current template's name and the statement's line.
  void render_body(const Body& body);

  // A local first (innermost scope first), then the context; undefined with
  // `origin` when neither has the name.
  Value lookup(std::string_view name, const Expr* origin) const;
  // `name` must live as long as the render (it points into the tree).
  void bind(std::string_view name, Value value) { locals_.push_back({name, std::move(value)}); }
  std::size_t scope_mark() const { return locals_.size(); }
  void drop_scope(std::size_t mark) {
    while (locals_.size() > mark) locals_.pop_back();
  }

  // Writes a value, HTML-escaped when the current template autoescapes and the
  // value is not marked safe.
  void write(const Value& value);
  void write_text(std::string_view text) { out_->append(text); }
  bool autoescape() const { return unit_->autoescape; }

  // The most derived definition of a block of the template being rendered.
  const ResolvedBlock& block(const std::string& name) const { return leaf_.blocks.find(name)->second; }

  // Runs `body` as the statements of `owner` (a block body) in a scope of its own.
  void render_in(const Template& owner, const Body& body);
  // Runs a macro's body with only its arguments in scope, into `out`; the
  // arguments are bound by `bind_arguments`, called inside that scope.
  template <typename BindArguments>
  void render_macro(const Template& owner, const MacroNode& macro, std::string& out, BindArguments bind_arguments) {
    MacroFrame frame(*this, owner, out);
    bind_arguments();
    render_body(macro.body);
  }

 private:
  struct Local {
    std::string_view name;
    Value value;
  };

  class MacroFrame {
   public:
    MacroFrame(Renderer& r, const Template& owner, std::string& out);
    ~MacroFrame();
    MacroFrame(const MacroFrame&) = delete;
    MacroFrame& operator=(const MacroFrame&) = delete;

   private:
    Renderer& r_;
    std::string* out_;
    const nlohmann::json* context_;
    const Template* unit_;
    std::size_t barrier_;
    std::size_t mark_;
  };

  std::string* out_;
  const nlohmann::json* context_;  // null inside a macro
  const Template& leaf_;
  const Template* unit_;
  // A deque, so that a local's value keeps its address while others are added.
  std::deque<Local> locals_;
  std::size_t barrier_ = 0;  // locals below it belong to a macro's caller
  int macro_depth_ = 0;
};

}  // namespace tavrin::templating
