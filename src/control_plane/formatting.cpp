// Stored times as the dashboard shows them, and raw SQL on one line.

#include "control_plane/control_plane.hpp"
#include "control_plane/utils.hpp"
#include "db/error.hpp"
#include "db/row.hpp"

namespace tavrin::control_plane {

std::string ControlPlane::format_naive_datetime(db::Timestamp time) {
  // Not fmt's chrono format: it writes a system-clock time in the host's zone.
  std::string text = db::format_timestamp(time);
  text.resize(text.size() - std::string_view(".000000").size());
  return text;
}

std::string ControlPlane::format_datetime(const db::Row& row, std::string_view column) {
  try {
    return format_naive_datetime(row.get_timestamp(column));
  } catch (const db::DbError&) {
    return "Unknown time";
  }
}

std::optional<std::string> ControlPlane::format_optional_datetime(const std::optional<db::Timestamp>& time) {
  if (!time) return std::nullopt;
  return format_naive_datetime(*time);
}

std::string utils::clean_sql(std::string_view sql) {
  constexpr std::string_view kBlank = " \t\r\n\f\v";
  std::string out;
  bool first = true;
  while (!sql.empty()) {
    const auto end = sql.find('\n');
    std::string_view line = sql.substr(0, end);
    sql = end == std::string_view::npos ? std::string_view() : sql.substr(end + 1);
    const auto from = line.find_first_not_of(kBlank);
    line = from == std::string_view::npos ? std::string_view() : line.substr(from, line.find_last_not_of(kBlank) - from + 1);
    if (!first) out.push_back(' ');
    out.append(line);
    first = false;
  }
  return out;
}

}  // namespace tavrin::control_plane
