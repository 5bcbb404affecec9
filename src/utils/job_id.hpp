// The public identifier of a new job.
#pragma once

#include <string>

namespace tavrin::utils {

// 12 characters drawn at random from a-z and 0-9. Each thread has its own
// generator, seeded afresh in a forked child so parent and child never share
// a sequence.
std::string new_job_id();

}  // namespace tavrin::utils
