/*
 * Forwards a bridged answer from the channel's protocol to the client's. A set of per-Wire
 * switches picks the whole reader, stream reader, stream writer, whole writer and error writers,
 * and writeBridged joins them. For a successful streamed call, the channel's bytes go through
 * readStreamedAnswer into StreamOrWhole, then the stream reader, EndSeen, an optional restoring
 * sink and the client's writer. A body that StreamOrWhole reports as whole is replayed through
 * that same chain. Any other call is read whole and written once, as a converted answer or an
 * error. Usage, metadata and stream errors always come from the channel's own bytes into the
 * ForwardResult.
 */
#include "translate/bridge_forward.hpp"

#include "relay/usage.hpp"
#include "translate/answer_readers.hpp"
#include "translate/anthropic_writer.hpp"
#include "translate/client_output.hpp"
#include "translate/end_seen.hpp"
#include "translate/restoring_sink.hpp"
#include "translate/whole_or_stream.hpp"
#include "translate/writer_parts.hpp"

namespace corvane::translate {
namespace {

using WholeReader = Result<Answer> (*)(std::string_view);

WholeReader readerOf(Wire channel) {
  switch (channel) {
    case Wire::Anthropic:
      return readAnthropicMessage;
    case Wire::Gemini:
      return readGeminiResponse;
    default:
      return readChatCompletion;
  }
}

std::unique_ptr<StreamReader> streamReaderOf(Wire channel, AnswerSink& sink) {
  switch (channel) {
    case Wire::Anthropic:
      return anthropicEventReader(sink);
    case Wire::Gemini:
      return geminiEventReader(sink);
    default:
      return chatChunkReader(sink);
  }
}

// The Anthropic writer gets only the model and prompt_estimate; include_usage and tools are not
// passed to it.
std::unique_ptr<AnswerSink> streamWriterOf(const Bridge& b, Emit emit) {
  switch (b.client) {
    case Wire::Responses:
      return responsesEventWriter(std::move(emit), b.wants);
    case Wire::Anthropic:
      return anthropicEventWriter(std::move(emit), {.model = b.wants.model, .prompt_estimate = b.prompt_estimate});
    case Wire::Gemini:
      return geminiEventWriter(std::move(emit), b.wants, b.gemini_form);
    default:
      return chatChunkWriter(std::move(emit), b.wants);
  }
}

std::string wholeAnswerOf(const Bridge& b, const Answer& a) {
  switch (b.client) {
    case Wire::Responses:
      return responsesJSON(a, b.wants);
    case Wire::Anthropic:
      return anthropicMessageJSON(a, {.model = b.wants.model, .prompt_estimate = b.prompt_estimate});
    case Wire::Gemini:
      return geminiResponseJSON(a, b.wants);
    default:
      return chatCompletionJSON(a, b.wants);
  }
}

// The channel's error answer in the client's protocol.
std::string channelErrorOf(const Bridge& b, int status, std::string_view body) {
  // Chat and Responses clients both take OpenAI's error form.
  switch (b.client) {
    case Wire::Anthropic:
      return anthropicErrorJSON(status, body);
    case Wire::Gemini:
      return geminiErrorJSON(status, body);
    default:
      return openAIErrorFromAnthropic(body);
  }
}

// The relay's own failure in the client's protocol.
std::string failureOf(const Bridge& b, std::string_view message) {
  // The relay's own failure is always reported as 502; OpenAI clients get the error object built
  // here with type server_error.
  switch (b.client) {
    case Wire::Anthropic:
      return anthropicErrorMessage(502, message);
    case Wire::Gemini:
      return geminiErrorMessage(502, message);
    default:
      return answerJSON(json::object{
          {"error",
           json::object{{"message", message}, {"type", "server_error"}, {"param", nullptr}, {"code", nullptr}}}});
  }
}

}  // namespace

relay::ForwardResult writeBridged(http::ResponseWriter& w, upstream::Response& answer, const Bridge& b, bool stream,
                                  privacy::Filter* filter, relay::respSink* client_sink,
                                  relay::respSink* channel_sink) {
  relay::ForwardResult result;
  result.status = answer.status();
  ClientOutput client(w, answer, client_sink, result);
  // Stream events flush each piece, while whole answers write without flushing.
  auto emit = [&](std::string_view bytes, bool flush) { client.write(bytes, flush); };
  auto writeWhole = [&](int status, std::string out) {
    // Whole answers restore pseudonyms on the finished text; streams do it through restoringSink
    // instead.
    if (filter) out = privacy::restoreWhole(*filter, out);
    w.header().set("Content-Type", "application/json; charset=utf-8");
    w.writeHeader(status);
    emit(out, false);
  };
  const bool success = result.status >= 200 && result.status <= 299;

  if (stream && success) {
    // A Gemini client that asked for one JSON array gets a JSON content type; every other stream
    // gets SSE.
    const bool array = b.client == Wire::Gemini && b.gemini_form == GeminiStream::Array;
    w.header().set("Content-Type", array ? "application/json; charset=utf-8" : "text/event-stream; charset=utf-8");
    w.header().set("Cache-Control", "no-cache");
    w.writeHeader(result.status);
    auto flushed = [&](std::string_view bytes) { emit(bytes, true); };
    std::unique_ptr<AnswerSink> writer = streamWriterOf(b, flushed);
    std::unique_ptr<AnswerSink> restoring;
    // Restoring is only wrapped in when the filter carries pairs and at least one exists;
    // otherwise events go straight to the writer.
    if (const auto* with_pairs = dynamic_cast<const privacy::FilterPairs*>(filter);
        with_pairs && !with_pairs->Pairs().empty()) {
      restoring = restoringSink(*writer, with_pairs->Pairs());
    }
    // EndSeen sits in front of the rest of the chain, so its error field later records how the
    // answer ended.
    EndSeen ending(restoring ? *restoring : *writer);
    std::unique_ptr<StreamReader> reader = streamReaderOf(b.channel, ending);
    StreamOrWhole body([&](std::string_view piece) { reader->feed(piece); });
    const relay::sseScanner scanner =
        relay::readStreamedAnswer(answer, channel_sink, [&](std::string_view piece) { body.feed(piece); });
    body.finish();
    // In this branch, reader->finish() is not called; the whole body is read by the channel's
    // whole reader and played into the same sink chain.
    if (body.whole()) {
      result.usage = relay::parseUsageFromJSON(body.body());
      result.meta = relay::collectJSONMeta(body.body());
      result.stream_error = playWholeAnswer(body.body(), readerOf(b.channel), ending);
    } else {
      reader->finish();
      result.usage = scanner.usage();
      result.meta = scanner.meta();
      // An error the scanner found in the channel's bytes takes priority over the one the sink
      // saw.
      result.stream_error = scanner.errMsg().empty() ? ending.error : scanner.errMsg();
    }
  } else {
    auto whole = relay::takeWholeAnswer(answer, result);
    if (!whole) return result;  // nothing written: the caller answers with the channel's failure
    const std::string body = std::move(*whole);
    result.usage = relay::parseUsageFromJSON(body);
    result.meta = relay::collectJSONMeta(body);
    if (channel_sink) channel_sink->write(body);
    // The body is parsed even under a failure status, but the result is only used on success.
    auto parsed = readerOf(b.channel)(body);
    // An error object under a success status, or an answer that cannot be read, is no success whatever its status
    // said.
    std::string failed = success ? relay::streamErrorFromJSON(body) : "";
    // A reader's failure counts only when no error object was found. For example, a 200 carrying
    // {"error":{…}} reports that object's message.
    if (failed.empty() && success && !parsed.ok()) failed = parsed.error().message;
    if (!success) {
      writeWhole(result.status, channelErrorOf(b, result.status, body));
    } else if (failed.empty()) {
      writeWhole(result.status, wholeAnswerOf(b, *parsed));
    } else {
      // Both the recorded status and the written one become 502, replacing the channel's success
      // status.
      result.status = 502;
      result.stream_error = failed;
      writeWhole(502, failureOf(b, failed));
    }
  }
  answer.close();
  // Stream headers were already written with the channel's status, so this changes only the
  // result. For example, a streamed 200 that was cut short is recorded as 502.
  if (!result.stream_error.empty() && result.status >= 200 && result.status <= 399) result.status = 502;
  return result;
}

}  // namespace corvane::translate
