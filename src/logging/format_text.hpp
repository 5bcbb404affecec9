// Pieces shared by the output formats.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "logging/field.hpp"
#include "logging/span.hpp"

namespace tavrin::logging::detail {

// RFC 3339 in UTC with microseconds: 2024-05-01T12:00:00.123456Z
std::string rfc3339(std::chrono::system_clock::time_point time);

// Appends `c` escaped when it is a control character (\n, \r, \t, else
// \u00XX for the other C0 codes and DEL) and returns true; false otherwise,
// appending nothing.
bool append_control_escape(std::string& out, char c);

// Appends the value as logfmt writes it: quoted and escaped only when it is
// empty or holds spaces, '=', '"' or control characters.
void append_plain_value(std::string& out, const FieldValue& value);

// Appends `separator name=value` for each field that has a value.
void append_plain_fields(std::string& out, std::span<const Field> fields, std::string_view separator);

// The enclosing spans, outermost first.
std::vector<const SpanNode*> spans_from_root(const SpanNode* innermost);

}  // namespace tavrin::logging::detail
