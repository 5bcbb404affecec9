// The options the client constructor reads itself, beside the runtime
// settings: texts from a keyword argument or the environment, whether a
// setting was given explicitly, and seconds from the queue file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "context/kwargs.hpp"
#include "logging/env.hpp"
#include "utils/duration.hpp"

namespace tavrin::client {

// "TAVRIN_" and the key with a-z in upper case.
std::string config_env_key(std::string_view key);

// The keyword `key` when it is a str; a keyword of another type costs a WARN
// and is passed over. Then the variable `env_key` when it is set as text
// (also empty), else nothing.
std::optional<std::string> extract_kwarg_or_env_opt(const context::Kwargs& kwargs, std::string_view key,
                                                    const char* env_key, const logging::EnvLookup& env);

// Whether a usable keyword argument or TAVRIN_<KEY> value exists, whatever
// its value: an unsigned 64-bit integer, or a duration.
bool has_explicit_u64(const context::Kwargs& kwargs, std::string_view key, const logging::EnvLookup& env);
bool has_explicit_duration(const context::Kwargs& kwargs, std::string_view key, const logging::EnvLookup& env);

// Seconds as a duration; TavrinError (InvalidArgument) "{name} must be
// finite, >= 0, and within Duration range, got {seconds}" otherwise.
Duration secs_to_duration(double seconds, std::string_view name);

// A queue-file interval laid over the duration setting `key`: one past the
// clock's range (infinity too) is logged and held at the longest; NaN or a
// negative one is refused as secs_to_duration refuses it (naming `name`); a
// value the setting cannot work with (context/duration_setting.hpp) is logged
// and leaves `setting` as it is.
void lay_queue_file_duration(Duration& setting, double seconds, std::string_view key, std::string_view name);

}  // namespace tavrin::client
