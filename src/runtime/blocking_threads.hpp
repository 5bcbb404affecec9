// Threads of their own for work that blocks (database waits), so that it never
// holds up a thread of the runtime.
#pragma once

#include <cstddef>
#include <memory>

#include <boost/asio/thread_pool.hpp>

namespace tavrin::runtime {

// `count` threads (at least one). Their last owner may let them go from one
// of these threads (work that held the last reference): they are then stopped
// and joined from a thread of its own, since a thread cannot join itself.
// Work queued and not started when they stop is dropped.
std::shared_ptr<boost::asio::thread_pool> make_blocking_threads(std::size_t count);

}  // namespace tavrin::runtime
