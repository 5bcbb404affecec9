/*
 * Keeps each thread's current span in a thread-local shared pointer. Entered swaps a span in and
 * restores the saved one when destroyed, a moved-from guard restoring nothing. A new Span takes
 * the current one as its parent, which keeps the whole ancestor chain alive.
 */
#include "logging/span.hpp"

namespace tavrin::logging {
namespace {

thread_local std::shared_ptr<const SpanNode> t_current;

}  // namespace

Entered::Entered(std::shared_ptr<const SpanNode> span) : active_(true), previous_(std::move(t_current)) {
  t_current = std::move(span);
}

Entered::Entered(Entered&& other) noexcept : active_(other.active_), previous_(std::move(other.previous_)) {
  other.active_ = false;
}

Entered::~Entered() {
  if (active_) t_current = std::move(previous_);
}

Span::Span(std::string_view name, std::string_view target, std::span<const Field> fields)
    : node_(std::make_shared<const SpanNode>(
          SpanNode{name, target, std::vector<Field>(fields.begin(), fields.end()), t_current})) {}

SpanContext SpanContext::current() {
  SpanContext context;
  context.node_ = t_current;
  return context;
}

const SpanNode* current_span() noexcept { return t_current.get(); }

}  // namespace tavrin::logging
