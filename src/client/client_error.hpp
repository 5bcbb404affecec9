// The failures of client operations. Each kind names the Python exception
// class the binding raises for it; the message is shown as it is.
#pragma once

#include <stdexcept>
#include <string>

namespace tavrin::client {

class ClientError : public std::runtime_error {
 public:
  enum class Kind { Value, Runtime, Connection, Index };

  ClientError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}

  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

[[noreturn]] inline void throw_value_error(const std::string& message) {
  throw ClientError(ClientError::Kind::Value, message);
}

// For a database call after close().
[[noreturn]] inline void throw_client_closed() {
  throw ClientError(ClientError::Kind::Runtime, "Tavrin client is closed");
}

}  // namespace tavrin::client
