// The reprs of the queue file's records as Python shows them.
#pragma once

#include <string>

#include "config/queue_config.hpp"

namespace tavrin::config {

// QueueConfig(name=tavrin, database=None, workers=2, dispatchers=0)
std::string repr(const QueueConfig& config);
// WorkerConfig(queues=[mail, reports*], threads=Some(5), polling_interval=None)
std::string repr(const WorkerConfig& worker);
// DispatcherConfig(polling_interval=Some(1.0), batch_size=None)
std::string repr(const DispatcherConfig& dispatcher);
// Always DatabaseConfig(url='***'): the URL may hold a password.
std::string repr(const DatabaseConfig& database);

}  // namespace tavrin::config
