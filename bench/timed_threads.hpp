// Runs one piece of work on several threads at once, for the C++ baselines.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <thread>
#include <vector>

namespace tavrin::bench {

// Seconds that `work(thread)` took on `threads` threads at once; a failure in
// a thread is rethrown here rather than left to end the process.
inline double timed_threads(int threads, const std::function<void(int)>& work) {
  std::vector<std::exception_ptr> failures(static_cast<std::size_t>(threads));
  std::vector<std::thread> workers;
  const auto started = std::chrono::steady_clock::now();
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      try {
        work(t);
      } catch (...) {
        failures[static_cast<std::size_t>(t)] = std::current_exception();
      }
    });
  }
  for (auto& worker : workers) worker.join();
  for (const auto& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

}  // namespace tavrin::bench
