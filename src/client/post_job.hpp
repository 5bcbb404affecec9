// The task behind Tavrin.post_job(): it carries no job and changes no state;
// it only waits five seconds on the client's runtime, or until shutdown.
#pragma once

#include <chrono>
#include <memory>

#include "runtime/cancellation_token.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"

namespace tavrin::client {

inline constexpr std::chrono::seconds post_job_task_wait{5};

runtime::TaskHandle spawn_post_job_task(runtime::Runtime& runtime, runtime::CancellationToken shutdown,
                                        std::shared_ptr<runtime::Clock> clock);

}  // namespace tavrin::client
