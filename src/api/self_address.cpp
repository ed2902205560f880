#include "api/self_address.hpp"

#include <charconv>

#include <fmt/format.h>
#include <boost/url/parse.hpp>

#include "core/strings.hpp"
#include "core/url_userinfo.hpp"

namespace corvane::api {
namespace {

bool loopbackHost(std::string_view host) {
  const std::string h = core::toLowerASCII(host);
  return h == "localhost" || h.ends_with(".localhost") || h.starts_with("127.") || h == "0.0.0.0" || h == "::1" ||
         h == "[::1]";
}

// The port of a loopback Host header, or 0.
int64_t hostPort(std::string_view host) {
  const size_t colon = host.rfind(':');
  if (colon == std::string_view::npos || host.find(']', colon) != std::string_view::npos) return 0;
  if (!loopbackHost(host.substr(0, colon))) return 0;
  int64_t port = 0;
  const std::string_view digits = host.substr(colon + 1);
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  return ec == std::errc() && end == digits.data() + digits.size() ? port : 0;
}

}  // namespace

std::optional<std::string> selfAddressWarning(std::string_view base_url, std::string_view request_host,
                                              int64_t configured_port) {
  auto u = boost::urls::parse_uri(core::trimSpace(base_url));
  if (!u || !loopbackHost(u->host())) return std::nullopt;
  int64_t port = u->has_port() ? u->port_number() : 0;
  if (port == 0) port = core::equalFoldASCII(u->scheme(), "https") ? 443 : 80;
  if (port != configured_port && port != hostPort(request_host)) return std::nullopt;
  return fmt::format("渠道地址 {} 指向本服务自身:经此渠道的调用会回环,将被拒绝。请改为上游服务的地址",
                     core::maskURLUserinfo(core::trimSpace(base_url)));
}

}  // namespace corvane::api
