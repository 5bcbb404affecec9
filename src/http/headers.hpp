// Header fields of a request or a response: (name, value) pairs in the order
// they were added, names kept in lower case so lookups need no folding.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin::http {

class Headers {
 public:
  using Entry = std::pair<std::string, std::string>;

  // The name is stored in lower case; several values of one name are all kept.
  void add(std::string_view name, std::string value);
  // The first value of `name` (any case), or nothing.
  std::optional<std::string_view> get(std::string_view name) const;

  const std::vector<Entry>& entries() const noexcept { return entries_; }
  bool empty() const noexcept { return entries_.empty(); }

 private:
  std::vector<Entry> entries_;
};

// ASCII letters in lower case, other bytes unchanged (header names, tokens).
std::string lowercase_ascii(std::string_view text);

}  // namespace tavrin::http
