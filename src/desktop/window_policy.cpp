#include "desktop/window_policy.hpp"

#include <boost/url/parse.hpp>

#include "core/strings.hpp"

namespace corvane::desktop {
namespace {

struct Parsed {
  std::string origin;
  bool userinfo = false;
};

Parsed parse(std::string_view url) {
  auto u = boost::urls::parse_uri(url);
  if (!u) return {};
  const std::string scheme = core::toLowerASCII(u->scheme());
  if (scheme == "blob") return parse(u->encoded_path());
  if (scheme != "http" && scheme != "https") return {};
  if (u->encoded_host().empty()) return {};
  std::string origin = scheme + "://" + core::toLowerASCII(u->encoded_host());
  if (u->has_port() && !u->port().empty()) {
    const bool default_port = (scheme == "http" && u->port() == "80") || (scheme == "https" && u->port() == "443");
    if (!default_port) origin += ":" + std::string(u->port());
  }
  return {std::move(origin), u->has_userinfo()};
}

}  // namespace

std::string originOf(std::string_view url) {
  return parse(url).origin;
}

platform::WindowNavigation navigationFor(std::string_view url, std::string_view origin) {
  const Parsed p = parse(url);
  if (p.origin.empty()) return platform::WindowNavigation::Refuse;
  if (p.origin == origin && !p.userinfo) return platform::WindowNavigation::Stay;
  // Only a plain http(s) address goes out; a blob: one of another origin is no page to show anywhere.
  const std::string scheme = core::toLowerASCII(url.substr(0, url.find(':')));
  if (scheme != "http" && scheme != "https") return platform::WindowNavigation::Refuse;
  return platform::WindowNavigation::Browser;
}

}  // namespace corvane::desktop
