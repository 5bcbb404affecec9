/*
 * Reads recurring-schedule entries from YAML, turns their schedule texts into cron schedules and
 * renders entries as debug text. A schedule text first goes to the English phrase converter. If
 * the converter gives more than six fields, its result is cut to six by without_year; otherwise
 * the text as written goes to the cron parser. A cron ParseError is turned into
 * TavrinError::invalid_cron. parse_schedule and ScheduledEntry::as_cron share this path, and
 * as_cron also logs the conversion. The AppendDebug visitor renders YAML argument values
 * recursively for debug_string.
 */
#include "context/scheduled_entry.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>
#include <sstream>
#include <utility>

#include <fmt/format.h>

#include "utils/float_text.hpp"
#include "config/yaml_error.hpp"
#include "config/yaml_read.hpp"
#include "cron/phrase.hpp"
#include "entities/debug_value.hpp"
#include "error/debug_text.hpp"
#include "error/error.hpp"
#include "logging/log.hpp"

namespace tavrin::context {

namespace {

// A converted phrase has seven fields; the parser takes at most six.
constexpr std::size_t kCronFields = 6;

// The first six fields of a converter result joined by single spaces, or
// empty when it has no more than six.
std::optional<std::string> without_year(const std::string& cron_text) {
  std::istringstream words(cron_text);
  std::vector<std::string> fields;
  // Splits on any run of white space, so repeated blanks in the converter result do not produce
  // empty fields.
  for (std::string field; words >> field;) fields.push_back(field);
  if (fields.size() <= kCronFields) return std::nullopt;
  // For example "0 0 12 * * * *" becomes "0 0 12 * * *".
  return fmt::format("{}", fmt::join(fields.begin(), fields.begin() + kCronFields, " "));
}

std::int32_t read_i32(const config::YamlValue& value, std::string_view path) {
  constexpr auto min = std::numeric_limits<std::int32_t>::min();
  constexpr auto max = std::numeric_limits<std::int32_t>::max();
  // A signed integer from the YAML reader is checked here only against the i32 minimum.
  if (const auto* number = std::get_if<std::int64_t>(&value.data); number && *number >= min) {
    return static_cast<std::int32_t>(*number);
  }
  if (const auto* number = std::get_if<std::uint64_t>(&value.data); number && *number <= std::uint64_t{max}) {
    return static_cast<std::int32_t>(*number);
  }
  // An integer outside i32, such as 3000000000, fails as an invalid value; any non-integer fails
  // as the wrong type.
  if (std::holds_alternative<std::int64_t>(value.data) || std::holds_alternative<std::uint64_t>(value.data)) {
    config::fail_invalid_value(path, value, "i32");
  }
  config::fail_invalid_type(path, value, "i32");
}

// Keeps each args item as the YAML value it is, for read_list.
config::YamlValue read_any(const config::YamlValue& value, std::string_view) { return value; }

void append_debug(std::string& out, const config::YamlValue& value);

// A visitor that writes one YAML value as "Null", "Bool(true)", "Number(3)", "String(...)",
// "Sequence [...]" or "Mapping {k: v}", recursing through append_debug so that nested tags are
// kept.
struct AppendDebug {
  std::string& out;
  void operator()(config::YamlValue::Null) const { out += "Null"; }
  void operator()(bool flag) const { fmt::format_to(std::back_inserter(out), "Bool({})", flag); }
  void operator()(std::int64_t number) const { fmt::format_to(std::back_inserter(out), "Number({})", number); }
  void operator()(std::uint64_t number) const { fmt::format_to(std::back_inserter(out), "Number({})", number); }
  void operator()(double number) const {
    fmt::format_to(std::back_inserter(out), "Number({})", utils::float_debug_text(number));
  }
  void operator()(const std::string& text) const { out += "String(" + debug_quoted(text) + ")"; }
  void operator()(const config::YamlValue::Sequence& items) const {
    out += "Sequence ";
    append_list(items);
  }
  void operator()(const config::YamlValue::Mapping& entries) const {
    out += "Mapping {";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      out += i == 0 ? "" : ", ";
      append_debug(out, entries[i].key);
      out += ": ";
      append_debug(out, entries[i].value);
    }
    out += '}';
  }
  void append_list(const std::vector<config::YamlValue>& items) const {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
      out += i == 0 ? "" : ", ";
      append_debug(out, items[i]);
    }
    out += ']';
  }
};

void append_debug(std::string& out, const config::YamlValue& value) {
  // A tagged value wraps the untagged rendering, and the tag is written without quotes.
  if (!value.tag.empty()) {
    out += "TaggedValue { tag: " + value.tag + ", value: ";
    std::visit(AppendDebug{out}, value.data);
    out += " }";
    return;
  }
  std::visit(AppendDebug{out}, value.data);
}

