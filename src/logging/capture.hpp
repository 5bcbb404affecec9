// In-memory log output for tests.
#pragma once

#include <string>
#include <vector>

#include "logging/filter.hpp"
#include "logging/format.hpp"

namespace tavrin::logging {

// While it lives, lines are collected here (without the newline) instead of
// written to standard output, with the given filter and style; the previous
// output, filter and style come back when it ends. Captures nest.
class LogCapture {
 public:
  explicit LogCapture(Filter filter, OutputStyle style = {});
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;

 private:
  std::vector<std::string> lines_;
  std::vector<std::string>* previous_capture_;
  OutputStyle previous_style_;
  Filter previous_filter_;
};

}  // namespace tavrin::logging
