/*
 * Checks for and reads configuration files through POSIX calls, turning errno into TavrinError::io
 * with the path as context.
 */
#include "config/text_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "error/error.hpp"
#include "utils/utf8.hpp"

namespace tavrin::config {
namespace {

TavrinError io_error(const std::string& path) {
  return TavrinError::io(std::system_error(errno, std::generic_category(), path));
}

}  // namespace

bool path_exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

std::string read_utf8_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw io_error(path);
  struct Closer {
    int fd;
    // Closes the descriptor on every exit, including the throws below.
    ~Closer() { ::close(fd); }
  } closer{fd};

  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      // A read interrupted by a signal is retried instead of reported.
      if (errno == EINTR) continue;
      throw io_error(path);
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  // Validity is checked once over the whole text, so a multibyte sequence split across two
  // 8192-byte reads is not misjudged.
  if (!is_valid_utf8(text)) throw TavrinError::io(std::runtime_error("stream did not contain valid UTF-8"));
  return text;
}

}  // namespace tavrin::config
