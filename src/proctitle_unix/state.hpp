// Where the process's argument strings lie, so that a title can be written
// over them. Captured once per process, when the module is imported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

namespace tavrin::proctitle_unix {

// The writable argument area; start 0 when none was found.
struct ProcTitleState {
  std::uintptr_t start = 0;
  std::size_t length = 0;

  bool operator==(const ProcTitleState&) const = default;
};

// The argument area described by the text of /proc/self/stat: from the
// argument start up to the argument end, stopping at the environment strings,
// and at most 1 MiB. Empty when the text does not describe a plausible area.
std::optional<ProcTitleState> parse_argument_area(std::string_view stat);

// The argument area of this process, read from /proc/self/stat.
std::optional<ProcTitleState> init_state();

// The process-wide state, captured on the first call of init() or lock_state().
// The child of a fork keeps it: the area lies at the same address there.
void init();

class LockedState {
 public:
  explicit LockedState(std::mutex& mutex, ProcTitleState& state) : lock_(mutex), state_(state) {}
  ProcTitleState& operator*() const { return state_; }
  ProcTitleState* operator->() const { return &state_; }

 private:
  std::unique_lock<std::mutex> lock_;
  ProcTitleState& state_;
};

// Title changes from any thread are serialised by this lock.
LockedState lock_state();

}  // namespace tavrin::proctitle_unix
