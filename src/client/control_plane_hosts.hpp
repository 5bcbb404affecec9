// The host names the dashboard's own server answers on a loopback address
// besides the loopback names: those a reverse proxy that keeps the public
// Host forwards under.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/queue_config.hpp"
#include "context/kwargs.hpp"
#include "logging/env.hpp"

namespace tavrin::client {

// One source decides, the others are not merged in: the keyword
// `control_plane_hosts` (a list or tuple of str), else TAVRIN_CONTROL_PLANE_HOSTS
// (comma-separated; blanks around a name are dropped, an empty text is no
// name), else the queue file's `control_plane_hosts` (a list of strings),
// else none. Each entry is a host name, an IPv4 address or a bracketed IPv6
// address, without a port, compared in any case and without a trailing dot.
// Throws TavrinError (InvalidArgument) naming the setting, its source and the
// entry for anything else, or the type given where a list of strings is due.
std::vector<std::string> resolve_control_plane_hosts(const context::Kwargs& kwargs, const logging::EnvLookup& env,
                                                     const std::optional<config::QueueConfig>& file);

}  // namespace tavrin::client
