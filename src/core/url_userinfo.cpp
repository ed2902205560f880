#include "core/url_userinfo.hpp"

#include <optional>

namespace corvane::core {
namespace {

// The userinfo of `url`: the text between the scheme's "//" (or the start) and the last '@' before the path, query
// or fragment, as [begin, end) with `end` at that '@'.
struct Span {
  size_t begin, end;
};

std::optional<Span> userinfoOf(std::string_view url) {
  size_t start = 0;
  if (size_t scheme = url.find("://"); scheme != std::string_view::npos) start = scheme + 3;
  const std::string_view authority = url.substr(start, url.find_first_of("/?#", start) - start);
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  return Span{start, start + at};
}

// The userinfo as shown: the user name and the mask, or the mask alone.
std::string shownUserinfo(std::string_view info) {
  const size_t colon = info.find(':');
  if (colon == std::string_view::npos) return std::string(kUserinfoMask);
  return std::string(info.substr(0, colon + 1)) + std::string(kUserinfoMask);
}

std::string_view part(std::string_view s, Span sp) {
  return s.substr(sp.begin, sp.end - sp.begin);
}

}  // namespace

std::string maskURLUserinfo(std::string_view url) {
  const auto u = userinfoOf(url);
  if (!u) return std::string(url);
  return std::string(url.substr(0, u->begin)) + shownUserinfo(part(url, *u)) + std::string(url.substr(u->end));
}

std::string keepMaskedUserinfo(std::string_view incoming, std::string_view stored) {
  const auto in = userinfoOf(incoming), was = userinfoOf(stored);
  if (!in || !was || part(incoming, *in) != shownUserinfo(part(stored, *was))) return std::string(incoming);
  return std::string(incoming.substr(0, in->begin)) + std::string(part(stored, *was)) +
         std::string(incoming.substr(in->end));
}

}  // namespace corvane::core
