// The debug form of a text: quoted, with escapes, the way errors and keys are
// shown structurally in messages and logs.
#pragma once

#include <string>
#include <string_view>

namespace tavrin {

// `text` in double quotes; a double quote, a backslash, tab, carriage return,
// line feed and NUL are written as backslash escapes, other non-printable
// characters as \u{hex}.
std::string debug_quoted(std::string_view text);

}  // namespace tavrin
