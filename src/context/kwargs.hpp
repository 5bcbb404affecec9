// Keyword arguments of the client as plain values. The binding layer reads
// each Python object once, with the interpreter lock held, into a KwargValue;
// the settings logic then runs on these without Python.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::context {

struct KwargValue {
  // What the Python object is; several of the optionals may be set (a bool is
  // also an int to Python, but `is_bool` tells them apart).
  std::string type_repr;  // as Python shows the type: "<class 'str'>"
  bool is_bool = false;
  bool bool_value = false;
  // A Python int (bool excluded): its value when it fits, and its sign.
  bool is_int = false;
  bool int_negative = false;
  std::optional<std::uint64_t> int_as_u64;  // set when 0 <= value < 2^64
  std::optional<std::int64_t> int_as_i64;   // set when it fits a signed 64-bit value
  // datetime.timedelta, normalised as Python keeps it.
  bool is_timedelta = false;
  std::int64_t td_days = 0;
  std::int64_t td_seconds = 0;       // 0 to 86399
  std::int64_t td_microseconds = 0;  // 0 to 999999
  // The result of float(value), when that conversion succeeds (for an int too).
  std::optional<double> as_float;
  // A Python str.
  std::optional<std::string> str_value;
  // A dict whose keys are all str, with each value read recursively.
  bool is_dict = false;
  std::vector<std::pair<std::string, KwargValue>> dict_items;
  bool dict_keys_all_str = true;
  // A list or tuple, with each item read (one level, as a dict's values).
  std::optional<std::vector<KwargValue>> sequence_items;
};

using Kwargs = std::map<std::string, KwargValue, std::less<>>;

}  // namespace tavrin::context
