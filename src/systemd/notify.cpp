/*
 * Builds systemd notification messages as newline-terminated assignments and sends each one as a
 * single datagram over a fresh Unix socket. All environment access goes through the injected
 * lookup, so NOTIFY_SOCKET and the watchdog variables can be supplied without touching the process
 * environment.
 */
#include "systemd/notify.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <system_error>

namespace tavrin::systemd {
namespace {

std::string status_line(std::string_view status) {
  std::string line = "STATUS=";
  // Carriage returns and line feeds are removed, keeping the status to a single assignment.
  std::copy_if(status.begin(), status.end(), std::back_inserter(line), [](char c) { return c != '\n' && c != '\r'; });
  line += '\n';
  return line;
}

template <class Number>
std::optional<Number> parse_decimal(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  Number value{};
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

[[noreturn]] void throw_errno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

class Socket {
 public:
  // SOCK_CLOEXEC keeps the descriptor out of programs started with exec.
  Socket() : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0) throw_errno("socket");
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  // The descriptor is closed even when connect or send throws, since the socket is a scoped object
  // in notify.
  ~Socket() { ::close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::string ready_message(std::string_view status) { return "READY=1\n" + status_line(status); }

std::string status_message(std::string_view status, bool watchdog) {
  std::string message = status_line(status);
  if (watchdog) message += "WATCHDOG=1\n";
  return message;
}

std::string stopping_message() { return "STOPPING=1\n"; }

bool watchdog_enabled(const logging::EnvLookup& env, pid_t self) {
  if (!parse_decimal<std::uint64_t>(env("WATCHDOG_USEC"))) return false;
  const std::optional<std::int64_t> pid = parse_decimal<std::int64_t>(env("WATCHDOG_PID"));
  // An absent or unparsable WATCHDOG_PID leaves the watchdog enabled.
  return !pid || *pid == self;
}

void notify(const logging::EnvLookup& env, std::string_view message) {
  const std::optional<std::string> path = env("NOTIFY_SOCKET");
  if (!path) return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must fit sun_path without a terminating NUL, because the address length is passed
  // explicitly.
  if (path->empty() || path->size() > sizeof(address.sun_path))
    throw std::system_error(std::make_error_code(std::errc::invalid_argument), "NOTIFY_SOCKET");
  std::memcpy(address.sun_path, path->data(), path->size());
  // For an abstract-namespace name, the leading '@' becomes a NUL byte.
  if (address.sun_path[0] == '@') address.sun_path[0] = '\0';
  // The length covers only the path's bytes, so an abstract name is not padded with trailing NULs.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path->size());

  const Socket socket;
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), length) < 0) throw_errno("connect");
  // MSG_NOSIGNAL turns a broken peer into an error return instead of SIGPIPE.
  const ssize_t sent = ::send(socket.fd(), message.data(), message.size(), MSG_NOSIGNAL);
  if (sent < 0) throw_errno("send");
  if (static_cast<std::size_t>(sent) != message.size())
    throw std::system_error(std::make_error_code(std::errc::message_size), "incomplete write");
}

}  // namespace tavrin::systemd
