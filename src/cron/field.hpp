// One field of a cron expression, turned into the set of values it admits.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tavrin::cron {

// Bit v is set when value v matches; every field's values fit below 64.
using ValueSet = std::uint64_t;

struct FieldSyntax {
  std::string_view name;                    // used in error messages
  int min;
  int max;                                  // inclusive
  std::span<const std::string_view> names;  // upper-case names of min, min + 1, ... (may be empty)
  bool allows_question;                     // `?` is a wildcard here
};

// Parses a comma-separated list of `*`, `?`, values, ranges `a-b`, and steps
// (`*/n`, `a-b/n`, `a/n` meaning a to max). Names are matched case-insensitively.
// Throws ParseError naming the field and the reason. The result is never empty.
ValueSet parse_field(std::string_view text, const FieldSyntax& syntax);

}  // namespace tavrin::cron
