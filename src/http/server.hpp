#pragma once
// The HTTP/1.1 server: one thread per connection, up to a limit of connections at once; a limit on reading a
// request's header (which also bounds how long an idle keep-alive connection waits) and on each wait for its body;
// no write limit, since answers stream for as long as the channel takes. Every descriptor it opens is
// close-on-exec. Only this file's implementation sees Beast.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/result.hpp"
#include "http/handler.hpp"

namespace corvane::http {

// Connections served at once. Each costs a thread; a desktop's tools hold a few dozen at most, so this only stops
// a local process that opens connections until the program runs out of threads or descriptors.
inline constexpr size_t kMaxConnections = 512;

class Server {
 public:
  struct Options {
    std::chrono::milliseconds header_timeout = std::chrono::seconds(15);
    // The longest wait for the next piece of a request body; a client that stops sending is closed.
    std::chrono::milliseconds body_timeout = std::chrono::seconds(30);
    // After an answer given before the client finished sending its body: how long the rest is still read and
    // dropped (so that the client reads the answer, not a reset) before the connection closes.
    std::chrono::milliseconds linger_time = std::chrono::seconds(2);
    // Past this many connections a new one is answered 503 and closed; logged once per burst.
    size_t max_connections = kMaxConnections;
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
