// Counting captured log lines in tests.
#pragma once

#include <cstddef>
#include <string>

#include "logging/capture.hpp"

namespace tavrin::test_support {

// How many captured lines contain `text`.
inline std::size_t count_logged(const logging::LogCapture& log, const std::string& text) {
  std::size_t count = 0;
  for (const auto& line : log.lines()) count += line.find(text) != std::string::npos;
  return count;
}

}  // namespace tavrin::test_support
