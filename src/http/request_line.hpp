// What may come where a request line is due that HTTP/1.1 asks a server to
// accept and Beast's parser refuses (RFC 9112 2.2, RFC 9110 2.5).
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace tavrin::http {

// The bytes at the start of `received` that are empty lines (CRLF): a client
// may end a body with one more, and a server ignores them before a request.
std::size_t empty_lines_before_request(std::string_view received);

// Once `head_start` holds the whole request line (up to its LF), a later
// HTTP/1 minor version in it ("HTTP/1.2") is rewritten in place to HTTP/1.1,
// the highest this server speaks, so that it is served as one; true from
// then on.
bool settle_minor_version(std::span<char> head_start);

// Of a request line not yet whole, the bytes a parser may judge already: all
// before the version (up to the last space so far), so that a bad method or
// target is refused at once while the version waits for its line end.
std::size_t before_version(std::string_view unsettled_line);

}  // namespace tavrin::http
