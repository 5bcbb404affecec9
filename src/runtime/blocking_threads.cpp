/*
 * Creates the blocking pool behind a shared_ptr whose deleter checks which thread drops the last
 * reference. From outside the pool it deletes the pool at once, which joins its threads. From
 * inside the pool it stops the pool and deletes it on a detached thread, because a pool thread
 * cannot join itself.
 */
#include "runtime/blocking_threads.hpp"

#include <algorithm>
#include <thread>

namespace tavrin::runtime {

std::shared_ptr<boost::asio::thread_pool> make_blocking_threads(std::size_t count) {
  // A count of 0 is raised to 1, so the pool always has at least one thread.
  return {new boost::asio::thread_pool(std::max<std::size_t>(count, 1)), [](boost::asio::thread_pool* threads) {
            if (!threads->get_executor().running_in_this_thread()) {
              delete threads;
              return;
            }
            threads->stop();
            std::thread([threads] { delete threads; }).detach();
          }};
}

}  // namespace tavrin::runtime
