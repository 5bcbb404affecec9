/*
 * Turns an English schedule phrase into a cron text. split_words lowercases and tokenises the
 * phrase. PhraseReader then consumes words from the front: a leading keyword (every, hourly,
 * daily, weekly, monthly, yearly or annually), then optional on and at clauses, written into a
 * Cron that starts as midnight every day. Any word left over means no result. A counted step that
 * does not divide its period also yields a note describing the shorter gap.
 */
#include "cron/phrase.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <initializer_list>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace tavrin::cron {
namespace {

struct Name {
  std::string_view word;
  int value;
};

// Indexed by the 0-6 value that kDayWords yields, turning a parsed word into the name written to
// the day-of-week field.
constexpr std::array<std::string_view, 7> kCronDayNames = {"SUN", "MON", "TUE", "WED",
                                                           "THU", "FRI", "SAT"};

// Several spellings per day, matched exactly against the already lowercased word.
constexpr Name kDayWords[] = {
    {"sunday", 0},    {"sundays", 0},    {"sun", 0},
    {"monday", 1},    {"mondays", 1},    {"mon", 1},
    {"tuesday", 2},   {"tuesdays", 2},   {"tue", 2},  {"tues", 2},
    {"wednesday", 3}, {"wednesdays", 3}, {"wed", 3},
    {"thursday", 4},  {"thursdays", 4},  {"thu", 4},  {"thur", 4}, {"thurs", 4},
    {"friday", 5},    {"fridays", 5},    {"fri", 5},
    {"saturday", 6},  {"saturdays", 6},  {"sat", 6},
};

constexpr Name kMonthWords[] = {
    {"january", 1},  {"jan", 1},  {"february", 2}, {"feb", 2},  {"march", 3},     {"mar", 3},
    {"april", 4},    {"apr", 4},  {"may", 5},      {"june", 6}, {"jun", 6},       {"july", 7},
    {"jul", 7},      {"august", 8}, {"aug", 8},    {"september", 9}, {"sept", 9}, {"sep", 9},
    {"october", 10}, {"oct", 10}, {"november", 11}, {"nov", 11}, {"december", 12}, {"dec", 12},
};

// Days of each month in a leap year: 29 February is a valid yearly date.
constexpr std::array<int, 13> kMaxDayOfMonth = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Order matches Cron::field; read_every relies on it when it turns every field after the unit, up
// to the hour, into `*`.
enum FieldIndex { kSecondIndex, kMinuteIndex, kHourIndex, kDayOfMonthIndex, kMonthIndex, kDayOfWeekIndex };

// Without further words a phrase means midnight, every day.
struct Cron {
  // Seconds, minutes and hours start at 0 and the day fields at `*`.
  std::array<std::string, 6> field{"0", "0", "0", "*", "*", "*"};

