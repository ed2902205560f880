/*
 * Copies the channel's response headers to the client, skipping those relay::keptForClient rejects
 * and the content type, then passes each written piece on while counting its bytes and timing the
 * first.
 */
#include "translate/client_output.hpp"

#include "core/strings.hpp"
#include "upstream/relay_request.hpp"

namespace corvane::translate {

ClientOutput::ClientOutput(http::ResponseWriter& w, upstream::Response& answer, relay::respSink* capture,
                           relay::ForwardResult& result)
    : w_(w), capture_(capture), result_(result) {
  for (const auto& [name, value] : answer.headers().fields()) {
    const std::string lower = core::toLowerASCII(name);
    if (!relay::keptForClient(lower) || lower == "content-type") continue;
    w.header().add(name, value);
  }
}

void ClientOutput::write(std::string_view bytes, bool flush) {
  if (capture_) capture_->write(bytes);
  Status st = w_.write(bytes);
  if (st.ok() && flush) st = w_.flush();
  // Only pieces the client took count; a failed write or flush, or an empty piece, leaves the
  // result alone.
  if (!st.ok() || bytes.empty()) return;
  result_.bytes += static_cast<int64_t>(bytes.size());
  if (result_.first_byte_ms == 0) {
    result_.first_byte_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
  }
}

}  // namespace corvane::translate
