// The host a request names (RFC 9112 section 3.2), and the hosts a server
// bound to a loopback address answers for: a page of another site whose name
// was made to resolve to 127.0.0.1 must not reach a server on this machine.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/message.hpp>

namespace tavrin::http {

// 127.0.0.0/8, ::1 and ::ffff:127.x.x.x.
bool is_loopback_address(const boost::asio::ip::address& address);

// Whether a Host value names this machine's loopback interface: a loopback
// address, "localhost" or a name under ".localhost" (any case, a trailing dot
// allowed), with any port or none. A name that begins like an IPv4 address
// ("127.0.0.1.example") is a name.
bool names_loopback_host(std::string_view host);

// Whether `value` is a Host value: "host[:port]" (RFC 3986 section 3.2.2:
// an IP literal, an IPv4 address or a reg-name, which may begin like an IPv4
// address), without user information.
bool is_host_value(std::string_view value);

// A host name a server on a loopback address is served under besides the
// loopback names (behind a reverse proxy that keeps the public Host): a name,
// an IPv4 address or a bracketed IPv6 address, without a port. Returns it as
// requests are compared with it (lower case, without a trailing dot), or
// nothing when `entry` is no such host.
std::optional<std::string> served_host_name(std::string_view entry);

// The hosts a server answers for.
struct HostRule {
  // Bound to a loopback address: only loopback names and `served_names` (as
  // served_host_name gives them) are answered, with any port.
  bool loopback_only = false;
  std::vector<std::string> served_names;
};

// An answer given instead of serving a request; the connection then closes.
struct HostRefusal {
  unsigned status;
  std::string_view body;
};

// Settles the host of a request whose head has been read. Refused 400: a
// Host field given twice, one that is no "host[:port]", or none on HTTP/1.1.
// An absolute-form target's authority then replaces Host and the target
// becomes its origin form. A host the rule does not answer for is refused
// 421 (an HTTP/1.0 request without one is served).
std::optional<HostRefusal> settle_host(boost::beast::http::request_header<>& head, const HostRule& rule);

}  // namespace tavrin::http
