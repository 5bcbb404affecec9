// Keyword values as the binding reads them from Python, an environment
// stand-in, and the log events a resolution emits.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/kwargs.hpp"
#include "logging/capture.hpp"
#include "logging/env.hpp"

namespace tavrin::context::test {

inline KwargValue of_type(std::string type_repr) {
  KwargValue v;
  v.type_repr = std::move(type_repr);
  return v;
}

inline KwargValue py_none() { return of_type("<class 'NoneType'>"); }
inline KwargValue py_list() { return of_type("<class 'list'>"); }

inline KwargValue py_bool(bool value) {
  KwargValue v = of_type("<class 'bool'>");
  v.is_bool = true;
  v.bool_value = value;
  v.as_float = value ? 1.0 : 0.0;
  return v;
}

inline KwargValue py_int(std::int64_t value) {
  KwargValue v = of_type("<class 'int'>");
  v.is_int = true;
  v.int_negative = value < 0;
  v.int_as_i64 = value;
  if (value >= 0) v.int_as_u64 = static_cast<std::uint64_t>(value);
  v.as_float = static_cast<double>(value);
  return v;
}

inline KwargValue py_uint(std::uint64_t value) {
  KwargValue v = of_type("<class 'int'>");
  v.is_int = true;
  v.int_as_u64 = value;
  if (value <= static_cast<std::uint64_t>(INT64_MAX)) v.int_as_i64 = static_cast<std::int64_t>(value);
  v.as_float = static_cast<double>(value);
  return v;
}

// An int of 2^64 or more (or below -2^63 when negative), given by its float value.
inline KwargValue py_huge_int(double as_float) {
  KwargValue v = of_type("<class 'int'>");
  v.is_int = true;
  v.int_negative = as_float < 0;
  v.as_float = as_float;
  return v;
}

// An int too large for float(), such as 10**400.
inline KwargValue py_int_beyond_floats() {
  KwargValue v = of_type("<class 'int'>");
  v.is_int = true;
  return v;
}

inline KwargValue py_float(double value) {
  KwargValue v = of_type("<class 'float'>");
  v.as_float = value;
  return v;
}

inline KwargValue py_str(std::string value) {
  KwargValue v = of_type("<class 'str'>");
  v.str_value = std::move(value);
  return v;
}

// Normalised as Python keeps it: only the days carry a sign.
inline KwargValue py_timedelta(std::int64_t days, std::int64_t seconds, std::int64_t microseconds) {
  KwargValue v = of_type("<class 'datetime.timedelta'>");
  v.is_timedelta = true;
  v.td_days = days;
  v.td_seconds = seconds;
  v.td_microseconds = microseconds;
  return v;
}

inline KwargValue py_dict(std::vector<std::pair<std::string, KwargValue>> items, bool keys_all_str = true) {
  KwargValue v = of_type("<class 'dict'>");
  v.is_dict = true;
  v.dict_items = std::move(items);
  v.dict_keys_all_str = keys_all_str;
  return v;
}

using EnvMap = std::map<std::string, std::string>;

inline logging::EnvLookup env_of(EnvMap vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    const auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Collects events as "LEVEL target: message".
class EventCapture {
 public:
  // The statement log of the database layer is not what these tests look at.
  EventCapture() : capture_(*logging::Filter::parse("trace,tavrin::db=info"), {.format = logging::Format::Json}) {}

  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& line : capture_.lines()) {
      const auto json = nlohmann::json::parse(line);
      out.push_back(json["level"].get<std::string>() + " " + json["target"].get<std::string>() + ": " +
                    json["message"].get<std::string>());
    }
    return out;
  }

 private:
  logging::LogCapture capture_;
};

}  // namespace tavrin::context::test
