/*
 * Tests resolve_settings, which builds ResolvedSettings from keyword arguments (Python-like values
 * made by the py_ helpers) and an environment map. It logs one WARN under tavrin::context for each
 * value it refuses. The cases pin down, setting by setting, which source wins, which default
 * applies, and when a refused keyword falls back to the environment or shuts it out. Most tests
 * feed Case rows through run_cases, which resolves each row under a fresh EventCapture and
 * compares one observed field and the warning list. The fixture restores the process-wide
 * SILENCE_POLLING switch that each resolution writes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "context/duration_setting.hpp"
#include "context/settings_resolution.hpp"
#include "logging/silence_polling.hpp"
#include "settings_test_support.hpp"

namespace tavrin::context {
namespace {

using namespace test;

std::string show(bool b) { return b ? "true" : "false"; }
std::string show(std::uint64_t n) { return std::to_string(n); }
// Each setting type is rendered as text so that every observer can return a string and failures
// print readably. Durations show seconds and nanoseconds apart, so 2.5 s is 2s+500000000ns.
std::string show(Duration d) { return fmt::format("{}s+{}ns", d.secs, d.nanos); }
std::string show(const std::optional<std::uint64_t>& n) { return n ? std::to_string(*n) : "none"; }
std::string show(const std::optional<std::string>& s) { return s ? "'" + *s + "'" : "none"; }
// fmt/ranges prints the map with quoted keys, as in {"a": 2}, which the queue-concurrency rows
// compare against.
std::string show(const std::map<std::string, std::int32_t>& m) { return fmt::format("{}", m); }

// Prefixes each expected message with the level and target that EventCapture records, so the
// tables can list bare messages.
std::vector<std::string> warnings(std::vector<std::string> messages) {
  for (auto& m : messages) m = "WARN tavrin::context: " + m;
  return messages;
}

// Resolution writes the process-wide switch; tests leave it as they found it.
class SettingsResolutionTest : public ::testing::Test {
 protected:
  void TearDown() override { logging::SILENCE_POLLING.store(saved_, std::memory_order_relaxed); }
  // Initialised when the fixture is constructed, before the test body runs any resolution;
  // TearDown writes it back so that later tests see the earlier value.
  bool saved_ = logging::SILENCE_POLLING.load(std::memory_order_relaxed);
};

// expected is compared with observe's output, and warned with the captured events in order; an
// empty warned means no event at all.
struct Case {
  const char* name;
  Kwargs kwargs;
  EnvMap env;
  std::function<std::string(const ResolvedSettings&)> observe;
  std::string expected;
  std::vector<std::string> warned;
};

void run_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // A fresh capture per row keeps one row's warnings out of the next row's comparison.
    EventCapture events;
    const ResolvedSettings resolved = resolve_settings(c.kwargs, env_of(c.env));
    EXPECT_EQ(c.observe(resolved), c.expected) << c.name;
    EXPECT_EQ(events.events(), warnings(c.warned)) << c.name;
  }
}

// Each observer picks one field of the result; a row checks nothing else.
const auto skip_locked = [](const ResolvedSettings& r) { return show(r.settings.use_skip_locked); };
const auto quiet_exit = [](const ResolvedSettings& r) { return show(r.settings.quiet_then_exit); };
const auto threads = [](const ResolvedSettings& r) { return show(r.settings.worker_threads); };
const auto cleanup_batch = [](const ResolvedSettings& r) { return show(r.settings.cleanup_batch_size); };
const auto dashboard_connections = [](const ResolvedSettings& r) {
  return show(r.settings.control_plane_db_connections);
};
const auto shutdown = [](const ResolvedSettings& r) { return show(r.settings.shutdown_timeout); };
const auto worker_polling = [](const ResolvedSettings& r) { return show(r.settings.worker_polling_interval); };
const auto max_rss = [](const ResolvedSettings& r) { return show(r.settings.worker_max_rss_bytes); };
const auto confirmations = [](const ResolvedSettings& r) {
  return show(r.settings.worker_memory_recycle_confirmations);
};
const auto queue_limits = [](const ResolvedSettings& r) { return show(r.settings.experimental_queue_concurrency); };
const auto forced_queue = [](const ResolvedSettings& r) { return show(r.settings.force_override_queue); };
const auto jobs_table = [](const ResolvedSettings& r) { return r.table_config.jobs; };
const auto app_name = [](const ResolvedSettings& r) { return "'" + r.app_name + "'"; };

// A keyword that is not a bool is refused and the environment then decides, while None falls to
// the default of true. Environment values match true/1/yes or false/0/no in any letter case but
// are not trimmed, so ' true' is refused. A value that is not UTF-8 counts as unset without a
// warning, and keys in another letter case are ignored silently.
TEST_F(SettingsResolutionTest, Booleans) {
  run_cases({
      {"keyword", {{"use_skip_locked", py_bool(false)}}, {{"TAVRIN_USE_SKIP_LOCKED", "true"}}, skip_locked, "false",
       {}},
      {"int keyword falls back to env", {{"use_skip_locked", py_int(1)}}, {{"TAVRIN_USE_SKIP_LOCKED", "no"}},
       skip_locked, "false", {"Config 'use_skip_locked': expected bool, got <class 'int'>"}},
      {"None keyword falls back to default", {{"use_skip_locked", py_none()}}, {}, skip_locked, "true",
       {"Config 'use_skip_locked': expected bool, got <class 'NoneType'>"}},
      {"env in any case", {}, {{"TAVRIN_QUIET_THEN_EXIT", "Yes"}}, quiet_exit, "true", {}},
      {"env 1", {}, {{"TAVRIN_QUIET_THEN_EXIT", "1"}}, quiet_exit, "true", {}},
      {"env FALSE", {}, {{"TAVRIN_USE_SKIP_LOCKED", "FALSE"}}, skip_locked, "false", {}},
      {"env on", {}, {{"TAVRIN_USE_SKIP_LOCKED", "on"}}, skip_locked, "true",
       {"Env 'TAVRIN_USE_SKIP_LOCKED': expected bool (true/1/yes or false/0/no), got 'on'"}},
      {"env with a blank", {}, {{"TAVRIN_QUIET_THEN_EXIT", " true"}}, quiet_exit, "false",
       {"Env 'TAVRIN_QUIET_THEN_EXIT': expected bool (true/1/yes or false/0/no), got ' true'"}},
      {"env not UTF-8 is unset", {}, {{"TAVRIN_QUIET_THEN_EXIT", "\xff"}}, quiet_exit, "false", {}},
      {"keys are case-sensitive", {{"USE_SKIP_LOCKED", py_bool(false)}}, {}, skip_locked, "true", {}},
  });
}

// A Python bool passes as the int 1. A negative int, one past the u64 maximum, or a float (even a
// whole one) is refused, and the environment or the default of 3 or 500 applies. From the
// environment a leading plus sign parses, but a trailing blank, a minus sign or an empty string do
// not. control_plane_db_connections defaults to 4.
TEST_F(SettingsResolutionTest, Counts) {
  run_cases({
      {"keyword", {{"worker_threads", py_int(8)}}, {{"TAVRIN_WORKER_THREADS", "2"}}, threads, "8", {}},
      {"zero passes", {{"worker_threads", py_int(0)}}, {}, threads, "0", {}},
      {"largest", {{"cleanup_batch_size", py_uint(std::numeric_limits<std::uint64_t>::max())}}, {}, cleanup_batch,
       "18446744073709551615", {}},
      {"bool is an int", {{"cleanup_batch_size", py_bool(true)}}, {}, cleanup_batch, "1", {}},
      {"negative", {{"worker_threads", py_int(-1)}}, {{"TAVRIN_WORKER_THREADS", "5"}}, threads, "5",
       {"Config 'worker_threads': expected u64, got <class 'int'>"}},
      {"too large", {{"worker_threads", py_huge_int(18446744073709551616.0)}}, {}, threads, "3",
       {"Config 'worker_threads': expected u64, got <class 'int'>"}},
      {"float", {{"cleanup_batch_size", py_float(2.0)}}, {}, cleanup_batch, "500",
       {"Config 'cleanup_batch_size': expected u64, got <class 'float'>"}},
      {"env plus sign", {}, {{"TAVRIN_WORKER_THREADS", "+4"}}, threads, "4", {}},
      {"env trailing blank", {}, {{"TAVRIN_WORKER_THREADS", "4 "}}, threads, "3",
       {"Env 'TAVRIN_WORKER_THREADS': failed to parse '4 ' as u64"}},
      {"env negative", {}, {{"TAVRIN_WORKER_THREADS", "-4"}}, threads, "3",
       {"Env 'TAVRIN_WORKER_THREADS': failed to parse '-4' as u64"}},
      {"env empty", {}, {{"TAVRIN_WORKER_THREADS", ""}}, threads, "3",
       {"Env 'TAVRIN_WORKER_THREADS': failed to parse '' as u64"}},
      {"dashboard connections by default", {}, {}, dashboard_connections, "4", {}},
      {"dashboard connections from env", {}, {{"TAVRIN_CONTROL_PLANE_DB_CONNECTIONS", "2"}}, dashboard_connections,
       "2", {}},
      {"dashboard connections keyword", {{"control_plane_db_connections", py_int(8)}},
       {{"TAVRIN_CONTROL_PLANE_DB_CONNECTIONS", "2"}}, dashboard_connections, "8", {}},
  });
}

// Numbers count as seconds and timedeltas are converted exactly, so 90 s and 250000 µs give
// 90s+250000000ns. A negative int is reported in float form as -1.0, while a negative timedelta
// gets the type error rather than the range error. The environment takes decimal or exponent text,
// so 1e-9 is 1 ns, but refuses units, negatives, NaN and -inf; the default is 5 s.
TEST_F(SettingsResolutionTest, Durations) {
  run_cases({
      {"float keyword", {{"shutdown_timeout", py_float(2.5)}}, {}, shutdown, "2s+500000000ns", {}},
      {"int keyword", {{"shutdown_timeout", py_int(7)}}, {}, shutdown, "7s+0ns", {}},
      {"timedelta keyword", {{"shutdown_timeout", py_timedelta(0, 90, 250000)}}, {}, shutdown, "90s+250000000ns",
       {}},
      {"negative int", {{"shutdown_timeout", py_int(-1)}}, {{"TAVRIN_SHUTDOWN_TIMEOUT", "9"}}, shutdown, "9s+0ns",
       {"Config 'shutdown_timeout': seconds must be finite, non-negative, and within Duration range, got -1.0"}},
      {"negative infinity", {{"shutdown_timeout", py_float(-std::numeric_limits<double>::infinity())}}, {}, shutdown,
       "5s+0ns",
       {"Config 'shutdown_timeout': seconds must be finite, non-negative, and within Duration range, got -inf"}},
      {"NaN", {{"shutdown_timeout", py_float(std::nan(""))}}, {}, shutdown, "5s+0ns",
       {"Config 'shutdown_timeout': seconds must be finite, non-negative, and within Duration range, got NaN"}},
      {"negative int past floats", {{"shutdown_timeout", py_huge_int(-1e300)}}, {}, shutdown, "5s+0ns",
       {"Config 'shutdown_timeout': seconds must be finite, non-negative, and within Duration range, got -1e300"}},
      {"negative timedelta", {{"shutdown_timeout", py_timedelta(-1, 86399, 0)}}, {}, shutdown, "5s+0ns",
       {"Config 'shutdown_timeout': expected timedelta or numeric seconds, got <class 'datetime.timedelta'>"}},
      {"str keyword", {{"shutdown_timeout", py_str("5")}}, {{"TAVRIN_SHUTDOWN_TIMEOUT", "1e-9"}}, shutdown,
       "0s+1ns", {"Config 'shutdown_timeout': expected timedelta or numeric seconds, got <class 'str'>"}},
      {"env", {}, {{"TAVRIN_SHUTDOWN_TIMEOUT", "1e-9"}}, shutdown, "0s+1ns", {}},
      {"env unparsable", {}, {{"TAVRIN_SHUTDOWN_TIMEOUT", "5s"}}, shutdown, "5s+0ns",
       {"Env 'TAVRIN_SHUTDOWN_TIMEOUT': failed to parse '5s' as duration"}},
      {"env negative", {}, {{"TAVRIN_SHUTDOWN_TIMEOUT", "-1"}}, shutdown, "5s+0ns",
       {"Env 'TAVRIN_SHUTDOWN_TIMEOUT': failed to parse '-1' as duration"}},
      {"env NaN", {}, {{"TAVRIN_SHUTDOWN_TIMEOUT", "nan"}}, shutdown, "5s+0ns",
       {"Env 'TAVRIN_SHUTDOWN_TIMEOUT': failed to parse 'nan' as duration"}},
      {"env negative infinity", {}, {{"TAVRIN_SHUTDOWN_TIMEOUT", "-inf"}}, shutdown, "5s+0ns",
       {"Env 'TAVRIN_SHUTDOWN_TIMEOUT': failed to parse '-inf' as duration"}},
      {"env infinity misspelt", {}, {{"TAVRIN_SHUTDOWN_TIMEOUT", "infinite"}}, shutdown, "5s+0ns",
       {"Env 'TAVRIN_SHUTDOWN_TIMEOUT': failed to parse 'infinite' as duration"}},
  });
}

// Unlike shutdown_timeout, a refused worker_polling_interval keyword does not fall back to the
// environment: both the string and the negative value leave the 0.1 s default although the
// environment holds 0.5.
TEST_F(SettingsResolutionTest, WorkerPollingIntervalKeywordShutsOutEnvironment) {
  run_cases({
      {"rejected keyword keeps default", {{"worker_polling_interval", py_str("fast")}},
       {{"TAVRIN_WORKER_POLLING_INTERVAL", "0.5"}}, worker_polling, "0s+100000000ns",
       {"Config 'worker_polling_interval': expected timedelta or numeric seconds, got <class 'str'>"}},
      {"negative keyword keeps default", {{"worker_polling_interval", py_float(-2.0)}},
       {{"TAVRIN_WORKER_POLLING_INTERVAL", "0.5"}}, worker_polling, "0s+100000000ns",
       {"Config 'worker_polling_interval': seconds must be finite, non-negative, and within Duration range, got "
        "-2.0"}},
      {"keyword", {{"worker_polling_interval", py_float(0.25)}}, {{"TAVRIN_WORKER_POLLING_INTERVAL", "0.5"}},
       worker_polling, "0s+250000000ns", {}},
      {"env without keyword", {}, {{"TAVRIN_WORKER_POLLING_INTERVAL", "0.5"}}, worker_polling, "0s+500000000ns", {}},
      {"env unparsable", {}, {{"TAVRIN_WORKER_POLLING_INTERVAL", "soon"}}, worker_polling, "0s+100000000ns",
       {"Env 'TAVRIN_WORKER_POLLING_INTERVAL': failed to parse 'soon' as duration"}},
  });
}

TEST_F(SettingsResolutionTest, DurationsTheClockCannotServe) {
  // These rows cover values the nanosecond clock cannot hold. 4e-10 s and 1e-10 s are refused,
  // while 6e-10 s becomes 1 ns. Zero is refused for periods, leaving the environment's 30 s or the
  // 1 s default, but kept for shutdown_timeout.
  const auto heartbeat = [](const ResolvedSettings& r) { return show(r.settings.process_heartbeat_interval); };
  const auto dispatcher_polling = [](const ResolvedSettings& r) {
    return show(r.settings.dispatcher_polling_interval);
  };
  // Values past 2305843009 s are held at that length with a warning, and the environment behind
  // such a keyword is not read. The microsecond row is 26687 days times 86400, which is 2305756800
  // s, plus 86209 s, giving exactly 2305843009 s and then 1 µs more.
  run_cases({
      {"keyword below the resolution", {{"worker_polling_interval", py_float(1e-10)}}, {}, worker_polling,
       "0s+100000000ns",
       {"Config 'worker_polling_interval': 1e-10 s is below the clock's resolution of 1 ns"}},
      {"env below the resolution", {}, {{"TAVRIN_WORKER_POLLING_INTERVAL", "1e-10"}}, worker_polling,
       "0s+100000000ns",
       {"Env 'TAVRIN_WORKER_POLLING_INTERVAL': 1e-10 s is below the clock's resolution of 1 ns"}},
      {"keyword below the resolution, then env", {{"shutdown_timeout", py_float(4e-10)}},
       {{"TAVRIN_SHUTDOWN_TIMEOUT", "2"}}, shutdown, "2s+0ns",
       {"Config 'shutdown_timeout': 4e-10 s is below the clock's resolution of 1 ns"}},
      {"half a nanosecond rounds up", {{"shutdown_timeout", py_float(6e-10)}}, {}, shutdown, "0s+1ns", {}},
      {"zero period", {{"process_heartbeat_interval", py_int(0)}}, {{"TAVRIN_PROCESS_HEARTBEAT_INTERVAL", "30"}},
       heartbeat, "30s+0ns", {"Config 'process_heartbeat_interval': 0 s cannot be a timer's period"}},
      {"zero timedelta period", {{"dispatcher_polling_interval", py_timedelta(0, 0, 0)}}, {}, dispatcher_polling,
       "1s+0ns", {"Config 'dispatcher_polling_interval': 0 s cannot be a timer's period"}},
      {"zero period from env", {}, {{"TAVRIN_WORKER_POLLING_INTERVAL", "0"}}, worker_polling, "0s+100000000ns",
       {"Env 'TAVRIN_WORKER_POLLING_INTERVAL': 0 s cannot be a timer's period"}},
      {"zero where it means at once", {{"shutdown_timeout", py_float(0.0)}}, {}, shutdown, "0s+0ns", {}},
      {"beyond the clock's range is held at its longest", {{"shutdown_timeout", py_float(1e15)}},
       {{"TAVRIN_SHUTDOWN_TIMEOUT", "2"}}, shutdown, "2305843009s+0ns",
       {"Config 'shutdown_timeout': 1000000000000000.0 s is beyond the clock's range of 2305843009 s"}},
      {"env beyond the clock's range is held at its longest", {}, {{"TAVRIN_SHUTDOWN_TIMEOUT", "18446744073709551615"}},
       shutdown, "2305843009s+0ns",
       {"Env 'TAVRIN_SHUTDOWN_TIMEOUT': 1.8446744073709552e19 s is beyond the clock's range of 2305843009 s"}},
      {"a microsecond beyond", {{"shutdown_timeout", py_timedelta(26'687, 86'209, 1)}}, {}, shutdown,
       "2305843009s+0ns",
       {"Config 'shutdown_timeout': 2305843009.000001 s is beyond the clock's range of 2305843009 s"}},
      {"the longest the clock serves", {{"shutdown_timeout", py_int(2305843009)}}, {}, shutdown, "2305843009s+0ns",
       {}},
  });
}

// Applies the range rules to each of the thirteen Duration members through a pointer to member.
// The environment name comes from upper-casing the key after TAVRIN_, so process_alive_threshold
// reads TAVRIN_PROCESS_ALIVE_THRESHOLD.
TEST_F(SettingsResolutionTest, EveryDurationSettingGoesThroughTheOneRule) {
  const std::pair<const char*, Duration Settings::*> durations[] = {
      {"notify_throttle_interval", &Settings::notify_throttle_interval},
      {"process_heartbeat_interval", &Settings::process_heartbeat_interval},
      {"process_alive_threshold", &Settings::process_alive_threshold},
      {"shutdown_timeout", &Settings::shutdown_timeout},
      {"clear_finished_jobs_after", &Settings::clear_finished_jobs_after},
      {"cleanup_interval", &Settings::cleanup_interval},
      {"default_concurrency_control_period", &Settings::default_concurrency_control_period},
      {"dispatcher_polling_interval", &Settings::dispatcher_polling_interval},
      {"dispatcher_concurrency_maintenance_interval", &Settings::dispatcher_concurrency_maintenance_interval},
      {"control_plane_sse_interval", &Settings::control_plane_sse_interval},
      {"worker_polling_interval", &Settings::worker_polling_interval},
      {"worker_memory_check_interval", &Settings::worker_memory_check_interval},
      {"worker_memory_graceful_timeout", &Settings::worker_memory_graceful_timeout},
  };
  const Settings defaults;
  const std::string longest = show(kLongestDuration);
  for (const auto& [key, member] : durations) {
    std::string name = "TAVRIN_";
    // The cast to unsigned char keeps std::toupper defined for every byte value.
    for (const char c : std::string_view(key)) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto config = [&](std::string_view seconds) {
      return fmt::format("WARN tavrin::context: Config '{}': {} s is beyond the clock's range of 2305843009 s", key,
                         seconds);
    };
    const auto env = [&](std::string_view seconds) {
      return fmt::format("WARN tavrin::context: Env '{}': {} s is beyond the clock's range of 2305843009 s", name,
                         seconds);
    };
    // The environment behind a held keyword is not read.
    const EnvMap shut_out = {{name, "2"}};
    // Each row expects exactly one warning, and the below-resolution row keeps the member's own
    // default. Values are shown as doubles, so UINT64_MAX and the integer one above it both print
    // as 1.8446744073709552e19. 1e400 from the environment overflows to inf, and +Infinity is read
    // as infinity and held at the longest.
    const struct {
      Kwargs kwargs;
      EnvMap env;
      std::string expected;
      std::string warning;
    } cases[] = {
        {{{key, py_float(1e-10)}}, {}, show(defaults.*member),
         fmt::format("WARN tavrin::context: Config '{}': 1e-10 s is below the clock's resolution of 1 ns", key)},
        {{{key, py_float(1e12)}}, {}, longest, config("1000000000000.0")},
        {{{key, py_uint(UINT64_MAX)}}, {}, longest, config("1.8446744073709552e19")},
        {{{key, py_huge_int(18446744073709551616.0)}}, shut_out, longest, config("1.8446744073709552e19")},
        {{{key, py_float(1e20)}}, shut_out, longest, config("1e20")},
        {{{key, py_float(1e300)}}, shut_out, longest, config("1e300")},
        {{{key, py_float(std::numeric_limits<double>::infinity())}}, shut_out, longest, config("inf")},
        {{{key, py_int_beyond_floats()}}, shut_out, longest, config("inf")},
        {{}, {{name, "18446744073709551615"}}, longest, env("1.8446744073709552e19")},
        {{}, {{name, "18446744073709551616"}}, longest, env("1.8446744073709552e19")},
        {{}, {{name, "1e20"}}, longest, env("1e20")},
        {{}, {{name, "1e400"}}, longest, env("inf")},
        {{}, {{name, "inf"}}, longest, env("inf")},
        {{}, {{name, "+Infinity"}}, longest, env("inf")},
    };
    for (const auto& c : cases) {
      EventCapture events;
      const ResolvedSettings resolved = resolve_settings(c.kwargs, env_of(c.env));
      // The warning is streamed as the failure note so that a failing row can be told apart from
      // the others.
      EXPECT_EQ(show(resolved.settings.*member), c.expected) << c.warning;
      EXPECT_EQ(events.events(), std::vector<std::string>{c.warning});
    }
  }
}

// worker_max_rss_mb is multiplied by 1048576 to give worker_max_rss_bytes, so 512 gives 536870912.
// (2^44 - 1) MiB is 2^64 - 2^20 = 18446744073708503040 bytes, while 2^44 MiB would be 2^64 and
// saturates at the u64 maximum. Zero means no limit and still shuts out the environment's 64. Zero
// confirmations from either source is raised to 1 with a warning.
TEST_F(SettingsResolutionTest, MemorySettings) {
  run_cases({
      {"no limit by default", {}, {}, max_rss, "none", {}},
      {"mebibytes to bytes", {{"worker_max_rss_mb", py_int(512)}}, {}, max_rss, "536870912", {}},
      {"zero is no limit", {{"worker_max_rss_mb", py_int(0)}}, {{"TAVRIN_WORKER_MAX_RSS_MB", "64"}}, max_rss, "none",
       {}},
      {"env", {}, {{"TAVRIN_WORKER_MAX_RSS_MB", "1"}}, max_rss, "1048576", {}},
      {"largest before saturation", {{"worker_max_rss_mb", py_int((std::int64_t{1} << 44) - 1)}}, {}, max_rss,
       "18446744073708503040", {}},
      {"saturates from 2^44", {{"worker_max_rss_mb", py_int(std::int64_t{1} << 44)}}, {}, max_rss,
       "18446744073709551615", {}},
      {"zero confirmations from keyword", {{"worker_memory_recycle_confirmations", py_int(0)}}, {}, confirmations,
       "1", {"worker_memory_recycle_confirmations=0 ignored; using 1"}},
      {"zero confirmations from env", {}, {{"TAVRIN_WORKER_MEMORY_RECYCLE_CONFIRMATIONS", "0"}}, confirmations, "1",
       {"worker_memory_recycle_confirmations=0 ignored; using 1"}},
      {"confirmations", {{"worker_memory_recycle_confirmations", py_int(5)}}, {}, confirmations, "5", {}},
  });
}

// Entry names are trimmed before checking. An entry with an empty name, or with a limit of zero or
// less, is skipped with its own warning and the rest is kept. A limit past 32 bits, a non-int
// value or a non-str key refuses the whole dict. No environment variable is read for this setting.
TEST_F(SettingsResolutionTest, QueueConcurrency) {
  run_cases({
      {"trimmed names, bad entries skipped",
       {{"experimental_queue_concurrency", py_dict({{" a ", py_int(2)}, {" ", py_int(1)}, {"b", py_int(0)}})}}, {},
       queue_limits, "{\"a\": 2}",
       {"experimental_queue_concurrency: skipping empty queue name",
        "experimental_queue_concurrency['b']=0 ignored (limit must be > 0; use no entry to mean unlimited)"}},
      {"negative limit names the trimmed queue",
       {{"experimental_queue_concurrency", py_dict({{"\tslow\n", py_int(-3)}, {"fast", py_int(4)}})}}, {},
       queue_limits, "{\"fast\": 4}",
       {"experimental_queue_concurrency['slow']=-3 ignored (limit must be > 0; use no entry to mean unlimited)"}},
      {"limit beyond 32 bits rejects the whole dict",
       {{"experimental_queue_concurrency", py_dict({{"a", py_int(2)}, {"b", py_int(std::int64_t{1} << 40)}})}}, {},
       queue_limits, "{}",
       {"Config 'experimental_queue_concurrency': expected dict[str, int], got <class 'dict'>"}},
      {"value not an int", {{"experimental_queue_concurrency", py_dict({{"a", py_str("2")}})}}, {}, queue_limits,
       "{}", {"Config 'experimental_queue_concurrency': expected dict[str, int], got <class 'dict'>"}},
      {"key not a str", {{"experimental_queue_concurrency", py_dict({{"a", py_int(2)}}, false)}}, {}, queue_limits,
       "{}", {"Config 'experimental_queue_concurrency': expected dict[str, int], got <class 'dict'>"}},
      {"not a dict", {{"experimental_queue_concurrency", py_list()}}, {}, queue_limits, "{}",
       {"Config 'experimental_queue_concurrency': expected dict[str, int], got <class 'list'>"}},
      {"no environment variable", {}, {{"TAVRIN_EXPERIMENTAL_QUEUE_CONCURRENCY", "a=2"}}, queue_limits, "{}", {}},
  });
}

// The environment value is read, trimmed and sanitized, and its warning logged, even when a
// keyword then replaces it; that is why each row using env expects the env warning first. An empty
// or blank keyword clears the override, and a non-string keyword keeps the environment's value.
TEST_F(SettingsResolutionTest, ForceOverrideQueue) {
  const EnvMap env{{"TAVRIN_FORCE_OVERRIDE_QUEUE", " my queue/1 "}};
  const std::string env_warning =
      "TAVRIN_FORCE_OVERRIDE_QUEUE='my queue/1' sanitized to 'my-queue-1' (URL-hostile characters replaced with '-')";
  run_cases({
      {"env trimmed and sanitized", {}, env, forced_queue, "'my-queue-1'", {env_warning}},
      {"empty keyword removes it", {{"force_override_queue", py_str("")}}, env, forced_queue, "none", {env_warning}},
      {"blank keyword removes it", {{"force_override_queue", py_str(" \t")}}, env, forced_queue, "none",
       {env_warning}},
      {"non-str keyword keeps env", {{"force_override_queue", py_int(5)}}, env, forced_queue, "'my-queue-1'",
       {env_warning, "Config 'force_override_queue': expected String, got <class 'int'>"}},
      {"keyword replaces env", {{"force_override_queue", py_str(" a b ")}}, env, forced_queue, "'a-b'",
       {env_warning,
        "force_override_queue='a b' sanitized to 'a-b' (URL-hostile characters replaced with '-')"}},
      {"clean keyword, no warning", {{"force_override_queue", py_str("urgent")}}, {}, forced_queue, "'urgent'", {}},
      {"blank env is no override", {}, {{"TAVRIN_FORCE_OVERRIDE_QUEUE", "  "}}, forced_queue, "none", {}},
  });
}

// The prefix is joined to the table name with one underscore, so " app__" keeps its leading blank
// and yields " app_jobs". An empty or non-string keyword keeps the default without reading the
// environment, and an empty environment value also keeps the default.
TEST_F(SettingsResolutionTest, TableNamePrefix) {
  run_cases({
      {"default", {}, {}, jobs_table, "tavrin_jobs", {}},
      {"keyword", {{"table_name_prefix", py_str("app")}}, {}, jobs_table, "app_jobs", {}},
      {"prefix is not trimmed", {{"table_name_prefix", py_str(" app__")}}, {}, jobs_table, " app_jobs", {}},
      {"empty keyword shuts out env", {{"table_name_prefix", py_str("")}}, {{"TAVRIN_TABLE_NAME_PREFIX", "app"}},
       jobs_table, "tavrin_jobs", {}},
      {"non-str keyword shuts out env", {{"table_name_prefix", py_none()}}, {{"TAVRIN_TABLE_NAME_PREFIX", "app"}},
       jobs_table, "tavrin_jobs", {"Config 'table_name_prefix': expected String, got <class 'NoneType'>"}},
      {"env", {}, {{"TAVRIN_TABLE_NAME_PREFIX", "app"}}, jobs_table, "app_jobs", {}},
      {"empty env", {}, {{"TAVRIN_TABLE_NAME_PREFIX", ""}}, jobs_table, "tavrin_jobs", {}},
  });
}

// Unlike the prefix, the name from the environment is taken as is, blanks and all, and an empty
// value gives an empty name; only text that is not UTF-8 leaves the default.
TEST_F(SettingsResolutionTest, ApplicationName) {
  run_cases({
      {"default", {}, {}, app_name, "'tavrin'", {}},
      {"env untrimmed", {}, {{"TAVRIN_NAME", " shop "}}, app_name, "' shop '", {}},
      {"empty env", {}, {{"TAVRIN_NAME", ""}}, app_name, "''", {}},
      {"env not UTF-8", {}, {{"TAVRIN_NAME", "sh\xc3op"}}, app_name, "'tavrin'", {}},
  });
}

// Warnings follow the order in which resolution visits the settings, not the order of the kwargs:
// the environment's override-queue warning comes first and table_name_prefix last.
TEST_F(SettingsResolutionTest, WarningsFollowTheOrderOfTheSettings) {
  const Kwargs kwargs{
      {"table_name_prefix", py_int(1)},
      {"worker_threads", py_str("4")},
      {"use_skip_locked", py_int(1)},
      {"force_override_queue", py_str("b/c")},
  };
  const EnvMap env{{"TAVRIN_FORCE_OVERRIDE_QUEUE", "a b"}, {"TAVRIN_SHUTDOWN_TIMEOUT", "x"}};
  EventCapture events;
  resolve_settings(kwargs, env_of(env));
  EXPECT_EQ(events.events(),
            warnings({
                "TAVRIN_FORCE_OVERRIDE_QUEUE='a b' sanitized to 'a-b' (URL-hostile characters replaced with '-')",
                "Config 'use_skip_locked': expected bool, got <class 'int'>",
                "Env 'TAVRIN_SHUTDOWN_TIMEOUT': failed to parse 'x' as duration",
                "Config 'worker_threads': expected u64, got <class 'str'>",
                "force_override_queue='b/c' sanitized to 'b-c' (URL-hostile characters replaced with '-')",
                "Config 'table_name_prefix': expected String, got <class 'int'>",
            }));
}

// Each call writes the switch, so only the last resolution counts: the default is true, and a
// keyword false or an environment value of 0 clears it.
TEST_F(SettingsResolutionTest, LastResolutionSetsThePollingSwitch) {
  resolve_settings({{"silence_polling", py_bool(false)}}, env_of({}));
  EXPECT_FALSE(logging::SILENCE_POLLING.load());
  resolve_settings({}, env_of({}));
  EXPECT_TRUE(logging::SILENCE_POLLING.load());
  resolve_settings({}, env_of({{"TAVRIN_SILENCE_POLLING", "0"}}));
  EXPECT_FALSE(logging::SILENCE_POLLING.load());
}

}  // namespace
}  // namespace tavrin::context
