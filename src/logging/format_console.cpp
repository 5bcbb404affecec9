#include <array>

#include <fmt/format.h>

#include "logging/format.hpp"
#include "logging/format_text.hpp"
#include "logging/text_colour.hpp"

namespace tavrin::logging {
namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kDim = "\x1b[2m";
// Indexed by Level: none for Off, then red, yellow, green, blue, magenta.
constexpr std::array<std::string_view, 6> kLevelColour{"", "\x1b[31m", "\x1b[33m", "\x1b[32m", "\x1b[34m", "\x1b[35m"};

void append_styled(std::string& out, std::string_view style, std::string_view text, bool colour) {
  if (colour) out += style;
  out += text;
  if (colour) out += kReset;
}

// The message carries values (queue names, prefixes, error texts): a control
// character in one must neither start a forged line nor reach the terminal
// as an escape sequence. Only the colours paint() puts into a message pass.
void append_message(std::string& out, std::string_view message) {
  for (std::size_t i = 0; i < message.size();) {
    if (const std::size_t painted = paint_sequence_length(message.substr(i))) {
      out.append(message, i, painted);
      i += painted;
      continue;
    }
    if (!detail::append_control_escape(out, message[i])) out += message[i];
    ++i;
  }
}

}  // namespace

std::string format_console(const Record& record, bool colour) {
  std::string out = detail::rfc3339(record.time);
  out += ' ';
  append_styled(out, kLevelColour[static_cast<std::size_t>(record.level)],
                fmt::format("{:>5}", level_upper(record.level)), colour);
  out += ' ';

  const auto spans = detail::spans_from_root(record.span);
  for (const SpanNode* span : spans) {
    append_styled(out, kBold, span->name, colour);
    std::string fields;
    detail::append_plain_fields(fields, span->fields, " ");
    if (!fields.empty()) {
      out += '{';
      out.append(fields, 1);
      out += '}';
    }
    append_styled(out, kDim, ":", colour);
  }
  if (!spans.empty()) out += ' ';

  append_styled(out, kDim, fmt::format("{}:", record.target), colour);
  out += ' ';
  append_styled(out, kDim, fmt::format("{}:", record.line), colour);
  out += ' ';
  append_message(out, record.message);
  detail::append_plain_fields(out, record.fields, " ");
  return out;
}

}  // namespace tavrin::logging
