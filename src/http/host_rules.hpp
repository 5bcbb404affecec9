// The host a request names (RFC 9112 section 3.2), and the hosts a server
// bound to a loopback address answers for: a page of another site whose name
// was made to resolve to 127.0.0.1 must not reach a server on this machine.
#pragma once

#include <optional>
#include <string_view>

#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/message.hpp>

namespace tavrin::http {

// 127.0.0.0/8, ::1 and ::ffff:127.x.x.x.
bool is_loopback_address(const boost::asio::ip::address& address);

// Whether a Host value names this machine's loopback interface: a loopback
// address, "localhost" or a name under ".localhost" (any case, a trailing dot
// allowed), with any port or none.
bool names_loopback_host(std::string_view host);

// An answer given instead of serving a request; the connection then closes.
struct HostRefusal {
  unsigned status;
  std::string_view body;
};

// Settles the host of a request whose head has been read. Refused 400: a
// Host field given twice, one that is no "host[:port]", or none on HTTP/1.1.
// An absolute-form target's authority then replaces Host and the target
// becomes its origin form. With `loopback_only`, a host that is not a
// loopback name is refused 421 (an HTTP/1.0 request without one is served).
std::optional<HostRefusal> settle_host(boost::beast::http::request_header<>& head, bool loopback_only);

}  // namespace tavrin::http
