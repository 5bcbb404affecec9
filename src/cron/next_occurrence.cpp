// Schedule::next_after: a field-wise search over wall-clock times, then the zone's mapping.
#include <bit>

#include "cron/schedule.hpp"
#include "cron/wall_clock.hpp"

namespace tavrin::cron {
namespace {

using namespace std::chrono;

// The Gregorian calendar repeats its dates and weekdays every 400 years.
constexpr years kSearchHorizon{400};

bool has(ValueSet set, unsigned value) { return (set >> value) & 1; }

// The smallest admitted value >= from, if any.
std::optional<unsigned> next_value(ValueSet set, unsigned from) {
  ValueSet rest = from < 64 ? set >> from : 0;
  if (rest == 0) return std::nullopt;
  return from + static_cast<unsigned>(std::countr_zero(rest));
}

local_seconds start_of_next_admitted_month(ValueSet months, const year_month_day& ymd) {
  if (auto m = next_value(months, unsigned(ymd.month()) + 1))
    return local_days{ymd.year() / month{*m} / 1};
  auto first = static_cast<unsigned>(std::countr_zero(months));
  return local_days{(ymd.year() + years{1}) / month{first} / 1};
}

// The first wall time at or after `t` that the fields admit, up to the end of `last`.
std::optional<local_seconds> next_match(const Schedule::Fields& f, local_seconds t, year last) {
  while (true) {
    local_days day = floor<days>(t);
    year_month_day ymd{day};
    if (ymd.year() > last) return std::nullopt;

    if (!has(f.month, unsigned(ymd.month()))) {
      t = start_of_next_admitted_month(f.month, ymd);
      continue;
    }
    if (!has(f.day_of_month, unsigned(ymd.day())) ||
        !has(f.day_of_week, weekday{day}.c_encoding())) {
      t = day + days{1};
      continue;
    }

    hh_mm_ss time{t - day};
    auto h = static_cast<unsigned>(time.hours().count());
    auto m = static_cast<unsigned>(time.minutes().count());
    auto s = static_cast<unsigned>(time.seconds().count());
    if (!has(f.hour, h)) {
      auto next = next_value(f.hour, h + 1);
      t = next ? day + hours{*next} : day + days{1};
      continue;
    }
    if (!has(f.minute, m)) {
      auto next = next_value(f.minute, m + 1);
      t = next ? floor<hours>(t) + minutes{*next} : floor<hours>(t) + hours{1};
      continue;
    }
    if (!has(f.second, s)) {
      auto next = next_value(f.second, s + 1);
      t = next ? floor<minutes>(t) + seconds{*next} : floor<minutes>(t) + minutes{1};
      continue;
    }
    return t;
  }
}

// A schedule that runs in every hour follows real time through a repeated hour; one set for
// given hours (a daily 02:30) runs once a night, as cron does, at the first of the two.
bool follows_real_time(const Schedule::Fields& f) {
  constexpr ValueSet kEveryHour = (ValueSet{1} << 24) - 1;
  return (f.hour & kEveryHour) == kEveryHour;
}

// The first wall time from `from` on that the fields admit and that occurs after `after`:
// its earliest instant after `after`.
std::optional<sys_seconds> first_instant_after(const Schedule::Fields& f, local_seconds from,
                                               Timestamp after, Zone zone) {
  const year last = year_month_day{floor<days>(from)}.year() + kSearchHorizon;
  const bool every_instant = follows_real_time(f);
  while (auto wall = next_match(f, from, last)) {
    const std::vector<sys_seconds> instants = instants_of(*wall, zone);
    for (std::size_t i = 0; i < instants.size() && (i == 0 || every_instant); ++i)
      if (instants[i] > after) return instants[i];
    from = *wall + seconds{1};
  }
  return std::nullopt;
}

}  // namespace

std::optional<Timestamp> Schedule::next_after(Timestamp after, Zone zone) const {
  const sys_seconds start = floor<seconds>(after);
  std::optional<sys_seconds> next = first_instant_after(fields_, to_wall(start, zone) + seconds{1}, after, zone);
  // Once the clock is set back it shows again the wall times it showed just before; those
  // that come after the change are searched from the wall time it shows then.
  if (const auto setback = next_setback(start, zone); setback && (!next || *next >= *setback))
    next = first_instant_after(fields_, to_wall(*setback, zone), after, zone);
  if (!next) return std::nullopt;
  return Timestamp{*next};
}

}  // namespace tavrin::cron
