// The rate-limit bucket of a stored job: what the class's `rate_limit_key`
// method makes of the job's arguments, or the class name.
#pragma once

#include <optional>
#include <string>

#include "context/runnable.hpp"

namespace tavrin::types {

// Takes the interpreter lock itself. A method that raises or gives no str
// costs a WARN and the class-name bucket. Throws TavrinError (Python)
// "compute_rate_limit_key: {exception}" when the class cannot be created
// without arguments, the method cannot be looked up, or an argument cannot
// be converted.
std::string compute_rate_limit_key(const context::Runnable& runnable, const std::optional<std::string>& arguments);

// Lets the claim's rate gate ask the classes for their buckets (process-wide).
void install_rate_limit_buckets();

}  // namespace tavrin::types
