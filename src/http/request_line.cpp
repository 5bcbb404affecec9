/*
 * Adjusts or measures the raw bytes where a request line is due, before Beast's parser reads them.
 */
#include "http/request_line.hpp"

namespace tavrin::http {

std::size_t empty_lines_before_request(std::string_view received) {
  std::size_t at = 0;
  while (received.substr(at, 2) == "\r\n") at += 2;
  return at;
}

bool settle_minor_version(std::span<char> head_start) {
  const std::string_view bytes(head_start.data(), head_start.size());
  const auto line_feed = bytes.find('\n');
  if (line_feed == std::string_view::npos) return false;
  // A line ended without CR is the parser's to refuse as it stands.
  if (line_feed == 0 || bytes[line_feed - 1] != '\r') return true;
  constexpr std::string_view major = " HTTP/1.";
  const auto line = bytes.substr(0, line_feed - 1);
  // The line must end in " HTTP/1." plus one byte: "GET / HTTP/1.2" has its '2' rewritten, while
  // "HTTP/1.10" is left alone.
  if (line.size() > major.size() && line.substr(line.size() - major.size() - 1, major.size()) == major) {
    char& minor = head_start[line.size() - 1];
    if (minor > '1' && minor <= '9') minor = '1';
  }
  return true;
}

std::size_t before_version(std::string_view unsettled_line) {
  const auto last_space = unsettled_line.rfind(' ');
  return last_space == std::string_view::npos ? unsettled_line.size() : last_space + 1;
}

}  // namespace tavrin::http
