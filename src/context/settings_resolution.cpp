/*
 * Resolves a context's runtime settings from Python keyword arguments, environment texts and the
 * defaults Settings starts with. Most settings go through SettingSources::resolve with a rule type
 * (BoolRule, CountRule or DurationRule) that accepts a value or logs its own warning. A refused
 * keyword falls through to TAVRIN_ plus the upper-cased key, and a refused environment text falls
 * back to the default. Some settings leave that order: worker_polling_interval and
 * table_name_prefix ignore the environment once the keyword is present.
 * experimental_queue_concurrency is read from keywords only. force_override_queue reads the
 * environment first and lets a keyword replace it. Last, the silence_polling result is published
 * to logging::SILENCE_POLLING.
 */
#include "context/settings_resolution.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "context/duration_setting.hpp"
#include "utils/env_text.hpp"
#include "context/kwarg_int.hpp"
#include "context/number_text.hpp"
#include "context/queue_name.hpp"
#include "logging/log.hpp"

namespace tavrin::context {
namespace {

std::string env_name(std::string_view key) {
  std::string name = "TAVRIN_";
  // Only ASCII lower-case letters change: "worker_threads" becomes "TAVRIN_WORKER_THREADS".
  for (char c : key) name.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  return name;
}

// Each rule reads one kind of value from a keyword and from an environment
// text, and emits its own warning when it refuses one.
struct BoolRule {
  static std::optional<bool> keyword(std::string_view key, const KwargValue& value) {
    if (value.is_bool) return value.bool_value;
    TAVRIN_LOG_WARN("tavrin::context", "Config '{}': expected bool, got {}", key, value.type_repr);
    return std::nullopt;
  }
  static std::optional<bool> env(std::string_view, std::string_view name, std::string_view text) {
    // The comparison ignores ASCII case but not blanks, so " true" is refused with a warning.
    std::string lower(text);
    for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower == "true" || lower == "1" || lower == "yes") return true;
    if (lower == "false" || lower == "0" || lower == "no") return false;
    TAVRIN_LOG_WARN("tavrin::context", "Env '{}': expected bool (true/1/yes or false/0/no), got '{}'", name, text);
    return std::nullopt;
  }
};

struct CountRule {
  static std::optional<std::uint64_t> keyword(std::string_view key, const KwargValue& value) {
    if (const auto count = kwarg_as_u64(value)) return count;
    TAVRIN_LOG_WARN("tavrin::context", "Config '{}': expected u64, got {}", key, value.type_repr);
    return std::nullopt;
  }
  static std::optional<std::uint64_t> env(std::string_view, std::string_view name, std::string_view text) {
    // parse_u64_text takes "+500" but refuses " 500" or "5e2".
    if (const auto count = parse_u64_text(text)) return count;
    TAVRIN_LOG_WARN("tavrin::context", "Env '{}': failed to parse '{}' as u64", name, text);
    return std::nullopt;
  }
};

struct DurationRule {
  static std::optional<Duration> keyword(std::string_view key, const KwargValue& value) {
    DurationReading reading = read_duration_keyword(key, value);
    // The warning is logged whether or not a value comes back with it.
    if (!reading.warning.empty()) TAVRIN_LOG_WARN("tavrin::context", "Config '{}': {}", key, reading.warning);
    return reading.value;
  }
  static std::optional<Duration> env(std::string_view key, std::string_view name, std::string_view text) {
    DurationReading reading = read_duration_env(key, text);
    if (!reading.warning.empty()) TAVRIN_LOG_WARN("tavrin::context", "Env '{}': {}", name, reading.warning);
    return reading.value;
  }
};

class SettingSources {
 public:
  SettingSources(const Kwargs& kwargs, const logging::EnvLookup& env) : kwargs_(kwargs), env_(env) {}

  const KwargValue* keyword(std::string_view key) const {
    const auto it = kwargs_.find(key);
    return it == kwargs_.end() ? nullptr : &it->second;
  }

  // Reads through the EnvLookup given to resolve_settings, not necessarily the process
  // environment.
  std::optional<std::string> env(const std::string& name) const { return utils::env_text(env_, name.c_str()); }

  // The ordinary precedence: an accepted keyword, else an accepted environment text, else `fallback`.
  template <class Rule, class T>
  T resolve(std::string_view key, T fallback) const {
    // A keyword that is present but refused has already logged its warning and still lets the
    // environment text decide.
    if (const KwargValue* value = keyword(key))
      if (auto accepted = Rule::keyword(key, *value)) return *accepted;
    const std::string name = env_name(key);
    if (const auto text = env(name))
      if (auto accepted = Rule::env(key, name, *text)) return *accepted;
    return fallback;
  }

