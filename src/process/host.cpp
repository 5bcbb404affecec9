/*
 * Reads host facts for the process row: the host name, the resident memory from /proc, and the
 * checkout's short revision. The revision comes from running git through a shell and is cached on
 * first use. Each reader returns none instead of throwing when its source is unavailable.
 */
#include "process/host.hpp"

#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string_view>

#include "utils/utf8.hpp"

namespace tavrin::process {
namespace {

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  // For example, "  abc\n" gives first 2 and last 4, a length of 3, "abc".
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::optional<std::string> read_revision() {
  // Standard error is captured and dropped, so a missing checkout prints nothing.
  FILE* pipe = ::popen("git rev-parse --short HEAD 2>/dev/null", "r");
  if (pipe == nullptr) return std::nullopt;
  std::string output;
  std::array<char, 256> buffer{};
  while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  // A nonzero exit (for example, not a repository) or an abnormal end gives none.
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  if (!is_valid_utf8(output)) return std::nullopt;
  const std::string_view revision = trimmed(output);
  if (revision.empty()) return std::nullopt;
  return std::string(revision);
}

}  // namespace

std::optional<std::string> get_hostname() {
  std::array<char, HOST_NAME_MAX + 1> name{};
  if (::gethostname(name.data(), name.size()) != 0) return std::nullopt;
  // gethostname need not terminate a truncated name, so the last byte is forced to zero.
  name.back() = '\0';
  return utf8_lossy(name.data());
}

std::optional<std::uint64_t> resident_set_bytes() {
  // statm: total size, then resident pages.
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size_pages = 0;
  std::uint64_t resident_pages = 0;
  // Only the first two fields of statm are read, both counted in pages.
  if (!(statm >> size_pages >> resident_pages)) return std::nullopt;
  const long page = ::sysconf(_SC_PAGESIZE);
  if (page <= 0) return std::nullopt;
  return resident_pages * static_cast<std::uint64_t>(page);
}

const std::optional<std::string>& process_revision() {
  // A function-local static is initialized once, thread-safely, so concurrent first callers run
  // git only once.
  static const std::optional<std::string> revision = read_revision();
  return revision;
}

}  // namespace tavrin::process
