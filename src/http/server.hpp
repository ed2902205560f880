#pragma once
// The HTTP/1.1 server: one thread per connection, a limit on reading a request's header (which also bounds how
// long an idle keep-alive connection waits), and no other read, write or idle limit, since answers stream for as
// long as the channel takes. Only this file's implementation sees Beast.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/result.hpp"
#include "http/handler.hpp"

namespace corvane::http {

class Server {
 public:
  struct Options {
    std::chrono::milliseconds header_timeout = std::chrono::seconds(15);
  };

  explicit Server(Options options);
  ~Server();  // shuts down at once if still serving
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens on an IPv4 address; port 0 takes a free port.
  Status listen(std::string_view address, uint16_t port);
  uint16_t port() const;

  // Accepts and answers with `handler` until shutdown. Returns success after shutdown, or the error that ended
  // accepting.
  Status serve(Handler handler);

  // Stops accepting and closes idle connections; requests still running after `grace` are cut (their handlers
  // see Request::cancelled). Returns when every connection has ended, or shortly after the grace period.
  void shutdown(std::chrono::milliseconds grace);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace corvane::http
