// The error of a cron expression that cannot be parsed.
#pragma once

#include <stdexcept>

namespace tavrin::cron {

// Its message names the field and the reason, e.g.
// `minute field "61": 61 is out of range 0-59` or `expected 5 or 6 fields, found 7`.
class ParseError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

}  // namespace tavrin::cron
