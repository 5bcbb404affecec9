/*
 * Parses the since and until filter texts by hand. A small reader walks fixed-width digits and
 * allowed separator characters from the front and records why a text fails to fit. read_date_time
 * builds the calendar time from the reader. parse_bound then tries RFC 3339, the "T" pattern and
 * the blank pattern in that order, each with a fresh reader. parse_time_bounds reads since before
 * until and stops at the first error.
 */
#include "control_plane/time_bounds.hpp"

#include <chrono>
#include <optional>

#include <fmt/format.h>

namespace tavrin::control_plane {

namespace {

using namespace std::chrono;

// Reads one pattern over the whole text, from the front: digits of a fixed
// width and literal separators. The reason is why the text does not fit.
class TimeTextReader {
 public:
  explicit TimeTextReader(std::string_view text) : text_(text) {}

  // On failure the digits already read have been consumed and value holds them so far, so a reader
  // cannot go back and retry; each pattern attempt builds its own reader.
  bool digits(int width, int& value) {
    value = 0;
    for (int i = 0; i < width; ++i) {
      if (text_.empty()) return fail("premature end of input");
      if (text_.front() < '0' || text_.front() > '9') return fail("input contains invalid characters");
      value = value * 10 + (text_.front() - '0');
      text_.remove_prefix(1);
    }
    return true;
  }
  bool literal(std::string_view accepted) {
    if (text_.empty()) return fail("premature end of input");
    if (accepted.find(text_.front()) == std::string_view::npos) return fail("input contains invalid characters");
    text_.remove_prefix(1);
    return true;
  }
  bool peek(char c) const { return !text_.empty() && text_.front() == c; }
  // Besides answering, this records "trailing input" as the reason whenever text remains.
  bool at_end() { return text_.empty() || fail("trailing input"); }
  // A fraction of a second after "."; its digits beyond microseconds are dropped.
  void fraction(microseconds& micros) {
    // scale runs 100000, 10000, … 1 and then 0, so a seventh digit and any after it add nothing:
    // ".1234567" adds 123456 microseconds; a "." with no digits adds nothing and is accepted.
    if (!peek('.')) return;
    text_.remove_prefix(1);
    int scale = 100000;
    while (!text_.empty() && text_.front() >= '0' && text_.front() <= '9') {
      micros += microseconds((text_.front() - '0') * scale);
      scale /= 10;
      text_.remove_prefix(1);
    }
  }
  const std::string& reason() const { return reason_; }
  std::nullopt_t out_of_range() {
    fail("input is out of range");
    return std::nullopt;
  }

 private:
  bool fail(const char* reason) {
    reason_ = reason;
    return false;
  }
  std::string_view text_;
  std::string reason_;
};

// The date and time, "T" or a blank between them as `separators` allows.
std::optional<db::Timestamp> read_date_time(TimeTextReader& in, std::string_view separators) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (!(in.digits(4, y) && in.literal("-") && in.digits(2, mo) && in.literal("-") && in.digits(2, d) &&
        in.literal(separators) && in.digits(2, h) && in.literal(":") && in.digits(2, mi) && in.literal(":") &&
        in.digits(2, s)))
    return std::nullopt;
  // date.ok() rejects month 13 or a 30th of February; hour 24 and second 60 are out of range, so
  // leap seconds are refused.
  const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!date.ok() || h > 23 || mi > 59 || s > 59) return in.out_of_range();
  return db::Timestamp{sys_days{date} + hours{h} + minutes{mi} + seconds{s}};
}

std::optional<db::Timestamp> read_rfc3339(std::string_view text) {
  TimeTextReader in(text);
  // The separator may be "T", "t" or a blank.
  auto local = read_date_time(in, "Tt ");
  if (!local) return std::nullopt;
  microseconds fraction{0};
  in.fraction(fraction);
  *local += fraction;
  if (in.peek('Z') || in.peek('z')) {
    in.literal("Zz");
    return in.at_end() ? local : std::nullopt;
  }
  // The sign is read before literal consumes it.
  const bool behind = in.peek('-');
  int oh = 0, om = 0;
  // The offset hours and minutes are range-checked only after the whole pattern has matched, so
  // "+24:00" fails with no reason recorded in the reader.
  if (!(in.literal("+-") && in.digits(2, oh) && in.literal(":") && in.digits(2, om) && in.at_end()) || oh > 23 ||
      om > 59)
    return std::nullopt;
  const minutes offset{oh * 60 + om};
  // An offset east of UTC is subtracted: "10:00:00+02:00" gives 08:00 UTC, and "-05:00" adds five
  // hours.
  return behind ? *local + offset : *local - offset;
}

// One of the two patterns without offset; the reason when it does not fit.
std::variant<db::Timestamp, std::string> read_pattern(std::string_view text, std::string_view separator) {
  TimeTextReader in(text);
  const auto time = read_date_time(in, separator);
  // Both a failed date and leftover text leave their reason in the reader, and that reason is
  // returned as the string alternative.
  if (!time || !in.at_end()) return in.reason();
  return *time;
}

std::variant<std::optional<db::Timestamp>, std::string> parse_bound(const char* name,
                                                                    const std::optional<std::string>& value) {
  if (!value) return std::optional<db::Timestamp>();
  // The reasons of the RFC 3339 and "T" attempts are dropped. Only the blank pattern's reason is
  // reported, so a text with "T" and an offset of "+25:00" reports "input contains invalid
  // characters" at its "T".
  if (auto parsed = read_rfc3339(*value)) return parsed;
  if (auto parsed = read_pattern(*value, "T"); std::holds_alternative<db::Timestamp>(parsed))
    return std::optional(std::get<db::Timestamp>(parsed));
  auto last = read_pattern(*value, " ");
  if (auto* time = std::get_if<db::Timestamp>(&last)) return std::optional(*time);
  return fmt::format("{}: invalid timestamp '{}': {}", name, *value, std::get<std::string>(last));
}

}  // namespace

std::variant<TimeBounds, std::string> parse_time_bounds(const models::Pagination& filters) {
  auto since = parse_bound("since", filters.since);
  if (auto* error = std::get_if<std::string>(&since)) return *error;
  auto until = parse_bound("until", filters.until);
  if (auto* error = std::get_if<std::string>(&until)) return *error;
  // Both variants hold the optional timestamp here, since each error returned earlier.
  return TimeBounds{std::get<0>(since), std::get<0>(until)};
}

}  // namespace tavrin::control_plane
