// The configuration files as text: found by name, read whole as UTF-8.
#pragma once

#include <string>

namespace tavrin::config {

// Whether the path names something (a file, a directory, ...), following
// symbolic links; any failure counts as absent.
bool path_exists(const std::string& path);

// The whole file. Throws TavrinError (Io) "{path}: {reason}" when it cannot be
// opened or read (a directory, no permission), or "stream did not contain
// valid UTF-8".
std::string read_utf8_file(const std::string& path);

}  // namespace tavrin::config
