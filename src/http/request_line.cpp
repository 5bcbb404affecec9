#include "http/request_line.hpp"

namespace tavrin::http {

std::size_t empty_lines_before_request(std::string_view received) {
  std::size_t at = 0;
  while (received.substr(at, 2) == "\r\n") at += 2;
  return at;
}

bool settle_minor_version(std::span<char> head_start) {
  const std::string_view bytes(head_start.data(), head_start.size());
  const auto line_end = bytes.find("\r\n");
  if (line_end == std::string_view::npos) return false;
  constexpr std::string_view major = " HTTP/1.";
  const auto line = bytes.substr(0, line_end);
  if (line.size() > major.size() && line.substr(line.size() - major.size() - 1, major.size()) == major) {
    char& minor = head_start[line_end - 1];
    if (minor > '1' && minor <= '9') minor = '1';
  }
  return true;
}

}  // namespace tavrin::http
