// Which queues a worker takes jobs from: all of them, one, or an ordered
// list. A text ending in "*" is a prefix pattern: "mail*" stands for every
// queue whose name begins with "mail".
#pragma once

#include <string>
#include <variant>
#include <vector>

namespace tavrin::config {

// One configured entry as the claim takes it: a prefix (stars removed) or
// an exact name.
struct QueuePattern {
  bool is_prefix;
  std::string text;

  bool operator==(const QueuePattern&) const = default;
};

class QueueSelector {
 public:
  struct All {
    bool operator==(const All&) const = default;
  };
  struct Single {
    std::string text;
    bool operator==(const Single&) const = default;
  };
  struct List {
    std::vector<std::string> entries;
    bool operator==(const List&) const = default;
  };
  using Value = std::variant<All, Single, List>;

  explicit QueueSelector(Value value) : value_(std::move(value)) {}
  static QueueSelector all() { return QueueSelector(All{}); }
  static QueueSelector single(std::string text) { return QueueSelector(Single{std::move(text)}); }
  static QueueSelector list(std::vector<std::string> entries) { return QueueSelector(List{std::move(entries)}); }

  const Value& value() const { return value_; }
  bool is_all() const { return std::holds_alternative<All>(value_); }

  // Entries that are not patterns, in order.
  std::vector<std::string> exact_names() const;
  // The prefixes of the entries that are patterns, in order.
  std::vector<std::string> wildcard_prefixes() const;
  // Every entry in configured order; All gives the exact name "*".
  std::vector<QueuePattern> ordered_patterns() const;
  // The texts as configured: ["*"] for All.
  std::vector<std::string> to_list() const;

  bool operator==(const QueueSelector&) const = default;

 private:
  Value value_;
};

}  // namespace tavrin::config
