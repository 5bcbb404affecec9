#include "http/host_rules.hpp"

#include <boost/beast/http/field.hpp>
#include <boost/url/parse.hpp>

#include "http/headers.hpp"
#include "http/request.hpp"
#include "logging/log.hpp"

namespace tavrin::http {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
namespace urls = boost::urls;

namespace {

constexpr const char* host_log_target = "tavrin::http";

constexpr HostRefusal malformed_host{400, ""};
constexpr HostRefusal misdirected{
    421, "Misdirected Request: this server is bound to a loopback address and answers only for localhost, "
         "a name under .localhost or a loopback address\n"};

// RFC 9110's Host value: an authority without user information.
std::optional<urls::authority_view> parse_host(std::string_view host) {
  auto parsed = urls::parse_authority(urls::string_view(host.data(), host.size()));
  if (!parsed || parsed->has_userinfo()) return std::nullopt;
  return *parsed;
}

bool is_loopback_name(std::string name) {
  name = lowercase_ascii(name);
  if (name.ends_with('.')) name.pop_back();
  return name == "localhost" || name.ends_with(".localhost");
}

}  // namespace

bool is_loopback_address(const asio::ip::address& address) {
  if (address.is_v4()) return address.to_v4().is_loopback();
  const auto v6 = address.to_v6();
  return v6.is_loopback() || (v6.is_v4_mapped() && asio::ip::make_address_v4(asio::ip::v4_mapped, v6).is_loopback());
}

bool names_loopback_host(std::string_view host) {
  const auto authority = parse_host(host);
  if (!authority) return false;
  switch (authority->host_type()) {
    case urls::host_type::ipv4:
      return is_loopback_address(asio::ip::address_v4(authority->host_ipv4_address().to_uint()));
    case urls::host_type::ipv6:
      return is_loopback_address(asio::ip::address_v6(authority->host_ipv6_address().to_bytes()));
    case urls::host_type::name:
      return is_loopback_name(authority->host_name());
    default:
      return false;
  }
}

std::optional<HostRefusal> settle_host(bhttp::request_header<>& head, bool loopback_only) {
  const auto fields = head.count(bhttp::field::host);
  if (fields > 1 || (fields == 0 && head.version() >= 11) ||
      (fields == 1 && !parse_host(head[bhttp::field::host]))) {
    TAVRIN_LOG_DEBUG(host_log_target, "Refusing a request with {} Host fields, or an invalid one", fields);
    return malformed_host;
  }
  if (auto absolute = split_absolute_form(head.target())) {
    // The target names the host; a Host field is ignored.
    head.set(bhttp::field::host, absolute->authority);
    head.target(absolute->origin_form);
  }
  const auto host = head.find(bhttp::field::host);
  if (loopback_only && host != head.end() && !names_loopback_host(host->value())) {
    TAVRIN_LOG_WARN(host_log_target, "Refused a request for host {}: the server answers only loopback names",
                    std::string_view(host->value()));
    return misdirected;
  }
  return std::nullopt;
}

}  // namespace tavrin::http
