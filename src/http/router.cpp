#include "http/router.hpp"

#include <cassert>

namespace corvane::http {
namespace {

std::vector<std::string_view> split(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 1;  // paths begin with "/"
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

bool isWildcard(std::string_view seg) {
  return seg.size() > 2 && seg.front() == '{' && seg.back() == '}';
}

}  // namespace

void Router::handle(std::string_view pattern, Handler h) {
  const size_t blank = pattern.find(' ');
  assert(blank != std::string_view::npos && "patterns name a method");
  const std::string method(pattern.substr(0, blank));
  const std::string_view path = pattern.substr(blank + 1);
  Route route{method, {}, std::move(h)};
  bool wild = false;
  for (auto seg : split(path)) {
    wild = wild || isWildcard(seg);
    route.segments.emplace_back(seg);
  }
  if (!wild) {
    exact_[method + " " + std::string(path)] = std::move(route.handler);
    return;
  }
  wild_.push_back(std::move(route));
}

const Router::Route* Router::match(const Request& r, std::string_view method) const {
  if (wild_.empty()) return nullptr;
  const auto segs = split(r.path);
  for (const auto& route : wild_) {
    if (route.method != method || route.segments.size() != segs.size()) continue;
    bool ok = true;
    for (size_t i = 0; i < segs.size() && ok; ++i) {
      ok = isWildcard(route.segments[i]) ? !segs[i].empty() : route.segments[i] == segs[i];
    }
    if (ok) return &route;
  }
  return nullptr;
}

void Router::serve(ResponseWriter& w, Request& r) const {
  auto tryMethod = [&](std::string_view method) -> bool {
    std::string key;
    key.reserve(method.size() + 1 + r.path.size());
    key.append(method).append(" ").append(r.path);
    if (auto it = exact_.find(key); it != exact_.end()) {
      it->second(w, r);
      return true;
    }
    if (const Route* route = match(r, method)) {
      const auto segs = split(r.path);
      for (size_t i = 0; i < segs.size(); ++i) {
        const auto& pat = route->segments[i];
        if (isWildcard(pat)) r.path_values[pat.substr(1, pat.size() - 2)] = std::string(segs[i]);
      }
      route->handler(w, r);
      return true;
    }
    return false;
  };
  if (tryMethod(r.method)) return;
  if (r.method == "HEAD" && tryMethod("GET")) return;
  if (fallback_) fallback_(w, r);
}

}  // namespace corvane::http
