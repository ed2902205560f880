#pragma once
// The HTTP client toward the channels (libcurl). A response exposes its status and headers first and then a pull
// read() for the body, so that failover can look at the status before any byte is consumed and forwarding goes at
// the client's pace.
//
// Each exchange runs on the calling thread with a multi handle checked out of a pool (libcurl handles are never
// shared between threads); connections stay cached in that handle, and the pool hands out the most recently
// returned handle first, so sequential calls to a channel reuse one connection.
//
// Settings: proxy from the environment (loopback never proxied), connect and TLS 10 s, TCP keep-alive 30 s, idle
// connections dropped after 90 s, HTTP/1.1 only, gzip asked for and decoded when the request names no encoding.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "http/headers.hpp"

namespace corvane::upstream {

struct Request {
  std::string method = "POST";
  std::string url;
  http::Headers headers;
  std::string_view body;  // REQUIRES: outlives the Response
  // Covers connecting, the header and the whole body, until the Response is closed.
  std::chrono::milliseconds timeout = std::chrono::seconds(900);
  // Set when the caller's client went away: the exchange ends at the next wait with an error.
  const std::atomic<bool>* cancelled = nullptr;
};

class Response {
 public:
  virtual ~Response() = default;
  virtual int status() const = 0;
  virtual const http::Headers& headers() const = 0;
  // Up to `n` body bytes; 0 at the end. An error when the transfer broke off, timed out or was cancelled.
  virtual Result<size_t> read(char* buf, size_t n) = 0;
  // As read(), but gives up with an error once `deadline` passes without a byte; the exchange stays open, so the
  // caller decides whether to wait on or close it. Answers that are all there at once need not override it.
  virtual Result<size_t> readBy(char* buf, size_t n, std::chrono::steady_clock::time_point deadline) {
    (void)deadline;
    return read(buf, n);
  }
  // Ends the exchange (an unfinished one loses its connection); reads afterwards return 0.
  virtual void close() = 0;
};

class Client {
 public:
  struct Options {
    std::chrono::milliseconds connect_timeout = std::chrono::seconds(10);
    std::chrono::seconds keepalive = std::chrono::seconds(30);
    std::chrono::seconds idle_timeout = std::chrono::seconds(90);
    size_t idle_handles = 16;         // pooled multi handles kept idle
    long connections_per_handle = 4;  // cached connections per handle: 64 idle connections in all
  };

  Client();
  explicit Client(Options options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends the request and waits for the status and headers. A transport failure (no answer) is an error.
  Result<std::unique_ptr<Response>> send(const Request& req);

  struct Handle;

 private:
  std::unique_ptr<Handle> checkout();
  void checkin(std::unique_ptr<Handle> h);
  friend class Exchange;

  const Options options_;
  std::string no_proxy_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Handle>> idle_;  // guarded by mu_; most recently returned last
};

}  // namespace corvane::upstream
