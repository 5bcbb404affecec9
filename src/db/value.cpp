/*
 * Converts between Timestamp and the text form kept in the database. now_utc truncates the system
 * clock to microseconds, format_timestamp writes fixed-width zero-padded fields, and
 * parse_timestamp reads that form back, along with the variants the header lists, and rejects
 * anything else.
 */
#include "db/value.hpp"

#include <charconv>

#include <fmt/format.h>

namespace tavrin::db {

using namespace std::chrono;

Timestamp now_utc() { return time_point_cast<microseconds>(system_clock::now()); }

std::string format_timestamp(Timestamp ts) {
  // floor is used rather than a cast, so the remainder ts - day always lies within one day and tod
  // gets a non-negative value, also before the epoch.
  const auto day = floor<days>(ts);
  const year_month_day ymd{day};
  const hh_mm_ss<microseconds> tod{ts - day};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:06}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     tod.hours().count(), tod.minutes().count(), tod.seconds().count(),
                     tod.subseconds().count());
}

namespace {

bool read_int(std::string_view& text, std::size_t digits, int& out) {
  if (text.size() < digits) return false;
  // The parse must stop exactly after `digits` characters; on any failure `text` is left as it
  // was.
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + digits, out);
  if (ec != std::errc{} || ptr != text.data() + digits) return false;
  text.remove_prefix(digits);
  return true;
}

bool expect(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

}  // namespace

std::optional<Timestamp> parse_timestamp(std::string_view text) {
  int y, mo, d, h = 0, mi = 0, s = 0;
  if (!read_int(text, 4, y) || !expect(text, '-') || !read_int(text, 2, mo) || !expect(text, '-') ||
      !read_int(text, 2, d))
    return std::nullopt;
  long long micros = 0;
  if (!text.empty()) {
    if (text.front() != ' ' && text.front() != 'T') return std::nullopt;
    text.remove_prefix(1);
    if (!read_int(text, 2, h) || !expect(text, ':') || !read_int(text, 2, mi) || !expect(text, ':') ||
        !read_int(text, 2, s))
      return std::nullopt;
    if (!text.empty() && text.front() == '.') {
      text.remove_prefix(1);
      // The first fraction digit counts 100000 µs and each later one a tenth of the one before it.
      // Past the sixth digit, scale is 0, so digits are consumed but dropped: ".5" gives 500000
      // and ".1234567" gives 123456.
      int scale = 100000;
      std::size_t n = 0;
      while (n < text.size() && text[n] >= '0' && text[n] <= '9') {
        if (scale > 0) micros += (text[n] - '0') * scale;
        scale /= 10;
        ++n;
      }
      if (n == 0) return std::nullopt;
      text.remove_prefix(n);
    }
    // Only UTC offsets are accepted: every stored timestamp is UTC.
    if (text == "Z" || text == "+00" || text == "+00:00" || text == "+0000") text = {};
  }
  if (!text.empty()) return std::nullopt;
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
  return Timestamp{sys_days{ymd} + hours{h} + minutes{mi} + seconds{s} + microseconds{micros}};
}

}  // namespace tavrin::db