  std::string text() const { return fmt::format("{} *", fmt::join(field, " ")); }
};

// Lower-case words; a comma is a word of its own.
std::vector<std::string> split_words(std::string_view text) {
  // "Mon,Tue" becomes the words "mon", ",", "tue".
  std::vector<std::string> words;
  std::string current;
  auto flush = [&] {
    if (!current.empty()) words.push_back(std::move(current));
    current.clear();
  };
  for (unsigned char c : text) {
    if (std::isspace(c)) {
      flush();
    } else if (c == ',') {
      flush();
      words.emplace_back(",");
    } else {
      current.push_back(static_cast<char>(std::tolower(c)));
    }
  }
  flush();
  return words;
}

std::optional<int> to_number(std::string_view digits, std::size_t max_length) {
  // max_length bounds the digits read, so the value stays small enough to build without overflow
  // (four digits give at most 9999).
  if (digits.empty() || digits.size() > max_length ||
      !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
    return std::nullopt;
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

template <std::size_t N>
std::optional<int> lookup(const Name (&names)[N], std::string_view word) {
  // Linear scan; the first exact match wins.
  for (const Name& name : names)
    if (name.word == word) return name.value;
  return std::nullopt;
}

struct StepUnit {
  std::string_view field;
  std::string_view period;
  int values;  // in one period
  std::string_view symbol;
};

// "*/n" starts again at every period, so the last step of each period is shorter unless n
// divides it. Nothing when it does.
std::optional<std::string> describe_uneven_steps(int n, FieldIndex unit) {
  // Anything other than seconds or minutes is treated as hours.
  const StepUnit u = unit == kSecondIndex   ? StepUnit{"second", "minute", 60, "s"}
                     : unit == kMinuteIndex ? StepUnit{"minute", "hour", 60, "min"}
                                       : StepUnit{"hour", "day", 24, "h"};
  // Callers pass n of at least 1; a divisor of the period, such as 15 minutes, yields no note.
  if (u.values % n == 0) return std::nullopt;
  std::vector<int> runs;
  for (int v = 0; v < u.values; v += n) runs.push_back(v);
  // For 7 minutes the starts are 0, 7, ..., 56, so the note lists "0, 7, ..., 56" and a last step
  // of 4 min; for 25 seconds all three starts 0, 25, 50 are listed, with a last step of 10 s.
  const std::string listed = runs.size() <= 3 ? fmt::format("{}", fmt::join(runs, ", "))
                                              : fmt::format("{}, {}, ..., {}", runs[0], runs[1], runs.back());
  return fmt::format("at {} {} of each {}: steps of {} {} and of {} {} across the {} boundary", u.field, listed,
                     u.period, n, u.symbol, u.values - runs.back(), u.symbol, u.period);
}

class PhraseReader {
 public:
  explicit PhraseReader(std::vector<std::string> words) : words_(std::move(words)) {}

  // The first word picks the form; an unknown first word leaves ok false.
  std::optional<PhraseCron> read() {
    Cron cron;
    bool ok = false;
    if (accept("every")) {
      ok = read_every(cron);
    } else if (accept("hourly")) {
      // Leaves seconds and minutes at 0, so the job runs at the top of every hour.
      cron.field[kHourIndex] = "*";
      ok = true;
    } else if (accept("daily")) {
      ok = read_at(cron);
    } else if (accept("weekly")) {
      // Weekly means Sunday.
      cron.field[kDayOfWeekIndex] = kCronDayNames[0];
      ok = read_at(cron);
    } else if (accept("monthly")) {
      ok = read_monthly(cron);
    } else if (accept_any({"yearly", "annually"})) {
      ok = read_yearly(cron);
    }
    // Leftover words reject the phrase: "daily at 9 sharp" gives nothing.
    if (!ok || pos_ != words_.size()) return std::nullopt;
    return PhraseCron{cron.text(), uneven_steps_};
  }

 private:
  const std::string* peek() const { return pos_ < words_.size() ? &words_[pos_] : nullptr; }

  bool accept(std::string_view word) {
    if (peek() == nullptr || *peek() != word) return false;
    ++pos_;
    return true;
  }

  bool accept_any(std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return accept(w); });
  }

  template <std::size_t N>
  std::optional<int> accept_name(const Name (&names)[N]) {
    if (peek() == nullptr) return std::nullopt;
    auto value = lookup(names, *peek());
    if (value) ++pos_;
    return value;
  }

  bool read_every(Cron& cron) {
    std::optional<int> count;
    // A count of up to four digits may follow "every"; a longer number is not taken, and the next
    // checks then fail on it.
    if (peek() != nullptr && (count = to_number(*peek(), 4))) ++pos_;
    // Plural units are accepted only after a count, so "every minutes" fails while "every 1
    // minute" is accepted.
    if (auto unit = accept_time_unit(count.has_value())) {
      // Coarser time fields become wildcards; finer ones stay 0.
      int max = *unit == kHourIndex ? 23 : 59;
      // The count must lie from 1 to 23 for hours and 1 to 59 otherwise; "every 90 seconds" is
      // refused.
      if (count && (*count < 1 || *count > max)) return false;
      cron.field[*unit] = count ? fmt::format("*/{}", *count) : "*";
      if (count) uneven_steps_ = describe_uneven_steps(*count, *unit);
      // "every 5 minutes" keeps seconds at 0 and makes the hour `*`; the day fields are already
      // `*`.
      for (int f = *unit + 1; f <= kHourIndex; ++f) cron.field[f] = "*";
      return true;
    }
    // A count with no time unit, as in "every 3 days", is refused.
    if (count) return false;
    if (accept("day")) return read_at(cron);
    if (accept_any({"weekday", "weekdays"})) {
      cron.field[kDayOfWeekIndex] = "MON-FRI";
      return read_at(cron);
    }
    if (accept_any({"weekend", "weekends"})) {
      cron.field[kDayOfWeekIndex] = "SAT,SUN";
      return read_at(cron);
    }
    if (accept("month")) return read_monthly(cron);
    if (accept("year")) return read_yearly(cron);
    // Falls back to day names: "every monday and friday at 9am" gives MON,FRI at 09:00.
    return read_day_names(cron) && read_at(cron);
  }

  std::optional<FieldIndex> accept_time_unit(bool counted) {
    if (accept("second") || (counted && accept("seconds"))) return kSecondIndex;
    if (accept("minute") || (counted && accept("minutes"))) return kMinuteIndex;
    if (accept("hour") || (counted && accept("hours"))) return kHourIndex;
    return std::nullopt;
  }

  bool read_day_names(Cron& cron) {
    std::vector<std::string_view> days;
    do {
      auto day = accept_name(kDayWords);
      // A separator must be followed by another day, so a trailing "and" fails the phrase.
      if (!day) return false;
      days.push_back(kCronDayNames[*day]);
    } while (accept_separators());
    cron.field[kDayOfWeekIndex] = fmt::format("{}", fmt::join(days, ","));
    return true;
  }

  bool accept_separators() {
    bool any = false;
    while (accept_any({",", "and"})) any = true;
    return any;
  }

  bool read_monthly(Cron& cron) {
    // Defaults to the first of the month; "on the 15th" and "on 15" both set 15.
    cron.field[kDayOfMonthIndex] = "1";
    if (accept("on")) {
      accept("the");
      auto day = accept_ordinal();
      if (!day) return false;
      cron.field[kDayOfMonthIndex] = std::to_string(*day);
    }
    return read_at(cron);
  }

  // Accepts both "on march 3rd" and "on the 3rd of march"; "the" and "of" are optional.
  bool read_yearly(Cron& cron) {
    int month = 1;
    int day = 1;
    if (accept("on")) {
      if (auto named = accept_name(kMonthWords)) {
        month = *named;
        accept("the");
        auto ordinal = accept_ordinal();
        if (!ordinal) return false;
        day = *ordinal;
      } else {
        accept("the");
        auto ordinal = accept_ordinal();
        if (!ordinal) return false;
        day = *ordinal;
        accept("of");
        auto named_after = accept_name(kMonthWords);
        if (!named_after) return false;
        month = *named_after;
      }
      // Checked against leap-year lengths, so "february 29" passes and "february 30" fails.
      if (day > kMaxDayOfMonth[month]) return false;
    }
    cron.field[kDayOfMonthIndex] = std::to_string(day);
    cron.field[kMonthIndex] = std::to_string(month);
    return read_at(cron);
  }

  // 1-31, bare or with an ordinal suffix.
  std::optional<int> accept_ordinal() {
    // One listed suffix is stripped, whatever number comes before it, and the rest must be one or
    // two digits from 1 to 31.
    if (peek() == nullptr) return std::nullopt;
    std::string_view word = *peek();
    for (std::string_view suffix : {"st", "nd", "rd", "th"}) {
      if (word.ends_with(suffix)) {
        word.remove_suffix(suffix.size());
        break;
      }
    }
    auto day = to_number(word, 2);
    if (!day || *day < 1 || *day > 31) return std::nullopt;
    ++pos_;
    return day;
  }

  // An absent clause keeps midnight.
  bool read_at(Cron& cron) {
    // Without "at", midnight stays; "midnight" itself also changes nothing.
    if (!accept("at")) return true;
    if (accept("noon")) {
      cron.field[kHourIndex] = "12";
      return true;
    }
    if (accept("midnight")) return true;
    if (peek() == nullptr) return false;

    // The clock word is consumed before it is checked; a failure then fails the whole phrase
    // anyway.
    std::string_view clock = *peek();
    ++pos_;
    std::optional<bool> pm;
    // am or pm may be attached ("9pm") or a separate word ("9 pm").
    if (clock.ends_with("am") || clock.ends_with("pm")) {
      pm = clock.ends_with("pm");
      clock.remove_suffix(2);
    } else if (accept("am")) {
      pm = false;
    } else if (accept("pm")) {
      pm = true;
    }

    auto colon = clock.find(':');
    auto hour = to_number(clock.substr(0, colon), 2);
    auto minute = colon == std::string_view::npos ? std::optional<int>(0)
                                                  : to_number(clock.substr(colon + 1), 2);
    // A minute must have exactly two digits: "9:05" passes, "9:5" fails.
    bool two_digit_minute = colon == std::string_view::npos || clock.size() - colon == 3;
    if (!hour || !minute || !two_digit_minute || *minute > 59) return false;
    if (pm) {
      // With am or pm the hour must be 1 to 12 and 12 wraps: 12am gives 0, 12pm gives 12, 7pm
      // gives 19; without a suffix, 0 to 23 is read as a 24-hour clock.
      if (*hour < 1 || *hour > 12) return false;
      *hour = *hour % 12 + (*pm ? 12 : 0);
    } else if (*hour > 23) {
      return false;
    }
    // Seconds keep their default of 0.
    cron.field[kHourIndex] = std::to_string(*hour);
    cron.field[kMinuteIndex] = std::to_string(*minute);
    return true;
  }

  std::vector<std::string> words_;
  std::size_t pos_ = 0;
  // Set only by a counted "every" clause, and passed out with the cron text.
  std::optional<std::string> uneven_steps_;
};

}  // namespace

// Gives nothing for any phrase not understood in full; "daily at 2:30pm" gives "0 30 14 * * * *".
std::optional<PhraseCron> phrase_to_cron(std::string_view phrase) {
  return PhraseReader(split_words(phrase)).read();
}

}  // namespace tavrin::cron
