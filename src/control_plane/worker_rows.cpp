/*
 * Turns one process row into the processes page's row: it formats the timestamps, compares the
 * heartbeat's age with the threshold to call the process alive or dead, and then reads optional
 * fields from its JSON metadata. Metadata that fails to parse never throws; it only leaves those
 * fields unset.
 */
#include "control_plane/worker_rows.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "control_plane/control_plane.hpp"

namespace tavrin::control_plane {

std::string memory_text(std::uint64_t bytes) {
  if (bytes == 0) return "0 B";
  static constexpr std::array<const char*, 5> kUnits = {"B", "KiB", "MiB", "GiB", "TiB"};
  const double value = static_cast<double>(bytes);
  // The exponent picks the unit, capped at 4 for TiB: 1536 bytes gives exponent 1 and "1.5 KiB",
  // 512 gives exponent 0 and "512.0 B".
  const auto exponent = std::min<int>(4, static_cast<int>(std::floor(std::log(value) / 6.931471805599453)));
  return fmt::format("{:.1f} {}", value / std::pow(1024.0, exponent), kUnits[exponent]);
}

models::WorkerInfo worker_row(const entities::tavrin_processes::Model& process, db::Timestamp now,
                              Duration alive_threshold) {
  models::WorkerInfo info;
  info.id = process.id;
  info.name = process.name;
  info.kind = process.kind;
  info.hostname = process.hostname.value_or("unknown");
  info.pid = process.pid;
  info.created_at = ControlPlane::format_naive_datetime(process.created_at);
  info.last_heartbeat_at = ControlPlane::format_naive_datetime(process.last_heartbeat_at);
  // duration_cast truncates toward zero; a heartbeat later than now gives a negative age, which
  // still counts as alive.
  info.seconds_since_heartbeat =
      std::chrono::duration_cast<std::chrono::seconds>(now - process.last_heartbeat_at).count();
  // An age equal to the threshold is still alive; only the threshold's whole seconds count, its
  // nanos are ignored.
  info.status = info.seconds_since_heartbeat <= static_cast<std::int64_t>(alive_threshold.secs) ? "alive" : "dead";

  if (!process.metadata) return info;
  // With exceptions turned off, text that is not JSON yields a discarded value, which is not an
  // object and so returns the row unchanged.
  const nlohmann::json metadata = nlohmann::json::parse(*process.metadata, nullptr, false);
  if (!metadata.is_object()) return info;
  if (const auto it = metadata.find("quiet"); it != metadata.end() && it->is_boolean()) info.quiet = it->get<bool>();
  if (const auto it = metadata.find("revision"); it != metadata.end() && it->is_string())
    info.revision = it->get<std::string>();
  // Whole numbers only: the parser keeps any fraction or exponent as a float.
  if (const auto it = metadata.find("rss_bytes"); it != metadata.end() && it->is_number_unsigned())
    info.memory = memory_text(it->get<std::uint64_t>());
  return info;
}

}  // namespace tavrin::control_plane
