#pragma once
// Forwarding the answer of a bridged call: the channel's answer, whole or streamed, read in its protocol and written
// in the client's, with pseudonyms restored, both sides captured and the channel's own bytes read for usage,
// metadata and stream errors exactly as for a call that needs no bridge.

#include <cstdint>

#include "http/response_writer.hpp"
#include "privacy/filter.hpp"
#include "relay/forward.hpp"
#include "translate/answer_writers.hpp"
#include "translate/gemini_answers.hpp"
#include "upstream/client.hpp"

namespace corvane::translate {

enum class Wire { Anthropic, Chat, Responses, Gemini };

struct Bridge {
  Wire channel = Wire::Chat;  // what the channel speaks: Anthropic, Chat or Gemini
  Wire client = Wire::Chat;   // what the client speaks
  ClientWants wants;
  GeminiStream gemini_form = GeminiStream::Sse;  // a Gemini client's stream: events, or one JSON array
  int64_t prompt_estimate = 0;                   // an Anthropic client's input tokens before the channel counts them
};

relay::ForwardResult writeBridged(http::ResponseWriter& w, upstream::Response& answer, const Bridge& b, bool stream,
                                  privacy::Filter* filter, relay::respSink* client_sink, relay::respSink* channel_sink);

}  // namespace corvane::translate
