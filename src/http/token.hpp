// The token of HTTP's grammar (RFC 9110, 5.6.2): what names a method, a
// field or a transfer coding.
#pragma once

#include <string_view>

namespace tavrin::http {

bool is_token_char(char c);
// One or more token characters.
bool is_token(std::string_view text);

}  // namespace tavrin::http