 private:
  // Both are held by reference, so a SettingSources must not outlive the kwargs and lookup it was
  // built from.
  const Kwargs& kwargs_;
  const logging::EnvLookup& env_;
};

Duration worker_polling_interval(const SettingSources& sources, Duration fallback) {
  // A keyword that is present shuts the environment out, even when it is refused.
  constexpr std::string_view key = "worker_polling_interval";
  // If the keyword is present, a refused value gives the default 100 ms even when
  // TAVRIN_WORKER_POLLING_INTERVAL is set.
  if (const KwargValue* value = sources.keyword(key)) return DurationRule::keyword(key, *value).value_or(fallback);
  // Reached only without the keyword, so resolve goes straight to the environment text.
  return sources.resolve<DurationRule>(key, fallback);
}

std::optional<std::uint64_t> max_rss_bytes(std::uint64_t mebibytes) {
  // Zero, the fallback passed in when nothing is set, means no limit.
  if (mebibytes == 0) return std::nullopt;
  // 2^44 MiB shifted by 20 would need 2^64, so anything from there up saturates to the u64
  // maximum; 512 gives 536870912.
  if (mebibytes >= (std::uint64_t{1} << 44)) return std::numeric_limits<std::uint64_t>::max();
  return mebibytes << 20;
}

std::uint64_t recycle_confirmations(const SettingSources& sources, std::uint64_t fallback) {
  const std::uint64_t confirmations = sources.resolve<CountRule>("worker_memory_recycle_confirmations", fallback);
  // A zero from either source is raised to 1 with a warning, since the default already covers an
  // absent value.
  if (confirmations != 0) return confirmations;
  TAVRIN_LOG_WARN("tavrin::context", "worker_memory_recycle_confirmations=0 ignored; using 1");
  return 1;
}

bool is_limit_map(const KwargValue& value) {
  // One non-integer or out-of-range value rejects the whole map, not only its own entry.
  if (!value.is_dict || !value.dict_keys_all_str) return false;
  for (const auto& [name, limit] : value.dict_items) {
    const auto number = kwarg_as_i64(limit);
    if (!number || *number < std::numeric_limits<std::int32_t>::min() ||
        *number > std::numeric_limits<std::int32_t>::max())
      return false;
  }
  return true;
}

std::map<std::string, std::int32_t> queue_concurrency(const KwargValue* value) {
  std::map<std::string, std::int32_t> limits;
  if (!value) return limits;
  if (!is_limit_map(*value)) {
    TAVRIN_LOG_WARN("tavrin::context", "Config 'experimental_queue_concurrency': expected dict[str, int], got {}",
                    value->type_repr);
    return limits;
  }
  for (const auto& [raw_name, raw_limit] : value->dict_items) {
    const std::string_view name = trim_whitespace(raw_name);
    // is_limit_map has already shown that every value reads as an integer within i32 range, so the
    // cast keeps the value.
    const auto limit = static_cast<std::int32_t>(*kwarg_as_i64(raw_limit));
    // Names are trimmed first: {" q ": 2} stores "q" -> 2, and two names equal after trimming
    // leave the later one in dict_items order.
    if (name.empty()) {
      TAVRIN_LOG_WARN("tavrin::context", "experimental_queue_concurrency: skipping empty queue name");
    } else if (limit < 1) {
      TAVRIN_LOG_WARN("tavrin::context",
                      "experimental_queue_concurrency['{}']={} ignored (limit must be > 0; use no entry to mean "
                      "unlimited)",
                      name, limit);
    } else {
      limits[std::string(name)] = limit;
    }
  }
  return limits;
}

// `source` names where the text came from in the warning.
std::optional<std::string> sanitized_override(std::string_view source, std::string_view trimmed) {
  // A blank text gives no override at all rather than a name.
  if (trimmed.empty()) return std::nullopt;
  std::string sanitized = sanitize_queue_name(trimmed);
  // The warning appears only when sanitizing changed something, for example "a/b" becoming "a-b".
  if (sanitized != trimmed) {
    TAVRIN_LOG_WARN("tavrin::context", "{}='{}' sanitized to '{}' (URL-hostile characters replaced with '-')", source,
                    trimmed, sanitized);
  }
  return sanitized;
}

std::optional<std::string> override_from_env(const SettingSources& sources) {
  constexpr std::string_view name = "TAVRIN_FORCE_OVERRIDE_QUEUE";
  const auto text = sources.env(std::string(name));
  return text ? sanitized_override(name, trim_whitespace(*text)) : std::nullopt;
}

// A keyword string replaces the environment's override, and a blank one clears it. A keyword of
// another type keeps the environment value and logs a warning.
std::optional<std::string> override_from_keyword(const SettingSources& sources, std::optional<std::string> current) {
  constexpr std::string_view key = "force_override_queue";
  const KwargValue* value = sources.keyword(key);
  if (!value) return current;
  if (!value->str_value) {
    TAVRIN_LOG_WARN("tavrin::context", "Config 'force_override_queue': expected String, got {}", value->type_repr);
    return current;
  }
  return sanitized_override(key, trim_whitespace(*value->str_value));
}

query_builder::TableConfig table_config(const SettingSources& sources) {
  // A keyword that is present decides alone, whatever it holds.
  if (const KwargValue* value = sources.keyword("table_name_prefix")) {
    if (!value->str_value) {
      TAVRIN_LOG_WARN("tavrin::context", "Config 'table_name_prefix': expected String, got {}", value->type_repr);
      return query_builder::TableConfig();
    }
    // An empty prefix string gives the default TableConfig, the same as no prefix.
    return value->str_value->empty() ? query_builder::TableConfig() : query_builder::TableConfig::with_prefix(*value->str_value);
  }
  const auto prefix = sources.env("TAVRIN_TABLE_NAME_PREFIX");
  return prefix && !prefix->empty() ? query_builder::TableConfig::with_prefix(*prefix) : query_builder::TableConfig();
}

}  // namespace

