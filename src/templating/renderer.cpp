/*
 * Runs template bodies and holds the render state: where output is written, which template's
 * statements are running, and a stack of locals on top of the caller's JSON context. lookup
 * searches locals from newest to oldest down to barrier_, then the context. render_in and
 * MacroFrame switch the current template or output, then restore the saved state and drop any
 * locals bound meanwhile.
 */
#include "templating/renderer.hpp"

#include "templating/escape.hpp"
#include "templating/template_error.hpp"

namespace tavrin::templating {

namespace {

// Deeper nesting is a macro that calls itself without end.
constexpr int kMaxMacroDepth = 64;

}  // namespace

void Renderer::render_body(const Body& body) {
  for (const auto& node : body) {
    try {
      node->render(*this);
    } catch (const ValueError& error) {
      // The error is tagged with the template of the running statement (unit_), which can be a
      // parent or a macro's template rather than the leaf.
      throw TemplateError(unit_->name, node->line, error.what());
    }
  }
}

Value Renderer::lookup(std::string_view name, const Expr* origin) const {
  // Newest bindings are searched first, so inner names shadow outer ones, and nothing below
  // barrier_ is visible, which hides a macro caller's locals.
  for (std::size_t i = locals_.size(); i > barrier_; --i) {
    const Local& local = locals_[i - 1];
    if (local.name == name) return local.value.view();
  }
  // context_ is null inside a macro, so macro bodies see only their own locals.
  if (context_) {
    if (const auto it = context_->find(name); it != context_->end()) return Value::borrowed(*it);
  }
  return Value::undefined(origin);
}

void Renderer::write(const Value& value) {
  const bool escape = unit_->autoescape && !value.safe();
  if (escape && value.is_json() && value.json().is_string()) {
    append_html_escaped(*out_, value.json().get_ref<const std::string&>());
  } else if (escape && (!value.is_json() || value.json().is_structured())) {
    append_html_escaped(*out_, to_text(value));
  } else {
    // Numbers, booleans and null hold nothing to escape.
    append_text(*out_, value);
  }
}

void Renderer::render_in(const Template& owner, const Body& body) {
  const Template* caller = unit_;
  const std::size_t mark = scope_mark();
  // Switching unit_ makes autoescape and error names follow the block's owner while its body runs.
  unit_ = &owner;
  render_body(body);
  drop_scope(mark);
  unit_ = caller;
}

Renderer::MacroFrame::MacroFrame(Renderer& r, const Template& owner, std::string& out)
    : r_(r), out_(r.out_), context_(r.context_), unit_(r.unit_), barrier_(r.barrier_), mark_(r.scope_mark()) {
  // The depth is checked before it is incremented, so a chain of 64 nested calls is the deepest
  // allowed and the next call throws.
  if (r.macro_depth_ >= kMaxMacroDepth) throw ValueError("macro calls nest more than 64 deep");
  ++r.macro_depth_;
  r.out_ = &out;
  r.context_ = nullptr;
  r.unit_ = &owner;
  // Setting the barrier at the current mark hides every existing local from the macro's lookups.
  r.barrier_ = mark_;
}

// Undoes each change made by the constructor, including dropping the arguments and any locals the
// macro body bound.
Renderer::MacroFrame::~MacroFrame() {
  r_.drop_scope(mark_);
  r_.barrier_ = barrier_;
  r_.unit_ = unit_;
  r_.context_ = context_;
  r_.out_ = out_;
  --r_.macro_depth_;
}

}  // namespace tavrin::templating
