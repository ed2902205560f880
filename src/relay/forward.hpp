#pragma once
// Passing a channel's answer to the client: filtered headers, the status, then the body, whole or streamed
// chunk by chunk with a flush after every write, while both sides are captured and the bytes received are read
// for usage, metadata and stream errors.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http/response_writer.hpp"
#include "privacy/filter.hpp"
#include "relay/usage.hpp"
#include "upstream/client.hpp"

namespace corvane::relay {

// The first `capN` bytes of one side of an answer, and the count of all bytes. Writing never fails.
struct respSink {
  explicit respSink(int64_t cap) : capN(cap) {}
  void write(std::string_view b);

  std::string buf;
  int64_t capN;
  int64_t total = 0;
};

inline constexpr int64_t kCaptureBytes = 262144;
// A whole (not streamed) answer is held in memory to be read and restored: a longer one is refused.
inline constexpr size_t kMaxWholeAnswer = 100663296;  // 96 MiB
inline constexpr size_t kStreamBuffer = 32768;

struct ForwardResult {
  int64_t bytes = 0;  // body bytes written to the client
  int status = 0;     // the status recorded for the call (502 when a stream carried an error)
  Usage usage;
  respMeta meta;
  int64_t first_byte_ms = 0;
  std::string stream_error;
  // Set when the answer could not be passed on at all (a whole answer over kMaxWholeAnswer): nothing was written,
  // and the caller answers the client with this text as the channel's failure.
  std::string failure;
};

struct ForwardOptions {
  bool stream = false;
  privacy::Filter* filter = nullptr;
  respSink* client_sink = nullptr;
  respSink* channel_sink = nullptr;
  bool restore_events = false;
  std::string_view endpoint;
};

// Whether a header of a channel's answer goes on to the client: not the connection's own (hop-by-hop), never a
// cookie (set for our origin, it would reach every local page and every other channel's answers), and not the
// policies this server sets on every answer itself.
bool keptForClient(std::string_view lower_name);

ForwardResult writeResp(http::ResponseWriter& w, upstream::Response& answer, const ForwardOptions& o);

// A whole answer; a failed read ends it with what had arrived. An answer longer than `limit` (declared or sent)
// is an error, read no further than one byte past the limit: cut, it would reach the client as a broken success.
Result<std::string> readWholeAnswer(upstream::Response& answer, size_t limit = kMaxWholeAnswer);

// readWholeAnswer for a forwarder: on failure the answer is closed and `result` says the channel failed (nothing is
// written; the caller answers the client).
std::optional<std::string> takeWholeAnswer(upstream::Response& answer, ForwardResult& result);

// A streamed answer read to its end, for writers that translate it: each piece is read for usage, metadata and
// stream errors and captured, then handed to `next`. Returns what the reading found.
sseScanner readStreamedAnswer(upstream::Response& answer, respSink* channel_sink,
                              const std::function<void(std::string_view)>& next);

}  // namespace corvane::relay