// Renders an optional field into a fresh string, for log lines and debug_string.
std::string optional_debug(const auto& value) {
  std::string out;
  entities::append_debug(out, value);
  return out;
}

// The cron text of a schedule: a phrase the converter knows as its
// expression without the year field, any other text as written.
std::string cron_text(std::string_view schedule, const std::optional<cron::PhraseCron>& converted) {
  if (converted) {
    // A converted phrase with six fields or fewer falls through, and the original schedule text is
    // parsed instead.
    if (std::optional<std::string> cut = without_year(converted->expression)) return *std::move(cut);
  }
  return std::string(schedule);
}

cron::Schedule parse_cron_text(const std::string& expression) {
  try {
    return cron::Schedule::parse(expression);
  } catch (const cron::ParseError& error) {
    // Only the parser's message is kept in the TavrinError.
    throw TavrinError::invalid_cron(error.what());
  }
}

}  // namespace

cron::Schedule parse_schedule(std::string_view schedule) {
  // The same conversion as as_cron, without the DEBUG and WARN lines.
  return parse_cron_text(cron_text(schedule, cron::phrase_to_cron(schedule)));
}

cron::Schedule ScheduledEntry::as_cron() const {
  const std::optional<cron::PhraseCron> converted = cron::phrase_to_cron(schedule);
  const std::string expression = cron_text(schedule, converted);
  if (converted) {
    // The DEBUG line appears only when conversion changed the text.
    if (expression != schedule)
      TAVRIN_LOG_DEBUG("tavrin::context", "Job({}): {} -> {}", optional_debug(key), schedule, expression);
    // When the converter reports uneven steps, its description is logged as a warning, but parsing
    // still goes ahead.
    if (converted->uneven_steps) {
      TAVRIN_LOG_WARN("tavrin::context", "Job({}): {} runs {}", optional_debug(key), schedule,
                      *converted->uneven_steps);
    }
  }
  return parse_cron_text(expression);
}

ScheduledEntry read_scheduled_entry(const config::YamlValue& value, std::string_view path) {
  std::optional<std::string> class_name;
  std::optional<std::string> schedule;
  ScheduledEntry entry;
  constexpr std::array<std::string_view, 6> kFields = {"class", "schedule", "args", "key", "queue", "priority"};
  // Flags in the same order as kFields, so a name's index in kFields marks it as seen.
  std::array<bool, kFields.size()> seen{};
  config::read_fields(value, path, "ScheduledEntry",
                      [&](const std::string& name, const config::YamlValue& field, const std::string& at) {
                        const auto* known = std::find(kFields.begin(), kFields.end(), name);
                        // Keys outside the six are skipped without any message.
                        if (known == kFields.end()) return;
                        // std::exchange returns the previous flag, so a second "queue" key, for
                        // example, fails at that key's mark.
                        if (std::exchange(seen[known - kFields.begin()], true)) {
                          config::fail_at(path, field.mark, fmt::format("duplicate field `{}`", name));
                        }
                        if (name == "class") {
                          class_name = config::read_string(field, at);
                        } else if (name == "schedule") {
                          schedule = config::read_string(field, at);
                        } else if (name == "args") {
                          // An explicit null leaves args absent, the same as no key; an empty list
                          // gives present-but-empty args.
                          if (!field.is_null()) entry.args = config::read_list(field, at, read_any);
                        } else if (name == "key") {
                          entry.key = config::read_optional(field, at, config::read_string);
                        } else if (name == "queue") {
                          entry.queue = config::read_optional(field, at, config::read_string);
                        } else {
                          // Only "priority" reaches this branch, since the other five names
                          // matched above.
                          entry.priority = config::read_optional(field, at, read_i32);
                        }
                      });
  // Required fields are checked after every key has been read, "class" before "schedule".
  if (!class_name) config::fail_missing_field(value, path, "class");
  if (!schedule) config::fail_missing_field(value, path, "schedule");
  entry.class_name = *std::move(class_name);
  entry.schedule = *std::move(schedule);
  return entry;
}

std::string debug_string(const ScheduledEntry& entry) {
  std::string out = "ScheduledEntry { class: ";
  entities::append_debug(out, entry.class_name);
  out += ", schedule: ";
  entities::append_debug(out, entry.schedule);
  out += ", args: ";
  // Present args show as Some([...]) and absent args as None, so an empty list and no args print
  // differently.
  if (entry.args) {
    out += "Some(";
    AppendDebug{out}.append_list(*entry.args);
    out += ')';
  } else {
    out += "None";
  }
  out += ", key: " + optional_debug(entry.key);
  out += ", queue: " + optional_debug(entry.queue);
  out += ", priority: " + optional_debug(entry.priority);
  out += " }";
  return out;
}

}  // namespace tavrin::context
