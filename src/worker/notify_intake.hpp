// The worker's side of job notifications: whether to listen, and whether a
// payload (a queue name) concerns the worker's queues. A notification only
// shortens the wait for the next claim; the rows stay the real hand-over.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "config/queue_selector.hpp"
#include "context/app_context.hpp"
#include "notify/payload_receiver.hpp"

namespace tavrin::worker {

// Starts the listener when the database is PostgreSQL and listening is on,
// and says which way the worker goes. Never fails: without a listener the
// worker polls.
std::optional<notify::PayloadReceiver> setup_notify_listener(const std::shared_ptr<const context::AppContext>& ctx);

// The queue of a payload: the bare text, or the `queue` of an older JSON form
// (a payload starting with "{"). An unreadable JSON payload counts as ours.
// No selector means every queue.
bool should_handle_notify(const std::optional<config::QueueSelector>& queues, std::string_view payload);

// Takes every payload already waiting, without waiting for more; returns how many.
std::size_t drain_pending_notifies(notify::PayloadChannel& channel);

}  // namespace tavrin::worker
