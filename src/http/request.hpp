#pragma once
// A request as handlers see it: the head is parsed, the body is pulled on demand.

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "http/headers.hpp"

namespace corvane::http {

// The request body, read in pieces at the handler's pace. Not thread-safe.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // Reads up to `n` bytes into `buf`; 0 means the body is complete. An error means the client went away or sent
  // a malformed body.
  virtual Result<size_t> read(char* buf, size_t n) = 0;
};

struct Request {
  std::string method;
  std::string target;     // the request-target as sent
  std::string path;       // percent-decoded path
  std::string raw_query;  // after "?", as sent
  Headers headers;
  std::string host;    // the Host header
  std::string remote;  // the client's "address:port"
  // The declared body length; nullopt when the length is unknown (chunked).
  std::optional<uint64_t> content_length = 0;
  BodyReader* body = nullptr;
  std::map<std::string, std::string, std::less<>> path_values;  // "{id}" segments of the matched pattern
  // Set when the server shuts down or the client is known to be gone; long-running handlers watch it.
  const std::atomic<bool>* cancelled = nullptr;

  std::string_view pathValue(std::string_view name) const {
    auto it = path_values.find(name);
    return it == path_values.end() ? std::string_view() : std::string_view(it->second);
  }
  // The first value of a query parameter, decoded; nullopt when absent.
  std::optional<std::string> query(std::string_view name) const;
  bool isCancelled() const { return cancelled && cancelled->load(std::memory_order_relaxed); }
};

}  // namespace corvane::http
