// Notification messages, the watchdog test and delivery to a local datagram socket.
#include "systemd/notify.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>

namespace tavrin::systemd {
namespace {

// Builds a lookup that answers only from the given map and returns nullopt for any other name.
// Tests can then set exactly the environment that watchdog_enabled and notify read, without
// touching the process's real environment. The map is moved into the lambda, so each returned
// lookup owns its values.
logging::EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    const auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

TEST(SystemdMessages, AssignmentsEachEndWithANewline) {
  EXPECT_EQ(ready_message("Running"), "READY=1\nSTATUS=Running\n");
  EXPECT_EQ(status_message("3 workers", true), "STATUS=3 workers\nWATCHDOG=1\n");
  EXPECT_EQ(status_message("3 workers", false), "STATUS=3 workers\n");
  EXPECT_EQ(status_message("", false), "STATUS=\n");
  EXPECT_EQ(stopping_message(), "STOPPING=1\n");
}

// The expected strings show that '\n' and '\r' are dropped from the status text.
// "ok\nREADY=0\r\nMAINPID=1" becomes "okREADY=0MAINPID=1", so a status can never begin a second
// assignment line.
TEST(SystemdMessages, LineBreaksInTheStatusCannotAddAssignments) {
  EXPECT_EQ(ready_message("ok\nREADY=0\r\nMAINPID=1"), "READY=1\nSTATUS=okREADY=0MAINPID=1\n");
  EXPECT_EQ(status_message("\n", true), "STATUS=\nWATCHDOG=1\n");
}

struct WatchdogCase {
  const char* name;
  std::map<std::string, std::string> env;
  bool enabled;
};

class Watchdog : public ::testing::TestWithParam<WatchdogCase> {};

// Every case passes 4242 as the process's own pid. WATCHDOG_USEC must be a non-negative number,
// and zero counts. A numeric WATCHDOG_PID must equal 4242, while a WATCHDOG_PID that is not a
// number is ignored.
TEST_P(Watchdog, FollowsTheEnvironment) {
  EXPECT_EQ(watchdog_enabled(env_of(GetParam().env), 4242), GetParam().enabled);
}

// The last argument names each generated test after WatchdogCase::name, so a failure reads as
// Cases/Watchdog.OtherPid rather than an index.
INSTANTIATE_TEST_SUITE_P(
    Cases, Watchdog,
    ::testing::Values(WatchdogCase{"NoVariables", {}, false},
                      WatchdogCase{"UsecAlone", {{"WATCHDOG_USEC", "30000000"}}, true},
                      WatchdogCase{"UsecZero", {{"WATCHDOG_USEC", "0"}}, true},
                      WatchdogCase{"UsecNotANumber", {{"WATCHDOG_USEC", "soon"}}, false},
                      WatchdogCase{"UsecNegative", {{"WATCHDOG_USEC", "-5"}}, false},
                      WatchdogCase{"UsecEmpty", {{"WATCHDOG_USEC", ""}}, false},
                      WatchdogCase{"OwnPid", {{"WATCHDOG_USEC", "1"}, {"WATCHDOG_PID", "4242"}}, true},
                      WatchdogCase{"OtherPid", {{"WATCHDOG_USEC", "1"}, {"WATCHDOG_PID", "4243"}}, false},
                      WatchdogCase{"PidNotANumber", {{"WATCHDOG_USEC", "1"}, {"WATCHDOG_PID", "me"}}, true}),
    [](const auto& info) { return info.param.name; });

// A datagram socket bound to a path or an abstract name, read once.
class Receiver {
 public:
  // A leading '@' becomes a NUL byte, the Linux form of an abstract socket name. The address
  // length counts only the name's bytes, with no terminating NUL, so an abstract name binds
  // exactly as given. A failed bind throws with errno.
  explicit Receiver(const std::string& name) : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    if (address.sun_path[0] == '@') address.sun_path[0] = '\0';
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0)
      throw std::system_error(errno, std::generic_category(), "bind");
  }
  ~Receiver() { ::close(fd_); }

  std::string receive() const {
    char buffer[512];
    // MSG_DONTWAIT makes the read return at once. If notify sent nothing, recv fails and receive
    // yields an empty string instead of blocking the test forever.
    const ssize_t size = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    return size < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(size));
  }

 private:
  int fd_;
};

TEST(SystemdNotify, SendsOneDatagramToAPathSocket) {
  // The pid in the name keeps separate test processes from sharing a socket. The remove beforehand
  // deletes a file left behind by an earlier run, which would make bind fail.
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("tavrin-notify-" + std::to_string(::getpid()));
  std::filesystem::remove(path);
  const Receiver receiver(path.string());
  notify(env_of({{"NOTIFY_SOCKET", path.string()}}), ready_message("Running"));
  EXPECT_EQ(receiver.receive(), "READY=1\nSTATUS=Running\n");
  // Closing the socket does not delete a path socket's file, so the test removes it itself.
  std::filesystem::remove(path);
}

TEST(SystemdNotify, ReachesAnAbstractSocket) {
  const std::string name = "@tavrin-notify-" + std::to_string(::getpid());
  const Receiver receiver(name);
  notify(env_of({{"NOTIFY_SOCKET", name}}), stopping_message());
  EXPECT_EQ(receiver.receive(), "STOPPING=1\n");
}

// With no NOTIFY_SOCKET set, notify sends nothing and must not throw.
TEST(SystemdNotify, DoesNothingWithoutASocket) { EXPECT_NO_THROW(notify(env_of({}), stopping_message())); }

// Three kinds of address must throw: a path in a directory that does not exist, an empty name, and
// a 200-character name, which exceeds the 108-byte sun_path of Linux.
TEST(SystemdNotify, UnreachableSocketsFail) {
  EXPECT_THROW(notify(env_of({{"NOTIFY_SOCKET", "/nonexistent/tavrin.sock"}}), stopping_message()),
               std::system_error);
  EXPECT_THROW(notify(env_of({{"NOTIFY_SOCKET", ""}}), stopping_message()), std::system_error);
  EXPECT_THROW(notify(env_of({{"NOTIFY_SOCKET", std::string(200, 'x')}}), stopping_message()), std::system_error);
}

}  // namespace
}  // namespace tavrin::systemd
