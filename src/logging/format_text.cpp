/*
 * Supplies the text pieces the formats share: control-character escaping, logfmt quoting of
 * values, UTC timestamps with microseconds and the outermost-first span chain. Strings are
 * inspected byte by byte, and bytes from 0x80 up are never escaped or quoted, so UTF-8 passes
 * through unchanged.
 */
#include "logging/format_text.hpp"

#include <ctime>

#include <fmt/format.h>

namespace tavrin::logging::detail {
namespace {

// The cast keeps bytes from 0x80 up out of the control range where char is signed.
bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

bool needs_quotes(std::string_view text) {
  // An empty value is quoted so it still shows as name="" rather than a bare name=.
  if (text.empty()) return true;
  for (const char c : text) {
    if (c == ' ' || c == '=' || c == '"' || is_control(c)) return true;
  }
  return false;
}

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (!append_control_escape(out, c)) {
      out += c;
    }
  }
  out += '"';
}

}  // namespace

bool append_control_escape(std::string& out, char c) {
  switch (c) {
    case '\n': out += "\\n"; return true;
    case '\r': out += "\\r"; return true;
    case '\t': out += "\\t"; return true;
    default:
      if (!is_control(c)) return false;
      fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned char>(c));
      return true;
  }
}

std::string rfc3339(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // Flooring twice keeps the fraction in 0..999999, e.g. 12:00:00.1234567 gives seconds 12:00:00
  // and fraction 123456.
  const auto micros = floor<microseconds>(time);
  const auto seconds = floor<std::chrono::seconds>(micros);
  const std::time_t t = system_clock::to_time_t(seconds);
  std::tm utc{};
  gmtime_r(&t, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec, (micros - seconds).count());
}

void append_plain_value(std::string& out, const FieldValue& value) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          if (needs_quotes(v)) {
            append_quoted(out, v);
          } else {
            out += v;
          }
        } else if constexpr (!std::is_same_v<T, std::monostate>) {
          fmt::format_to(std::back_inserter(out), "{}", v);
        }
      },
      value);
}

void append_plain_fields(std::string& out, std::span<const Field> fields, std::string_view separator) {
  for (const auto& field : fields) {
    // Empty values, such as an unset optional, leave no name= behind; the separator precedes each
    // field, which is why the console drops the first character.
    if (std::holds_alternative<std::monostate>(field.value)) continue;
    out += separator;
    out += field.name.text();
    out += '=';
    append_plain_value(out, field.value);
  }
}

std::vector<const SpanNode*> spans_from_root(const SpanNode* innermost) {
  std::vector<const SpanNode*> spans;
  // Collects innermost to outermost and reverses, e.g. inner whose parent is outer gives [outer,
  // inner]; nullptr gives an empty vector.
  for (const SpanNode* span = innermost; span; span = span->parent.get()) spans.push_back(span);
  return {spans.rbegin(), spans.rend()};
}

}  // namespace tavrin::logging::detail
