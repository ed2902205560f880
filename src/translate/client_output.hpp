#pragma once
// The client's side of a translated answer: the channel's headers that still hold for it, and every write counted,
// timed and captured as ordinary forwarding does.

#include <chrono>
#include <string_view>

#include "http/response_writer.hpp"
#include "relay/forward.hpp"
#include "upstream/client.hpp"

namespace corvane::translate {

class ClientOutput {
 public:
  // Copies the channel's headers except those of the connection, the length and the type, which the translation
  // sets anew. `result` receives the byte count and the time to the first byte.
  ClientOutput(http::ResponseWriter& w, upstream::Response& answer, relay::respSink* capture,
               relay::ForwardResult& result);

  // A failed write is not an error here: the client went away, and the channel's answer is still read to its end
  // for the records.
  void write(std::string_view bytes, bool flush);

 private:
  http::ResponseWriter& w_;
  relay::respSink* capture_;
  relay::ForwardResult& result_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace corvane::translate
