// Standard output, installation and fork behaviour, each run in a child process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "logging/capture.hpp"
#include "logging/install.hpp"
#include "logging/log.hpp"
#include "logging/logger_state.hpp"
#include "logging/text_colour.hpp"

namespace tavrin::logging {
namespace {

using testing::run_in_child;

// mkstemp fills in the XXXXXX of path_ in place, which is why path_ is writable. The descriptor is
// closed at once and the file is later reopened by name. The destructor unlinks it.
class TempFile {
 public:
  TempFile() {
    const int fd = ::mkstemp(path_.data());
    if (fd >= 0) ::close(fd);
  }
  ~TempFile() { ::unlink(path_.c_str()); }
  const char* path() const { return path_.c_str(); }
  std::string read() const {
    std::ifstream in(path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Opens the existing file with truncation and dup2s it over fd, so writes to that descriptor
  // land in the file. Tests call this inside the child, leaving the parent's streams untouched.
  void redirect(int fd) const {
    const int file = ::open(path_.c_str(), O_WRONLY | O_TRUNC);
    ::dup2(file, fd);
    ::close(file);
  }

 private:
  std::string path_ = "/tmp/tavrin_log_test_XXXXXX";
};

// Splits on '\n'. A trailing newline adds no empty entry, and a last line without a newline is
// still kept.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct InstallCase {
  const char* format;  // nullptr: unset
  const char* colour;  // nullptr: unset
  // Whether the written line must contain an escape byte.
  bool escapes;
  const char* line_pattern;
};

void PrintTo(const InstallCase& c, std::ostream* os) {
  *os << "format " << (c.format ? c.format : "unset") << ", colour " << (c.colour ? c.colour : "unset");
}

class InstallFromEnvTest : public ::testing::TestWithParam<InstallCase> {};

TEST_P(InstallFromEnvTest, WritesToStandardOutputAndRefusesASecondInstall) {
  const auto& c = GetParam();
  TempFile out, err;
  const int status = run_in_child([&] {
    ::unsetenv("TAVRIN_LOG");
    c.format ? ::setenv("TAVRIN_LOG_FORMAT", c.format, 1) : ::unsetenv("TAVRIN_LOG_FORMAT");
    c.colour ? ::setenv("TAVRIN_COLOR", c.colour, 1) : ::unsetenv("TAVRIN_COLOR");
    out.redirect(STDOUT_FILENO);
    err.redirect(STDERR_FILENO);
    // The first install must succeed and a second must fail, otherwise the child exits with 2. The
    // refused install writes the notice that err is later compared against.
    if (!install_from_env() || install_from_env()) return 2;
    auto span = TAVRIN_SPAN(Info, "tavrin::worker", "polling", ("tid", "w-1"));
    auto entered = span.enter();
    TAVRIN_LOG_EVENT(Info, "tavrin::worker", ("job_id", 7), "Claimed {} jobs", 3);
    TAVRIN_LOG_DEBUG("tavrin::worker", "not written at the default level");
    // The child leaves through _exit, which skips stdio flushing and static destructors, so output
    // must be flushed here to reach the file.
    flush();
    return 0;
  });
  ASSERT_EQ(status, 0);

  const auto lines = lines_of(out.read());
  ASSERT_EQ(lines.size(), 1u) << out.read();
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(c.line_pattern))) << lines[0];
  EXPECT_EQ(lines[0].find('\x1b') != std::string::npos, c.escapes) << lines[0];
  // The notice names the format value as set, or "console" when TAVRIN_LOG_FORMAT is unset.
  EXPECT_EQ(err.read(), fmt::format("tavrin: a log subscriber was already initialised, TAVRIN_LOG_FORMAT={} ignored\n",
                                    c.format ? c.format : "console"));
}

// "JSON" in upper case falls back to console text. Json and logfmt stay free of escapes even with
// TAVRIN_COLOR=always.
INSTANTIATE_TEST_SUITE_P(
    Formats, InstallFromEnvTest,
    ::testing::Values(
        InstallCase{nullptr, nullptr, false,
                    R"(\S+Z  INFO polling\{tid=w-1\}: tavrin::worker: \d+: Claimed 3 jobs job_id=7)"},
        InstallCase{nullptr, "always", true, R"(.*INFO.*polling.*tavrin::worker:.*Claimed 3 jobs job_id=7)"},
        InstallCase{"JSON", "never", false, R"(\S+Z  INFO polling\{tid=w-1\}: tavrin::worker: \d+: .*)"},
        InstallCase{"json", "always", false,
                    R"(\{"timestamp":"[^"]+Z","level":"INFO","message":"Claimed 3 jobs","job_id":7,)"
                    R"("target":"tavrin::worker","line_number":\d+,"spans":\[\{"name":"polling","tid":"w-1"\}\]\})"},
        InstallCase{"logfmt", "always", false,
                    R"(ts=\S+Z level=info target=tavrin::worker span=polling span_path=polling )"
                    R"(message="Claimed 3 jobs" job_id=7)"}));

// Installing json or logfmt must turn the global text colouring off, even after it was switched
// on.
TEST(InstallFromEnvTest, StructuredFormatsTurnTextColouringOff) {
  for (const char* format : {"json", "logfmt"}) {
    const int status = run_in_child([format] {
      ::setenv("TAVRIN_LOG_FORMAT", format, 1);
      set_text_colouring(true);
      install_from_env();
      return text_colouring() ? 1 : 0;
    });
    EXPECT_EQ(status, 0) << format;
  }
}

// Eight threads each write 400 lines with 200 characters of padding. Any interleaving would change
// the line count of 3200 or break the full-line regex match.
TEST(ProcessOutputTest, ConcurrentLinesDoNotInterleave) {
  TempFile out;
  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  const int status = run_in_child([&] {
    ::setenv("TAVRIN_LOG_FORMAT", "logfmt", 1);
    out.redirect(STDOUT_FILENO);
    install_from_env();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < kLines; ++i) {
          TAVRIN_LOG_EVENT(Info, "tavrin::worker", ("thread", t, "padding", std::string(200, 'x')), "line {}", i);
        }
      });
    }
    for (auto& thread : threads) thread.join();
    flush();
    return 0;
  });
  ASSERT_EQ(status, 0);
  const auto lines = lines_of(out.read());
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  const std::regex shape(R"(ts=\S+ level=info target=tavrin::worker message="line \d+" thread=\d padding=x{200})");
  for (const auto& line : lines) ASSERT_TRUE(std::regex_match(line, shape)) << line;
}

