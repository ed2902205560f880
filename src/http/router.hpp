#pragma once
// Method-and-path patterns: "GET /api/channels/{id}". A "{name}" segment matches one non-empty path segment; a
// GET pattern also answers HEAD. A request that matches no pattern goes to the fallback (there is no 405).

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "http/handler.hpp"

namespace corvane::http {

class Router {
 public:
  void handle(std::string_view pattern, Handler h);
  void fallback(Handler h) { fallback_ = std::move(h); }
  void serve(ResponseWriter& w, Request& r) const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;
    Handler handler;
  };
  const Route* match(const Request& r, std::string_view method) const;

  std::unordered_map<std::string, Handler> exact_;  // "METHOD path" of patterns without wildcards
  std::vector<Route> wild_;
  Handler fallback_;
};

}  // namespace corvane::http
