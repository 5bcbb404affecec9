// Which role a process row stands for.
#pragma once

#include <string>

namespace tavrin::process {

struct ProcessInfo {
  std::string kind;  // "Worker", "Dispatcher", ...
  std::string name;  // "worker", "dispatcher", ...

  static ProcessInfo worker() { return {"Worker", "worker"}; }
  static ProcessInfo dispatcher() { return {"Dispatcher", "dispatcher"}; }
  static ProcessInfo scheduler() { return {"Scheduler", "scheduler"}; }
  static ProcessInfo supervisor() { return {"Supervisor", "supervisor"}; }
};

}  // namespace tavrin::process