// The holder thread keeps output_mutex locked while the fork happens. Only the forking thread
// exists in the child, so the child's copy of the mutex starts locked, and reset_after_fork must
// still let it log.
TEST(ProcessOutputTest, ChildLogsAfterForkWhileAnotherThreadHeldTheLock) {
  LogCapture capture(*Filter::parse("info"));
  std::atomic<bool> locked{false};
  std::atomic<bool> release{false};
  std::thread holder([&] {
    std::lock_guard lock(detail::logger_state().output_mutex);
    locked = true;
    while (!release) std::this_thread::yield();
  });
  while (!locked) std::this_thread::yield();

  const int status = run_in_child([&capture] {
    reset_after_fork();
    TAVRIN_LOG_INFO("tavrin::worker", "child speaks");
    // The capture's lines were copied into the child by fork, so exactly one line means the
    // child's own message arrived.
    return capture.lines().size() == 1 ? 0 : 1;
  });
  // Released only after run_in_child has waited for the child, so the lock was held for the
  // child's whole life.
  release = true;
  holder.join();
  EXPECT_EQ(status, 0);
}

TEST(ProcessOutputTest, ChildRenewsTheLocksWithoutBeingAsked) {
  // A child that never calls reset_after_fork() (it builds a new client
  // instead of resetting an inherited one) must not hang on the parent's lock.
  LogCapture capture(*Filter::parse("info"));
  std::atomic<bool> locked{false};
  std::atomic<bool> release{false};
  std::thread holder([&] {
    std::lock_guard lock(detail::logger_state().output_mutex);
    locked = true;
    while (!release) std::this_thread::yield();
  });
  while (!locked) std::this_thread::yield();

  // If the inherited lock stayed held, this call would block until the child's 20-second alarm
  // killed it, and run_in_child would return -1.
  const int status = run_in_child([&capture] {
    TAVRIN_LOG_INFO("tavrin::worker", "child speaks");
    return capture.lines().size() == 1 ? 0 : 1;
  });
  release = true;
  holder.join();
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace tavrin::logging