// The same resolution with the process environment as the source of environment texts.
ResolvedSettings resolve_settings(const Kwargs& kwargs) { return resolve_settings(kwargs, logging::process_env()); }

ResolvedSettings resolve_settings(const Kwargs& kwargs, const logging::EnvLookup& env) {
  const SettingSources sources(kwargs, env);
  ResolvedSettings resolved;
  // The app name comes only from the environment, never from a keyword.
  resolved.app_name = sources.env("TAVRIN_NAME").value_or("tavrin");
  // Read here, before the others, and passed to override_from_keyword, which may replace it.
  const std::optional<std::string> env_override = override_from_env(sources);

  // Each setting falls back to the default that Settings starts with.
  Settings& s = resolved.settings;
  s.use_skip_locked = sources.resolve<BoolRule>("use_skip_locked", s.use_skip_locked);
  s.use_listen_notify = sources.resolve<BoolRule>("use_listen_notify", s.use_listen_notify);
  s.notify_throttle_interval = sources.resolve<DurationRule>("notify_throttle_interval", s.notify_throttle_interval);
  s.process_heartbeat_interval =
      sources.resolve<DurationRule>("process_heartbeat_interval", s.process_heartbeat_interval);
  s.process_alive_threshold = sources.resolve<DurationRule>("process_alive_threshold", s.process_alive_threshold);
  s.shutdown_timeout = sources.resolve<DurationRule>("shutdown_timeout", s.shutdown_timeout);
  s.silence_polling = sources.resolve<BoolRule>("silence_polling", s.silence_polling);
  s.quiet_then_exit = sources.resolve<BoolRule>("quiet_then_exit", s.quiet_then_exit);
  s.experimental_global_priority =
      sources.resolve<BoolRule>("experimental_global_priority", s.experimental_global_priority);
  s.preserve_finished_jobs = sources.resolve<BoolRule>("preserve_finished_jobs", s.preserve_finished_jobs);
  s.clear_finished_jobs_after = sources.resolve<DurationRule>("clear_finished_jobs_after", s.clear_finished_jobs_after);
  s.cleanup_batch_size = sources.resolve<CountRule>("cleanup_batch_size", s.cleanup_batch_size);
  s.cleanup_interval = sources.resolve<DurationRule>("cleanup_interval", s.cleanup_interval);
  s.default_concurrency_control_period =
      sources.resolve<DurationRule>("default_concurrency_control_period", s.default_concurrency_control_period);
  s.dispatcher_polling_interval =
      sources.resolve<DurationRule>("dispatcher_polling_interval", s.dispatcher_polling_interval);
  s.dispatcher_batch_size = sources.resolve<CountRule>("dispatcher_batch_size", s.dispatcher_batch_size);
  s.dispatcher_concurrency_maintenance_interval = sources.resolve<DurationRule>(
      "dispatcher_concurrency_maintenance_interval", s.dispatcher_concurrency_maintenance_interval);
  s.control_plane_sse_interval =
      sources.resolve<DurationRule>("control_plane_sse_interval", s.control_plane_sse_interval);
  s.control_plane_db_connections =
      sources.resolve<CountRule>("control_plane_db_connections", s.control_plane_db_connections);
  s.worker_polling_interval = worker_polling_interval(sources, s.worker_polling_interval);
  s.worker_threads = sources.resolve<CountRule>("worker_threads", s.worker_threads);
  // The fallback is 0, which max_rss_bytes maps to no limit, rather than the Settings default.
  s.worker_max_rss_bytes = max_rss_bytes(sources.resolve<CountRule>("worker_max_rss_mb", std::uint64_t{0}));
  s.worker_memory_check_interval =
      sources.resolve<DurationRule>("worker_memory_check_interval", s.worker_memory_check_interval);
  s.worker_memory_graceful_timeout =
      sources.resolve<DurationRule>("worker_memory_graceful_timeout", s.worker_memory_graceful_timeout);
  s.worker_memory_recycle_confirmations = recycle_confirmations(sources, s.worker_memory_recycle_confirmations);
  // Keyword only: no environment text is consulted for this map.
  s.experimental_queue_concurrency = queue_concurrency(sources.keyword("experimental_queue_concurrency"));
  s.force_override_queue = override_from_keyword(sources, env_override);
  resolved.table_config = table_config(sources);

  // Stored after every other setting is resolved, so the global flag reflects the final value.
  logging::SILENCE_POLLING.store(s.silence_polling, std::memory_order_relaxed);
  return resolved;
}

}  // namespace tavrin::context
