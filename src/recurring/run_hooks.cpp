/*
 * Keeps the process-wide hooks in one atomic shared_ptr, created on first use and empty until
 * install_run_hooks() is called. A pointer returned by installed_run_hooks() stays valid for its
 * holder even if a later install replaces it.
 */
#include "recurring/run_hooks.hpp"

#include <atomic>

namespace tavrin::recurring {
namespace {

std::atomic<std::shared_ptr<const RunHooks>>& slot() {
  static std::atomic<std::shared_ptr<const RunHooks>> hooks;
  return hooks;
}

}  // namespace

void install_run_hooks(std::shared_ptr<const RunHooks> hooks) { slot().store(std::move(hooks)); }

std::shared_ptr<const RunHooks> installed_run_hooks() { return slot().load(); }

}  // namespace tavrin::recurring
