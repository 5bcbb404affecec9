// The older JSON form of a notification payload; current senders send the
// bare queue name.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace tavrin::notify {

struct NotifyMessage {
  std::string queue;
  std::string event;

  bool operator==(const NotifyMessage&) const = default;
};

// {"queue": q, "event": e} with both fields required and other keys ignored,
// or the array [q, e]. Throws std::invalid_argument with the reading error,
// e.g. "missing field `event`".
NotifyMessage read_notify_message(std::string_view text);

}  // namespace tavrin::notify
