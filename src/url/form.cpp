/*
 * Reads and writes form-encoded name/value text. split_form cuts the text at "&" and each piece at
 * its first "=" without decoding. parse_form turns "+" into a blank and decodes each half, and
 * serialize_form writes pairs back through the Form encode set.
 */
#include "url/form.hpp"

#include <algorithm>

#include "url/percent.hpp"
#include "utils/utf8.hpp"

namespace tavrin::url {

namespace {

// Done before percent decoding, so an escaped "%2B" still decodes to "+" and not to a blank.
std::string with_blanks_for_plus(std::string_view text) {
  std::string blanks(text);
  std::replace(blanks.begin(), blanks.end(), '+', ' ');
  return blanks;
}

// Each run between blanks is percent-encoded and every blank becomes "+": "a  b" gives "a++b", "a
// " gives "a+", and empty text appends nothing.
void append_component(std::string& out, std::string_view text) {
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t blank = std::min(text.find(' ', start), text.size());
    append_percent_encoded(out, text.substr(start, blank - start), EncodeSet::Form);
    if (blank < text.size()) out.push_back('+');
    start = blank + 1;
  }
}

}  // namespace

std::vector<RawFormPair> split_form(std::string_view text) {
  std::vector<RawFormPair> pairs;
  std::size_t start = 0;
  // The `<=` lets the piece after the last "&" be read. Empty text yields one empty piece, which
  // is skipped, so no pairs. "a&&=x" gives ("a", "") and ("", "x").
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('&', start), text.size());
    const std::string_view piece = text.substr(start, end - start);
    if (!piece.empty()) {
      const std::size_t eq = piece.find('=');
      pairs.push_back({piece.substr(0, eq), eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1)});
    }
    start = end + 1;
  }
  return pairs;
}

FormPairs parse_form(std::string_view text) {
  FormPairs pairs;
  for (const RawFormPair& raw : split_form(text)) {
    pairs.emplace_back(decode_form_component(raw.name), decode_form_component(raw.value));
  }
  return pairs;
}

std::string decode_form_component(std::string_view text) {
  return utf8_lossy(percent_decode(with_blanks_for_plus(text)));
}

std::optional<std::string> decode_form_component_utf8(std::string_view text) {
  return percent_decode_utf8(with_blanks_for_plus(text));
}

std::string serialize_form(const FormPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Only the first pair lacks a leading "&"; on an empty list the loop body never runs, so
    // front() is not reached.
    if (&name != &pairs.front().first) out.push_back('&');
    append_component(out, name);
    out.push_back('=');
    append_component(out, value);
  }
  return out;
}

}  // namespace tavrin::url
