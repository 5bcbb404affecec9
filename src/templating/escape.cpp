/*
 * Escapes text for HTML by copying runs of ordinary bytes whole and splicing in a reference for
 * each of the six special bytes; URL encoding is handed to the percent encoder.
 */
#include "templating/escape.hpp"

#include "url/percent.hpp"

namespace tavrin::templating {

void append_html_escaped(std::string& out, std::string_view text) {
  std::size_t plain_from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string_view reference;
    switch (text[i]) {
      case '&': reference = "&amp;"; break;
      case '<': reference = "&lt;"; break;
      case '>': reference = "&gt;"; break;
      case '"': reference = "&quot;"; break;
      case '\'': reference = "&#x27;"; break;
      case '/': reference = "&#x2F;"; break;
      default: continue;
    }
    // For "a<b", "a" is copied here, then "&lt;", and the final append after the loop writes "b".
    out.append(text.substr(plain_from, i - plain_from));
    out.append(reference);
    plain_from = i + 1;
  }
  out.append(text.substr(plain_from));
}

void append_url_encoded(std::string& out, std::string_view text) {
  url::append_percent_encoded(out, text, url::EncodeSet::Unreserved);
}

}  // namespace tavrin::templating
