// Text rules for queue names given in settings.
#pragma once

#include <string>
#include <string_view>

namespace tavrin::context {

// True for the characters with the Unicode White_Space property.
bool is_unicode_whitespace(char32_t c);

// `text` without white space (is_unicode_whitespace) at either end.
std::string_view trim_whitespace(std::string_view text);

// Replaces every white-space character, control character (U+0000 to U+001F,
// U+007F to U+009F) and each of / \ ? # % * by "-", one for one, so the name
// is safe inside URLs. `text` is UTF-8.
std::string sanitize_queue_name(std::string_view text);

}  // namespace tavrin::context
