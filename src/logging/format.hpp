// Rendering of one event as one output line (without the newline).
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "logging/field.hpp"
#include "logging/level.hpp"
#include "logging/span.hpp"

namespace tavrin::logging {

enum class Format { Console, Logfmt, Json };

struct OutputStyle {
  Format format = Format::Console;
  // Escape sequences; the console format only.
  bool colour = false;
};

struct Record {
  std::chrono::system_clock::time_point time;
  Level level;
  std::string_view target;
  std::uint32_t line;
  std::string_view message;
  std::span<const Field> fields;
  // Innermost enclosing span, or nullptr.
  const SpanNode* span = nullptr;
};

// 2024-05-01T12:00:00.123456Z  INFO outer{a=1}:inner: tavrin::worker: 42: message k=v
std::string format_console(const Record& record, bool colour);
// ts=... level=info target=... span=inner span_path=outer>inner message="..." k=v
std::string format_logfmt(const Record& record);
// {"timestamp":..,"level":"INFO","message":..,<fields>,"target":..,"line_number":..,"spans":[{"name":..,<fields>}]}
std::string format_json(const Record& record);

std::string format_record(const Record& record, OutputStyle style);

}  // namespace tavrin::logging
