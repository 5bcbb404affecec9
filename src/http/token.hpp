// The token of HTTP's grammar (RFC 9110, 5.6.2): what names a method, a
// field or a transfer coding; and the text a field value or a quoted string
// may hold.
#pragma once

#include <string_view>

namespace tavrin::http {

bool is_token_char(char c);
// One or more token characters.
bool is_token(std::string_view text);

// Any byte but a control (CTL), HTAB aside.
bool is_text_char(char c);
// Only such bytes: no line end, NUL or DEL.
bool is_text(std::string_view text);

}  // namespace tavrin::http
