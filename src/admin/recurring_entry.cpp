/*
 * Turns a recurring task's row into the scheduled entry that the enqueue takes. The task's stored
 * argument text is parsed as JSON, and each element of the array is converted into a YAML value by
 * recursion.
 */
#include "admin/recurring_entry.hpp"

namespace tavrin::admin {

config::YamlValue yaml_from_json(const nlohmann::json& value) {
  config::YamlValue out;
  switch (value.type()) {
    case nlohmann::json::value_t::boolean: out.data = value.get<bool>(); break;
    case nlohmann::json::value_t::number_integer: {
      const auto n = value.get<std::int64_t>();
      // A non-negative signed integer is stored as unsigned, so 5 read as a signed JSON integer
      // and 5 read as an unsigned one become the same YAML value; only negatives keep int64.
      if (n < 0)
        out.data = n;
      else
        out.data = static_cast<std::uint64_t>(n);
      break;
    }
    case nlohmann::json::value_t::number_unsigned: out.data = value.get<std::uint64_t>(); break;
    case nlohmann::json::value_t::number_float: out.data = value.get<double>(); break;
    case nlohmann::json::value_t::string: out.data = value.get<std::string>(); break;
    case nlohmann::json::value_t::array: {
      config::YamlValue::Sequence items;
      for (const auto& item : value) items.push_back(yaml_from_json(item));
      out.data = std::move(items);
      break;
    }
    case nlohmann::json::value_t::object: {
      config::YamlValue::Mapping entries;
      for (const auto& [name, item] : value.items())
        entries.push_back({config::YamlValue{name}, yaml_from_json(item)});
      out.data = std::move(entries);
      break;
    }
    default: break;  // null, and what JSON text never holds
  }
  return out;
}

context::ScheduledEntry recurring_entry(const std::string& key, const query_builder::admin_recurring::Task& task) {
  context::ScheduledEntry entry;
  entry.class_name = task.class_name.value_or("");
  entry.key = key;
  entry.queue = task.queue_name;
  entry.priority = task.priority;
  if (task.arguments) {
    // Parsing without exceptions: malformed text gives a discarded value rather than a throw, so
    // the task still runs with args unset, as it does for JSON that is not an array.
    const auto parsed = nlohmann::json::parse(*task.arguments, nullptr, false);
    if (parsed.is_array()) {
      // Set even for an empty array, so "[]" gives an empty argument list while missing or
      // non-array arguments leave args as none.
      entry.args.emplace();
      for (const auto& item : parsed) entry.args->push_back(yaml_from_json(item));
    }
  }
  return entry;
}

}  // namespace tavrin::admin
