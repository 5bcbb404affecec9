// Spans: named scopes with fields that enclose the events logged inside them.
//
// Each thread has a current span; a span's parent is the span that was
// current on the creating thread. Entering a span makes it current until the
// returned guard is destroyed (guards are destroyed in reverse order, on the
// thread that made them). Work handed to another thread or coroutine takes
// its span along with SpanContext::current() and enters it there.
#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "logging/field.hpp"

namespace tavrin::logging {

// Immutable once made, so threads share it freely.
struct SpanNode {
  // String literals, like the names of fields.
  std::string_view name;
  std::string_view target;
  std::vector<Field> fields;
  std::shared_ptr<const SpanNode> parent;
};

// Restores the thread's previous current span when destroyed.
class [[nodiscard]] Entered {
 public:
  Entered() = default;
  explicit Entered(std::shared_ptr<const SpanNode> span);
  Entered(Entered&& other) noexcept;
  Entered(const Entered&) = delete;
  Entered& operator=(const Entered&) = delete;
  Entered& operator=(Entered&&) = delete;
  ~Entered();

 private:
  bool active_ = false;
  std::shared_ptr<const SpanNode> previous_;
};

class Span {
 public:
  // A span the filters left out: entering it changes nothing.
  Span() = default;
  // A new span whose parent is the calling thread's current span.
  Span(std::string_view name, std::string_view target, std::span<const Field> fields);

  bool is_none() const noexcept { return !node_; }
  Entered enter() const { return node_ ? Entered(node_) : Entered(); }

 private:
  std::shared_ptr<const SpanNode> node_;
};

// The current span of a thread, with all its ancestors.
class SpanContext {
 public:
  static SpanContext current();
  // Replaces the thread's current span (also by none) until the guard ends.
  Entered enter() const { return Entered(node_); }

 private:
  std::shared_ptr<const SpanNode> node_;
};

// The calling thread's innermost span, or nullptr.
const SpanNode* current_span() noexcept;

}  // namespace tavrin::logging
