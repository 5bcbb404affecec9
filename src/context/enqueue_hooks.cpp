/*
 * Keeps the installed EnqueueHooks in one process-wide atomic shared pointer, so installing and
 * reading need no lock; the slot starts empty.
 */
#include "context/enqueue_hooks.hpp"

#include <atomic>

namespace tavrin::context {
namespace {

std::atomic<std::shared_ptr<const EnqueueHooks>>& enqueue_hooks_slot() {
  static std::atomic<std::shared_ptr<const EnqueueHooks>> hooks;
  return hooks;
}

}  // namespace

void install_enqueue_hooks(std::shared_ptr<const EnqueueHooks> hooks) { enqueue_hooks_slot().store(std::move(hooks)); }

std::shared_ptr<const EnqueueHooks> installed_enqueue_hooks() { return enqueue_hooks_slot().load(); }

}  // namespace tavrin::context
