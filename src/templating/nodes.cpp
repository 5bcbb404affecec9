// Rendering of the statement nodes.
#include <fmt/format.h>

#include "templating/renderer.hpp"
#include "templating/syntax.hpp"

namespace tavrin::templating {

void TextNode::render(Renderer& r) const { r.write_text(text); }

void OutputNode::render(Renderer& r) const { r.write(expr->eval(r)); }

void IfNode::render(Renderer& r) const {
  for (const auto& [condition, body] : branches) {
    // The first branch whose condition is truthy is rendered and the rest are skipped; if none is,
    // `otherwise` is rendered.
    if (is_truthy(condition->eval(r))) {
      r.render_body(body);
      return;
    }
  }
  r.render_body(otherwise);
}

void ForNode::render(Renderer& r) const {
  const Value list = iterable->eval(r);
  if (list.is_undefined()) throw ValueError(undefined_message(list));
  // Only lists can be looped over; an object has to pass through `items` first.
  if (!list.is_json() || !list.json().is_array()) {
    throw ValueError(fmt::format("cannot loop over {}", type_name(list)));
  }
  // Items are borrowed from the list, which lives on this frame when it was computed.
  const Value items = list.view();
  const auto& elements = items.json();
  if (elements.empty()) {
    r.render_body(otherwise);
    return;
  }
  LoopState state{0, elements.size()};
  // Dropping back to this mark after each item removes the loop variables and any `set` made in
  // the body, so nothing reaches the next item or outlives the loop.
  const std::size_t mark = r.scope_mark();
  for (const auto& element : elements) {
    r.bind("loop", Value::loop(state));
    if (targets.size() == 1) {
      r.bind(targets[0], items.member(element));
    } else if (element.is_array() && element.size() == 2) {
      r.bind(targets[0], items.member(element[0]));
      r.bind(targets[1], items.member(element[1]));
    } else {
      throw ValueError(fmt::format("cannot unpack {} into {}, {}", type_name(items.member(element)), targets[0],
                                   targets[1]));
    }
    r.render_body(body);
    r.drop_scope(mark);
    ++state.index0;
  }
}

void SetNode::render(Renderer& r) const { r.bind(name, expr->eval(r)); }

void BlockNode::render(Renderer& r) const {
  // The block is looked up by name and rendered from the body its resolution found, in the context
  // of the template that owns it.
  const ResolvedBlock& resolved = r.block(name);
  r.render_in(*resolved.owner, resolved.node->body);
}

}  // namespace tavrin::templating
