#include "cron/schedule.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace tavrin::cron {
namespace {

constexpr std::array<std::string_view, 12> kMonthNames = {
    "JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
constexpr std::array<std::string_view, 7> kDayNames = {"SUN", "MON", "TUE", "WED",
                                                       "THU", "FRI", "SAT"};

constexpr FieldSyntax kSecond{"second", 0, 59, {}, false};
constexpr FieldSyntax kMinute{"minute", 0, 59, {}, false};
constexpr FieldSyntax kHour{"hour", 0, 23, {}, false};
constexpr FieldSyntax kDayOfMonth{"day-of-month", 1, 31, {}, true};
constexpr FieldSyntax kMonth{"month", 1, 12, kMonthNames, false};
constexpr FieldSyntax kDayOfWeek{"day-of-week", 0, 7, kDayNames, true};

struct Macro {
  std::string_view name;
  std::string_view expression;
};

constexpr std::array<Macro, 7> kMacros = {{
    {"@yearly", "0 0 0 1 1 *"},
    {"@annually", "0 0 0 1 1 *"},
    {"@monthly", "0 0 0 1 * *"},
    {"@weekly", "0 0 0 * * 0"},
    {"@daily", "0 0 0 * * *"},
    {"@midnight", "0 0 0 * * *"},
    {"@hourly", "0 0 * * * *"},
}};

std::vector<std::string_view> split_blanks(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (std::isspace(static_cast<unsigned char>(text[pos]))) {
      ++pos;
      continue;
    }
    std::size_t end = pos;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
    words.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return words;
}

std::string_view expand_macro(std::string_view word) {
  std::string lower(word);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto found = std::find_if(kMacros.begin(), kMacros.end(),
                            [&](const Macro& m) { return m.name == lower; });
  if (found == kMacros.end()) throw ParseError(fmt::format("unknown macro \"{}\"", word));
  return found->expression;
}

}  // namespace

Schedule Schedule::parse(std::string_view expression) {
  auto words = split_blanks(expression);
  if (words.size() == 1 && words.front().starts_with('@'))
    words = split_blanks(expand_macro(words.front()));
  if (words.size() != 5 && words.size() != 6)
    throw ParseError(fmt::format("expected 5 or 6 fields, found {}", words.size()));

  std::size_t i = 0;
  Fields fields;
  fields.second = words.size() == 6 ? parse_field(words[i++], kSecond) : ValueSet{1};
  fields.minute = parse_field(words[i++], kMinute);
  fields.hour = parse_field(words[i++], kHour);
  fields.day_of_month = parse_field(words[i++], kDayOfMonth);
  fields.month = parse_field(words[i++], kMonth);
  fields.day_of_week = parse_field(words[i++], kDayOfWeek);

  // 7 is Sunday as well as 0.
  constexpr ValueSet kSeven = ValueSet{1} << 7;
  if (fields.day_of_week & kSeven) fields.day_of_week = (fields.day_of_week & ~kSeven) | 1;
  return Schedule(fields);
}

}  // namespace tavrin::cron
