// The systemd notification protocol: a service of type "notify" reports
// readiness, a status line with the watchdog keep-alive, and the start of
// stopping, each as one datagram to the socket named by NOTIFY_SOCKET.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "logging/env.hpp"

namespace tavrin::systemd {

// The messages, each assignment ended by a newline. Line breaks in `status`
// are dropped: one would start another assignment of the caller's making.
std::string ready_message(std::string_view status);
std::string status_message(std::string_view status, bool watchdog);
std::string stopping_message();

// Whether systemd expects keep-alives from `self`: WATCHDOG_USEC holds an
// unsigned number and WATCHDOG_PID is absent, not a number, or `self`.
bool watchdog_enabled(const logging::EnvLookup& env, pid_t self);

// Sends `message` as one datagram to the socket NOTIFY_SOCKET names (a leading
// "@" names the abstract namespace). Without NOTIFY_SOCKET nothing is sent and
// the call succeeds. Throws std::system_error when the socket cannot be
// reached, or the datagram is refused or cut ("incomplete write").
void notify(const logging::EnvLookup& env, std::string_view message);

}  // namespace tavrin::systemd
