// Facts about the running process that its row records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tavrin::process {

// The host name, invalid UTF-8 replaced by U+FFFD; none when it cannot be read.
std::optional<std::string> get_hostname();

// The resident set size of this process in bytes, none when it cannot be read.
std::optional<std::uint64_t> resident_set_bytes();

// The short source revision of the working directory's checkout ("git
// rev-parse --short HEAD"), computed once per process on first use and kept,
// also when it came out absent.
const std::optional<std::string>& process_revision();

}  // namespace tavrin::process
