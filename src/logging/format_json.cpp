/*
 * Builds each event as an insertion-ordered JSON object, so keys always come out as timestamp,
 * level, message, the event's fields, target, line_number, then spans, and serialises it compactly
 * on one line.
 */
#include <nlohmann/json.hpp>

#include "logging/format.hpp"
#include "logging/format_text.hpp"

namespace tavrin::logging {
namespace {

using Json = nlohmann::ordered_json;

// Fields holding the empty alternative are left out; a name equal to an earlier key replaces that
// key's value and keeps the key's first position.
void add_fields(Json& object, std::span<const Field> fields) {
  for (const auto& field : fields) {
    std::visit(
        [&](const auto& v) {
          if constexpr (!std::is_same_v<std::decay_t<decltype(v)>, std::monostate>) {
            object[std::string(field.name.text())] = v;
          }
        },
        field.value);
  }
}

}  // namespace

std::string format_json(const Record& record) {
  Json line = Json::object();
  line["timestamp"] = detail::rfc3339(record.time);
  line["level"] = level_upper(record.level);
  line["message"] = record.message;
  add_fields(line, record.fields);
  line["target"] = record.target;
  line["line_number"] = record.line;
  if (record.span) {
    Json spans = Json::array();
    for (const SpanNode* span : detail::spans_from_root(record.span)) {
      Json entry = Json::object();
      entry["name"] = span->name;
      add_fields(entry, span->fields);
      spans.push_back(std::move(entry));
    }
    line["spans"] = std::move(spans);
  }
  // Message text is not guaranteed to be UTF-8; replace rather than throw.
  return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tavrin::logging
