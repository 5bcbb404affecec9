// Escaping text for the place it is written to.
#pragma once

#include <string>
#include <string_view>

namespace tavrin::templating {

// & < > " ' / as &amp; &lt; &gt; &quot; &#x27; &#x2F;.
void append_html_escaped(std::string& out, std::string_view text);

// Every byte but ASCII letters, digits and - . _ ~ as %XX, so the text is one
// path segment or one query value.
void append_url_encoded(std::string& out, std::string_view text);

}  // namespace tavrin::templating
