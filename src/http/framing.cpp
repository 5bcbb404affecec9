#include "http/framing.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "http/headers.hpp"
#include "http/token.hpp"

namespace tavrin::http {

namespace bhttp = boost::beast::http;

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A field line continued on the next one (obs-fold).
bool has_obs_fold(std::string_view head) {
  for (auto at = head.find("\r\n"); at != std::string_view::npos; at = head.find("\r\n", at + 2)) {
    if (at + 2 < head.size() && is_blank(head[at + 2])) return true;
  }
  return false;
}

// Reads a field value lexeme by lexeme, skipping the blanks between them.
class ListReader {
 public:
  explicit ListReader(std::string_view text) : rest_(text) {}

  bool at_end() {
    skip_blanks();
    return rest_.empty();
  }

  bool take(char c) {
    skip_blanks();
    if (rest_.empty() || rest_.front() != c) return false;
    rest_.remove_prefix(1);
    return true;
  }

  // The token that starts here, empty when none does.
  std::string_view token() {
    skip_blanks();
    const auto length = std::find_if_not(rest_.begin(), rest_.end(), is_token_char) - rest_.begin();
    const auto found = rest_.substr(0, static_cast<std::size_t>(length));
    rest_.remove_prefix(found.size());
    return found;
  }

  bool quoted_string() {
    if (!take('"')) return false;
    for (std::size_t at = 0; at < rest_.size(); ++at) {
      if (rest_[at] == '"') {
        rest_.remove_prefix(at + 1);
        return true;
      }
      if (rest_[at] == '\\' && ++at == rest_.size()) return false;
      // A byte a quoted string may hold, plain or after a backslash.
      if (!is_text_char(rest_[at])) return false;
    }
    return false;
  }

 private:
  void skip_blanks() {
    while (!rest_.empty() && is_blank(rest_.front())) rest_.remove_prefix(1);
  }

  std::string_view rest_;
};

// Appends the coding names of one Transfer-Encoding value, in lower case, to
// `codings`; false when the value is no list of codings with parameters.
bool read_codings(std::string_view value, std::vector<std::string>& codings) {
  ListReader list(value);
  while (!list.at_end()) {
    if (list.take(',')) continue;  // an empty element
    const auto name = list.token();
    if (name.empty()) return false;
    codings.push_back(lowercase_ascii(name));
    while (list.take(';')) {
      if (list.token().empty() || !list.take('=')) return false;
      if (list.token().empty() && !list.quoted_string()) return false;
    }
    if (!list.at_end() && !list.take(',')) return false;
  }
  return true;
}

}  // namespace

std::optional<FramingRefusal> framing_refusal(std::string_view head, const bhttp::request_header<>& message) {
  if (has_obs_fold(head)) return FramingRefusal{400, "a field is folded onto a next line"};
  const auto [first, last] = message.equal_range(bhttp::field::transfer_encoding);
  if (first == last) return std::nullopt;
  if (message.version() < 11) return FramingRefusal{400, "Transfer-Encoding on HTTP/1.0"};
  std::vector<std::string> codings;
  for (auto field = first; field != last; ++field) {
    if (!read_codings(field->value(), codings)) return FramingRefusal{400, "Transfer-Encoding is no list of codings"};
  }
  // Only a final chunked, applied once, tells where the body ends.
  if (std::count(codings.begin(), codings.end(), "chunked") != 1 || codings.back() != "chunked") {
    return FramingRefusal{400, "chunked is not the final transfer coding"};
  }
  if (codings.size() > 1) return FramingRefusal{501, "a transfer coding is not implemented"};
  return std::nullopt;
}

}  // namespace tavrin::http
