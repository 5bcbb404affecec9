/*
 * Builds the eleven physical table names by joining a stem, one underscore and a base name. One
 * table of pointers to members pairs each TableConfig field with its base name, so the
 * constructor, with_prefix() and names() all walk the fields in the same order.
 */
#include "query_builder/table_config.hpp"

#include <utility>

namespace tavrin::query_builder {
namespace {

using NameField = std::string TableConfig::*;

// The order of this table is the order names() returns, so jobs must stay first, as the header
// promises.
constexpr std::array<std::pair<NameField, std::string_view>, 11> kBaseNames{{
    {&TableConfig::jobs, "jobs"},
    {&TableConfig::ready_executions, "ready_executions"},
    {&TableConfig::claimed_executions, "claimed_executions"},
    {&TableConfig::scheduled_executions, "scheduled_executions"},
    {&TableConfig::failed_executions, "failed_executions"},
    {&TableConfig::blocked_executions, "blocked_executions"},
    {&TableConfig::recurring_executions, "recurring_executions"},
    {&TableConfig::recurring_tasks, "recurring_tasks"},
    {&TableConfig::pauses, "pauses"},
    {&TableConfig::processes, "processes"},
    {&TableConfig::semaphores, "semaphores"},
}};

void fill_names(TableConfig& tables, std::string_view stem) {
  for (const auto& [field, base] : kBaseNames) {
    std::string& name = tables.*field;
    name.reserve(stem.size() + 1 + base.size());
    // Every assignment overwrites the field whole. For the stem "acme" the jobs field becomes
    // "acme_jobs"; an empty stem gives "_jobs".
    name.assign(stem).append(1, '_').append(base);
  }
}

}  // namespace

TableConfig::TableConfig() { fill_names(*this, "tavrin"); }

TableConfig TableConfig::with_prefix(std::string_view prefix) {
  // Byte-wise is safe: no byte of a multi-byte UTF-8 character is '_'.
  while (!prefix.empty() && prefix.back() == '_') prefix.remove_suffix(1);
  // Trimming first means "acme__" and "acme" give the same names. A prefix made only of
  // underscores is trimmed to empty, so the names start with "_".
  TableConfig tables;
  fill_names(tables, prefix);
  return tables;
}

std::array<std::string_view, 11> TableConfig::names() const {
  std::array<std::string_view, 11> out;
  // Each field is read through the same member pointer that filled it, so out[0] is always the
  // jobs name.
  for (std::size_t i = 0; i < kBaseNames.size(); ++i) out[i] = this->*kBaseNames[i].first;
  return out;
}

}  // namespace tavrin::query_builder
