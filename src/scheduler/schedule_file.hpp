// The recurring schedule file: found through the environment or by its
// default names, and read into the tasks of one environment.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/scheduled_entry.hpp"

namespace tavrin::scheduler {

// Task name -> entry, for one environment.
using TaskMap = std::map<std::string, context::ScheduledEntry>;
// A file gives one map; the scheduler takes a list of them.
using Schedule = std::vector<TaskMap>;

// RECURRING_SCHEDULE, else TAVRIN_RECURRING_SCHEDULE (either taken as it is,
// untested), else "recurring.yml" or "config/recurring.yml" when it exists.
std::optional<std::string> find_schedule_path();

// Nothing without a path; else the file's section for TAVRIN_ENV (else
// "development") as a one-map schedule. Logs each outcome except a missing
// section. Throws TavrinError: Io when the file cannot be read, Yaml when it
// is no single YAML document, a merge key is unusable or any section or entry
// anywhere has the wrong shape, Config when the environment has no section.
std::optional<Schedule> load_schedule(const std::optional<std::string>& path);

// The text part of loading: YAML, merge keys, sections, environment.
TaskMap parse_schedule_file(std::string_view text);

}  // namespace tavrin::scheduler
