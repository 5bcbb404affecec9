// The debug form of record fields, as log lines show records: texts quoted
// and escaped, absent values as None, present optionals as Some(...).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/value.hpp"

namespace tavrin::entities {

void append_debug(std::string& out, std::int64_t value);
void append_debug(std::string& out, std::int32_t value);
// In double quotes, escaped as debug_quoted (error/debug_text.hpp) writes it.
void append_debug(std::string& out, std::string_view text);
// 2024-01-02T03:04:05, then .fff or .ffffff when the fraction is not zero.
void append_debug(std::string& out, db::Timestamp ts);

template <typename T>
void append_debug(std::string& out, const std::optional<T>& value) {
  if (!value) {
    out += "None";
    return;
  }
  out += "Some(";
  append_debug(out, *value);
  out += ')';
}

}  // namespace tavrin::entities
