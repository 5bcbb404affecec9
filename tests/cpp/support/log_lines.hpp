// Finding captured log lines in tests.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "logging/capture.hpp"

namespace tavrin::test_support {

// How many captured lines contain `text`.
inline std::size_t count_logged(const logging::LogCapture& log, const std::string& text) {
  std::size_t count = 0;
  for (const auto& line : log.lines()) count += line.find(text) != std::string::npos;
  return count;
}

// Whether any of `lines` contains `text`.
inline bool logged(const std::vector<std::string>& lines, std::string_view text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

inline bool logged(const logging::LogCapture& log, std::string_view text) { return logged(log.lines(), text); }

}  // namespace tavrin::test_support
