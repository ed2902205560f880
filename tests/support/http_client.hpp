#pragma once
// A small blocking HTTP client for tests (libcurl, never proxied).

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace corvane::testing {

struct HttpResponse {
  long status = 0;  // 0 when the exchange failed
  std::string error;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::string header(const std::string& name) const;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;
  std::chrono::milliseconds timeout = std::chrono::seconds(10);
};

HttpResponse fetch(const HttpRequest& req);
inline HttpResponse get(const std::string& url, std::vector<std::string> headers = {}) {
  return fetch({.url = url, .headers = std::move(headers)});
}

}  // namespace corvane::testing
