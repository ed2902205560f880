/*
 * Turns an OpenAI-style channel's answer to a translated call back into what an Anthropic client
 * expects, as one whole message or as an event stream. writeAnthropicFromOpenAI picks the path
 * from the stream flag and the channel's status. On the streamed path, a2oStream chains a chat
 * chunk reader, an EndSeen, an optional restoring sink and the Anthropic event writer. Whole
 * answers, and error answers, go through the one-shot functions, and filter restoration runs on
 * the finished text.
 */
#include "translate/response.hpp"

#include "relay/usage.hpp"
#include "translate/answer_readers.hpp"
#include "translate/client_output.hpp"
#include "translate/json_access.hpp"
#include "translate/restoring_sink.hpp"
#include "translate/whole_or_stream.hpp"

namespace corvane::translate {

std::string anthropicErrorFromOpenAI(int status, std::string_view body) {
  return anthropicErrorJSON(status, body);
}

// The completion is read into the shared answer form first, so a body that is not a chat
// completion fails here before anything is written.
Result<std::string> openAIResponseToAnthropic(std::string_view body, int64_t prompt_estimate) {
  auto a = readChatCompletion(body);
  if (!a.ok()) return a.error();
  return anthropicMessageJSON(*a, {.prompt_estimate = prompt_estimate});
}

a2oStream::a2oStream(Emit emit, std::string model, int64_t prompt_estimate, const privacy::Filter* call_filter)
    : emit_(std::move(emit)), wants_{.model = std::move(model), .prompt_estimate = prompt_estimate} {
  // Only a FilterPairs filter offers pairs, and an empty set counts as none, so no restoring stage
  // is built for it.
  const auto* with_pairs = dynamic_cast<const privacy::FilterPairs*>(call_filter);
  if (with_pairs && !with_pairs->Pairs().empty()) pairs_ = with_pairs->Pairs();
  join();
}

void a2oStream::join() {
  // Dependents go first: the reader refers to the EndSeen, which refers to the restoring sink or
  // the writer, so each is dropped before what it points at is replaced.
  reader_.reset();
  ending_.reset();
  restoring_.reset();
  writer_ = anthropicEventWriter(emit_, wants_);
  if (pairs_) restoring_ = restoringSink(*writer_, *pairs_);
  ending_ = std::make_unique<EndSeen>(restoring_ ? *restoring_ : *writer_);
  reader_ = chatChunkReader(*ending_);
}

void a2oStream::feed(std::string_view piece) {
  reader_->feed(piece);
}

void a2oStream::finish() {
  reader_->finish();
}

void a2oStream::whole(std::string_view completion) {
  auto doc = json::parse(completion, {.allow_invalid_utf8 = true});
  if (doc.ok() && doc->is_object()) {
    // An error object that names neither code nor message is still the channel's failure.
    if (obj(doc->get_object(), "error") && relay::streamError(*doc).empty()) {
      // An empty start followed by an end that carries the error gives the client an error event
      // in place of a message.
      ending_->begin({}, {});
      ending_->end({.error = "上游返回错误"});
      return;
    }
    // The channel's real prompt count is known before anything is written, so the chain is rebuilt
    // and the writer starts from that count rather than the estimate.
    if (const int64_t prompt = relay::parseUsage(*doc).Prompt; prompt > 0) {
      wants_.prompt_estimate = prompt;
      join();
    }
  }
  playWholeAnswer(completion, readChatCompletion, *ending_);
}

relay::ForwardResult writeAnthropicFromOpenAI(http::ResponseWriter& w, upstream::Response& answer, bool stream,
                                              privacy::Filter* filter, relay::respSink* client_sink,
                                              relay::respSink* channel_sink, int64_t prompt_estimate) {
  relay::ForwardResult result;
  result.status = answer.status();
  ClientOutput client(w, answer, client_sink, result);
  auto emit = [&](std::string_view bytes, bool flush) { client.write(bytes, flush); };
  const bool success = result.status >= 200 && result.status <= 299;
  if (stream && success) {
    w.header().set("Content-Type", "text/event-stream; charset=utf-8");
    w.header().set("Cache-Control", "no-cache");
    w.writeHeader(answer.status());
    a2oStream translator([&](std::string_view bytes) { emit(bytes, true); }, "", prompt_estimate, filter);
    // StreamOrWhole tells a real stream from a whole body sent despite "stream": true, and only
    // the latter goes through whole() below.
    StreamOrWhole body([&](std::string_view piece) { translator.feed(piece); });
    const relay::sseScanner scanner =
        relay::readStreamedAnswer(answer, channel_sink, [&](std::string_view piece) { body.feed(piece); });
    body.finish();
    if (body.whole()) {
      translator.whole(body.body());
      result.usage = relay::parseUsageFromJSON(body.body());
      result.meta = relay::collectJSONMeta(body.body());
    } else {
      translator.finish();
      result.usage = scanner.usage();
      result.meta = scanner.meta();
    }
    // An error the scanner found in the channel's own bytes wins, and otherwise the translator's
    // ending error is used.
    result.stream_error = scanner.errMsg().empty() ? translator.error() : scanner.errMsg();
  } else {
    auto whole = relay::takeWholeAnswer(answer, result);
    if (!whole) return result;  // nothing written: the caller answers with the channel's failure
    std::string body = std::move(*whole);
    result.usage = relay::parseUsageFromJSON(body);
    result.meta = relay::collectJSONMeta(body);
    if (channel_sink) channel_sink->write(body);
    std::string out;
    if (!success) {
      // The channel's refusal in the form the client reads, so that it can tell its user why.
      out = anthropicErrorFromOpenAI(result.status, body);
    } else if (auto failed = relay::streamErrorFromJSON(body); !failed.empty()) {
      result.status = 502;
      result.stream_error = failed;
      out = anthropicErrorFromOpenAI(502, body);
    } else if (auto translated = openAIResponseToAnthropic(body, prompt_estimate); translated.ok()) {
      out = std::move(*translated);
    } else {
      // An answer that cannot be read is no success, whatever its status said.
      result.status = 502;
      result.stream_error = translated.error().message;
      out = anthropicErrorMessage(502, result.stream_error);
    }
    // Restoration runs on the final text, error bodies included.
    if (filter) out = privacy::restoreWhole(*filter, out);
    w.header().set("Content-Type", "application/json; charset=utf-8");
    w.writeHeader(result.status);
    if (!out.empty()) emit(out, false);
  }
  answer.close();
  // A stream error under a success status is reported as 502. For example, a 200 stream cut before
  // its finish reason leaves a translator error, so the result says 502 even though the client
  // already received 200 headers.
  if (!result.stream_error.empty() && result.status >= 200 && result.status <= 399) result.status = 502;
  return result;
}

}  // namespace corvane::translate
