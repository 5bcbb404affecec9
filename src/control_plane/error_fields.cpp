// A stored failure record ({"exception_class", "message", "backtrace"} as
// JSON text) turned into the texts the job details page shows.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "control_plane/control_plane.hpp"
#include "control_plane/models.hpp"

namespace tavrin::control_plane {
namespace {

// A record that is not an object, or a member that is missing or not a string, all give an empty
// text. rewrite_error then treats each of these as absent.
std::string text_member(const nlohmann::json& record, const char* key) {
  if (!record.is_object()) return {};
  const auto found = record.find(key);
  return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// "Class: message", the message alone, or the text unchanged.
void rewrite_error(std::string& error, const nlohmann::json& record) {
  // For example, {"exception_class":"KeyError","message":"x"} gives "KeyError: x", and a class
  // alone gives "KeyError: ". A message alone stays as the message, and neither leaves the text
  // unchanged.
  const std::string exception_class = text_member(record, "exception_class");
  const std::string message = text_member(record, "message");
  if (!exception_class.empty())
    error = fmt::format("{}: {}", exception_class, message);
  else if (!message.empty())
    error = message;
}

std::optional<nlohmann::json> parse_json(const std::string& text) {
  // With no callback and exceptions off, unparsable text yields a discarded value instead of
  // throwing.
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

void rewrite_backtrace(std::optional<std::string>& backtrace, const nlohmann::json& record) {
  if (!record.is_object()) return;
  const auto found = record.find("backtrace");
  if (found == record.end()) return;
  // A string is taken as it is. An array is joined with newlines after dropping its non-string
  // elements. An array with no strings keeps the earlier backtrace.
  if (found->is_string()) {
    backtrace = found->get<std::string>();
  } else if (found->is_array()) {
    std::vector<std::string> lines;
    for (const auto& line : *found)
      if (line.is_string()) lines.push_back(line.get<std::string>());
    if (!lines.empty()) backtrace = fmt::format("{}", fmt::join(lines, "\n"));
  }
}

}  // namespace

void ControlPlane::parse_error_fields(models::JobDetailsInfo& job) {
  // An absent or empty top-level error returns at once, before the execution-history items are
  // visited.
  if (!job.error || job.error->empty()) return;
  if (const auto record = parse_json(*job.error)) {
    rewrite_error(*job.error, *record);
    rewrite_backtrace(job.backtrace, *record);
  }
  for (auto& item : job.execution_history) {
    if (!item.error || item.error->empty()) continue;
    // History items get only their error text rewritten; the top-level backtrace is the only
    // backtrace replaced.
    if (const auto record = parse_json(*item.error)) rewrite_error(*item.error, *record);
  }
}

std::string ControlPlane::parse_arguments(std::string_view text) {
  const auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return std::string(text);
  try {
    // dump can throw on invalid UTF-8 inside strings; that case returns the original text.
    return parsed.dump(2);  // objects keep their members in name order
  } catch (const nlohmann::json::exception&) {
    return std::string(text);
  }
}

}  // namespace tavrin::control_plane
