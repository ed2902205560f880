#pragma once
// Forwarding the answer of a bridged call: the channel's answer, whole or streamed, read in its protocol and written
// in the client's, with pseudonyms restored, both sides captured and the channel's own bytes read for usage,
// metadata and stream errors exactly as for a call that needs no bridge.

#include <cstdint>

#include "http/response_writer.hpp"
#include "privacy/filter.hpp"
#include "relay/forward.hpp"
#include "translate/answer_writers.hpp"
#include "upstream/client.hpp"

namespace corvane::translate {

enum class Wire { Anthropic, Chat, Responses };

struct Bridge {
  Wire channel = Wire::Chat;  // what the channel speaks
  Wire client = Wire::Chat;   // what the client speaks: Chat or Responses
  ClientWants wants;
};

relay::ForwardResult writeBridged(http::ResponseWriter& w, upstream::Response& answer, const Bridge& b, bool stream,
                                  privacy::Filter* filter, relay::respSink* client_sink,
                                  relay::respSink* channel_sink);

}  // namespace corvane::translate
