/*
 * Checks a request's Host fields and, for a server bound to a loopback address, whether the host
 * it names is one the server answers for. parse_host turns a Host value into HostParts: a
 * bracketed IP literal goes through Boost.URL's authority parser, and anything else is split by
 * hand into name and port, so a name that begins like an IPv4 address stays a name. names_loopback
 * and the rule's served names are compared against that normalized host. settle_host first checks
 * the Host count and form, then folds an absolute-form target into Host, and only then applies the
 * rule.
 */
#include "http/host_rules.hpp"

#include <algorithm>

#include <boost/beast/http/field.hpp>
#include <boost/url/ipv4_address.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/decode_view.hpp>
#include <boost/url/pct_string_view.hpp>

#include "http/headers.hpp"
#include "http/request.hpp"
#include "logging/log.hpp"

namespace tavrin::http {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
namespace urls = boost::urls;

namespace {

constexpr const char* host_log_target = "tavrin::http";

// The 400 answer carries no body text.
constexpr HostRefusal malformed_host{400, ""};
constexpr HostRefusal misdirected{
    421, "Misdirected Request: this server is bound to a loopback address and answers only for localhost, "
         "a name under .localhost, a loopback address or a host name it is told it is served under\n"};

// The host of a Host value, in the form hosts are compared in.
struct HostParts {
  urls::host_type type;
  std::string host;  // a name decoded, in lower case, without a trailing dot; an IPv6 address as "[canonical]"
  bool has_port;
};

// Unreserved and sub-delims characters plus '%', whose escapes make_pct_string_view checks
// afterwards.
bool is_reg_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~!$&'()*+,;=%").find(c) != std::string_view::npos;
}

// Any count of digits, none included, so "localhost:" is accepted with has_port set; no numeric
// range is checked.
bool is_port(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// User information is refused; an IPv6 host is rewritten through asio's text form, so
// "[0:0:0:0:0:0:0:1]" and "[::1]" compare equal.
std::optional<HostParts> parse_ip_literal(std::string_view value) {
  const auto parsed = urls::parse_authority(urls::string_view(value.data(), value.size()));
  if (!parsed || parsed->has_userinfo()) return std::nullopt;
  HostParts parts{parsed->host_type(), lowercase_ascii(parsed->encoded_host()), parsed->has_port()};
  if (parts.type == urls::host_type::ipv6)
    parts.host = "[" + asio::ip::address_v6(parsed->host_ipv6_address().to_bytes()).to_string() + "]";
  return parts;
}

// RFC 3986 section 3.2.2: host = IP-literal / IPv4address / reg-name, and a
// reg-name may begin like an IPv4 address ("10.0.0.5.nip.io"), which Boost's
// authority grammar refuses; so only an IP literal is left to it.
std::optional<HostParts> parse_host(std::string_view value) {
  if (value.starts_with('[')) return parse_ip_literal(value);
  // Only the first colon splits; a second one lands in the port text and fails is_port, as in
  // "a:1:2".
  const auto colon = value.find(':');
  const std::string_view name = value.substr(0, colon);
  const bool has_port = colon != std::string_view::npos;
  if (has_port && !is_port(value.substr(colon + 1))) return std::nullopt;
  if (!std::all_of(name.begin(), name.end(), is_reg_name_char)) return std::nullopt;
  // Refuses a '%' that is not followed by two hex digits.
  const auto encoded = urls::make_pct_string_view(urls::string_view(name.data(), name.size()));
  if (!encoded) return std::nullopt;
  // A dotted quad is kept as an IPv4 host without decoding; "10.0.0.5.nip.io" fails here and goes
  // on as a name.
  if (urls::parse_ipv4_address(urls::string_view(name.data(), name.size())))
    return HostParts{urls::host_type::ipv4, std::string(name), has_port};
  std::string decoded;
  // Iterating the decode view yields decoded bytes, so "LOCAL%48OST" becomes "localhost" once
  // lowered.
  for (const char c : **encoded) decoded.push_back(c);
  decoded = lowercase_ascii(decoded);
  // Only one trailing dot is dropped: "localhost." matches, "localhost.." keeps a dot and does
  // not.
  if (decoded.ends_with('.')) decoded.pop_back();
  return HostParts{urls::host_type::name, std::move(decoded), has_port};
}

bool names_loopback(const HostParts& parts) {
  switch (parts.type) {
    case urls::host_type::ipv4:
      return is_loopback_address(asio::ip::make_address_v4(parts.host));
    case urls::host_type::ipv6:
      // Strips the brackets parse_ip_literal added before parsing the address.
      return is_loopback_address(asio::ip::make_address_v6(parts.host.substr(1, parts.host.size() - 2)));
    case urls::host_type::name:
      return parts.host == "localhost" || parts.host.ends_with(".localhost");
    // Any other host type, such as an IPvFuture literal, does not count as loopback.
    default:
      return false;
  }
}

// Without loopback_only every host is answered; otherwise an unparsable value is refused, and
// served names are compared with the normalized host, its port ignored.
bool answers(const HostRule& rule, std::string_view host) {
  if (!rule.loopback_only) return true;
  const auto parts = parse_host(host);
  if (!parts) return false;
  return names_loopback(*parts) || std::ranges::find(rule.served_names, parts->host) != rule.served_names.end();
}

}  // namespace

bool is_loopback_address(const asio::ip::address& address) {
  if (address.is_v4()) return address.to_v4().is_loopback();
  const auto v6 = address.to_v6();
  return v6.is_loopback() || (v6.is_v4_mapped() && asio::ip::make_address_v4(asio::ip::v4_mapped, v6).is_loopback());
}

bool names_loopback_host(std::string_view host) {
  const auto parts = parse_host(host);
  return parts && names_loopback(*parts);
}

bool is_host_value(std::string_view value) { return parse_host(value).has_value(); }

// Refuses a port and an empty host, so ":80" gives nothing, while "Example.COM." gives
// "example.com".
std::optional<std::string> served_host_name(std::string_view entry) {
  auto parts = parse_host(entry);
  if (!parts || parts->has_port || parts->host.empty()) return std::nullopt;
  return std::move(parts->host);
}

std::optional<HostRefusal> settle_host(bhttp::request_header<>& head, const HostRule& rule) {
  const auto fields = head.count(bhttp::field::host);
  // Two Host fields, none on HTTP/1.1, or a value such as "a b" give 400; an HTTP/1.0 request
  // without Host passes.
  if (fields > 1 || (fields == 0 && head.version() >= 11) ||
      (fields == 1 && !is_host_value(head[bhttp::field::host]))) {
    TAVRIN_LOG_DEBUG(host_log_target, "Refusing a request with {} Host fields, or an invalid one", fields);
    return malformed_host;
  }
  // Runs after the count check, so an absolute-form HTTP/1.1 request still needs one valid Host
  // field, even though its value is then replaced.
  if (auto absolute = split_absolute_form(head.target())) {
    // The target names the host; a Host field is ignored.
    head.set(bhttp::field::host, absolute->authority);
    head.target(absolute->origin_form);
  }
  const auto host = head.find(bhttp::field::host);
  // No Host field is left only for HTTP/1.0 without an absolute-form target, and then the rule is
  // not applied.
  if (host != head.end() && !answers(rule, host->value())) {
    TAVRIN_LOG_WARN(host_log_target, "Refused a request for host {}: the server answers only loopback names",
                    std::string_view(host->value()));
    return misdirected;
  }
  return std::nullopt;
}

}  // namespace tavrin::http
