/*
 * Tests writeBridged, which relays a channel's answer (Anthropic or chat protocol) to a client
 * speaking chat or Responses, whole or streamed. Each test feeds a FakeAnswer's pieces through
 * writeBridged into a FakeWriter and checks what the client got, what the channel sent, and the
 * recorded ForwardResult (status, usage, model, stream error). The bridge helper adds the checks
 * every run shares. Pseudonym restoration uses a literal filter that maps one address to another,
 * so the tests can see it in the client's body and its absence in the raw channel capture.
 */
#include "translate/bridge_forward.hpp"

#include <tuple>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "translate/fake_channel.hpp"

namespace corvane::translate {
namespace {

// Wraps a JSON payload as a server-sent event named after its own "type" field, e.g.
// {"type":"message_stop"} becomes "event: message_stop\ndata: {...}\n\n", so the fixtures read
// like an Anthropic stream.
std::string ev(const std::string& data) {
  auto doc = json::parse(data);
  return "event: " + std::string(doc->at("type").as_string()) + "\ndata: " + data + "\n\n";
}

// Opening Anthropic event whose usage gives a prompt of 14 (10 input plus 4 cache reads); its
// output count of 1 is later replaced by kEnd's 7.
const std::string kStart = ev(R"({"type":"message_start","message":{"id":"msg_1","model":"claude-up","content":[],)"
                              R"("usage":{"input_tokens":10,"cache_read_input_tokens":4,"output_tokens":1}}})");
const std::string kTextStart =
    ev(R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})");
// A text delta for block 0; t is spliced in raw, so it must not contain quotes or backslashes.
std::string textDelta(const std::string& t) {
  return ev(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" + t + R"("}})");
}
// Closes block 0, then gives the stop reason and the final output count of 7, then ends the
// message.
const std::string kEnd =
    ev(R"({"type":"content_block_stop","index":0})") +
    ev(R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":7}})") +
    ev(R"({"type":"message_stop"})");

// One run's outputs: the client-facing writer, byte captures of what the client was sent and of
// what the channel sent, and the recorded result.
struct Bridged {
  FakeWriter w;
  relay::respSink client{relay::kCaptureBytes}, channel{relay::kCaptureBytes};
  relay::ForwardResult result;
};

// Runs writeBridged with model "gpt-4o" and usage requested, then checks what holds for every
// answer: the channel answer was closed, the client capture equals the written body, the byte
// count matches it, the request-id header is req_1, and no Content-Length is set, whole or
// streamed.
void bridge(Bridged& run, FakeAnswer& answer, Wire client, bool stream, privacy::Filter* filter = nullptr,
            Wire channel = Wire::Anthropic) {
  run.result = writeBridged(run.w, answer,
                            {.channel = channel, .client = client, .wants = {.model = "gpt-4o", .include_usage = true}},
                            stream, filter, &run.client, &run.channel);
  EXPECT_TRUE(answer.closed);
  EXPECT_EQ(run.client.buf, run.w.body);
  EXPECT_EQ(run.result.bytes, static_cast<int64_t>(run.w.body.size()));
  EXPECT_EQ(run.w.headers.get("request-id"), "req_1");
  EXPECT_FALSE(run.w.headers.has("Content-Length"));
}

// The chat chunks' texts joined, and what came after the last of them.
std::string chatText(const std::string& body) {
  std::string text;
  size_t pos = 0;
  // Finds each "content":" key and takes the text up to the next quote; escaped quotes inside
  // content would end a piece early.
  while ((pos = body.find("\"content\":\"", pos)) != std::string::npos) {
    // Skips the 11 characters of "content":" itself.
    pos += 11;
    text += body.substr(pos, body.find('"', pos) - pos);
  }
  return text;
}

TEST(WriteBridged, WholeAnswerInTheClientsProtocolWithUsageFromTheChannel) {
  const std::string body =
      R"({"id":"msg_1","type":"message","model":"claude-up","content":[{"type":"text","text":"hi 203.0.113.138"}],)"
      R"("stop_reason":"end_turn","usage":{"input_tokens":10,"cache_read_input_tokens":4,"output_tokens":7}})";
  // The same Anthropic answer must come out in both client protocols with identical usage and
  // model.
  for (Wire client : {Wire::Chat, Wire::Responses}) {
    // Splits the body at byte 50 so it arrives in two reads and must be joined before it is
    // parsed.
    FakeAnswer answer(200, {body.substr(0, 50), body.substr(50)});
    privacy::literalFilter filter(std::map<std::string, std::string>{{"203.0.113.138", "10.0.0.1"}});
    Bridged run;
    bridge(run, answer, client, false, &filter);
    EXPECT_EQ(run.w.status, 200);
    EXPECT_EQ(run.w.headers.get("Content-Type"), "application/json; charset=utf-8");
    // The channel capture holds the raw body with the pseudonym still in it; only the client's
    // copy is restored.
    EXPECT_EQ(run.channel.buf, body);
    EXPECT_EQ(run.result.status, 200);
    // Prompt is input_tokens plus cache_read_input_tokens: 10 + 4 = 14.
    EXPECT_EQ(run.result.usage.Prompt, 14);
    EXPECT_EQ(run.result.usage.CacheRead, 4);
    EXPECT_EQ(run.result.usage.Completion, 7);
    EXPECT_EQ(run.result.meta.Model, "claude-up");
    auto doc = json::parse(run.w.body);
    ASSERT_TRUE(doc.ok()) << run.w.body;
    if (client == Wire::Chat) {
      EXPECT_EQ(doc->at("choices").at(0).at("message").at("content"), "hi 10.0.0.1");
    } else {
      EXPECT_EQ(doc->at("output").at(0).at("content").at(0).at("text"), "hi 10.0.0.1");
    }
  }
}

TEST(WriteBridged, StreamedAnswerRestoredAcrossEvents) {
  // The filtered literal is split across two deltas, so restoration has to hold back text until
  // the next event shows whether it completes a match.
  const std::string stream = kStart + kTextStart + textDelta("at 203.0.") + textDelta("113.138 now") + kEnd;
  // The split at byte 100 also falls inside an event, so events must be reassembled across reads.
  FakeAnswer answer(200, {stream.substr(0, 100), stream.substr(100)});
  privacy::literalFilter filter(std::map<std::string, std::string>{{"203.0.113.138", "10.0.0.1"}});
  Bridged run;
  bridge(run, answer, Wire::Chat, true, &filter);
  EXPECT_EQ(run.w.status, 200);
  EXPECT_EQ(run.w.headers.get("Content-Type"), "text/event-stream; charset=utf-8");
  EXPECT_EQ(run.channel.buf, stream);
  EXPECT_EQ(chatText(run.w.body), "at 10.0.0.1 now");
  EXPECT_TRUE(run.w.body.ends_with("data: [DONE]\n\n"));
  EXPECT_NE(run.w.body.find(R"("finish_reason":"stop")"), std::string::npos);
  EXPECT_NE(run.w.body.find(R"("prompt_tokens":14)"), std::string::npos);
  // More than three flushes shows the answer was passed on as it came, not written once at the
  // end.
  EXPECT_GT(run.w.flushes, 3);
  EXPECT_EQ(run.result.status, 200);
  EXPECT_EQ(run.result.stream_error, "");
  EXPECT_EQ(run.result.usage.Prompt, 14);
  EXPECT_EQ(run.result.usage.Completion, 7);
}

TEST(WriteBridged, ChatChannelStreamToAResponsesClient) {
  // A chat stream whose last chunk has empty choices and carries only usage, then [DONE].
  const std::string stream =
      R"(data: {"id":"c1","model":"gpt-up","choices":[{"index":0,"delta":{"role":"assistant","content":"Hel"}}]})"
      "\n\n"
      R"(data: {"id":"c1","choices":[{"index":0,"delta":{"content":"lo"},"finish_reason":"stop"}]})"
      "\n\n"
      R"(data: {"id":"c1","choices":[],"usage":{"prompt_tokens":9,"completion_tokens":2}})"
      "\n\ndata: [DONE]\n\n";
  FakeAnswer answer(200, {stream});
  Bridged run;
  // Requests model "m", yet the completed response must name the channel's "gpt-up".
  run.result = writeBridged(run.w, answer, {.channel = Wire::Chat, .client = Wire::Responses, .wants = {.model = "m"}},
                            true, nullptr, &run.client, &run.channel);
  EXPECT_EQ(run.result.status, 200);
  EXPECT_EQ(run.result.usage.Prompt, 9);
  const std::string_view body = run.w.body;
  EXPECT_TRUE(body.starts_with("event: response.created\n")) << body;
  const size_t done = body.rfind("event: response.completed\ndata: ");
  ASSERT_NE(done, std::string::npos) << body;
  // Skips the 32 characters of "event: response.completed\ndata: " to parse that event's JSON.
  auto last = json::parse(body.substr(done + 32));
  ASSERT_TRUE(last.ok());
  EXPECT_EQ(last->at("response").at("model"), "gpt-up");
  EXPECT_EQ(last->at("response").at("output").at(0).at("content").at(0).at("text"), "Hello");
  EXPECT_EQ(last->at("response").at("usage").at("output_tokens"), 2);
}

TEST(WriteBridged, ChannelErrorsAnsweredWholeInOpenAIsForm) {
  const std::string body = R"({"type":"error","error":{"type":"rate_limit_error","message":"Slow down"}})";
  // A non-2xx channel answer is relayed with its status as a whole JSON error even when a stream
  // was asked for.
  for (bool stream : {false, true}) {
    FakeAnswer answer(429, {body});
    Bridged run;
    bridge(run, answer, Wire::Responses, stream);
    EXPECT_EQ(run.w.status, 429);
    EXPECT_EQ(run.result.status, 429);
    EXPECT_EQ(run.w.headers.get("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(run.channel.buf, body);
    auto doc = json::parse(run.w.body);
    ASSERT_TRUE(doc.ok()) << run.w.body;
    EXPECT_EQ(doc->at("error").at("message"), "Slow down");
    EXPECT_EQ(doc->at("error").at("type"), "rate_limit_error");
  }
}

// Each case ends with status 502 recorded, an error with a null code in the client's body, and no
// [DONE].
TEST(WriteBridged, BrokenAnswersAreRecordedAs502) {
  struct Case {
    std::string name;
    std::vector<std::string> pieces;
    bool broken, stream;
    std::string error, client_sees;
  };
  // "stream cut" has the connection drop mid-text; "error event" ends cleanly but carries an error
  // event; the third gives a body that is not JSON to a whole request.
  const Case cases[] = {
      {"stream cut",
       {kStart + kTextStart + textDelta("half")},
       true,
       true,
       "上游流在回答结束前中断",
       R"(data: {"error":{"code":null,"message":"上游流在回答结束前中断")"},
      {"error event",
       {kStart + ev(R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})")},
       false,
       true,
       "Overloaded",
       R"(data: {"error":{"code":null,"message":"Overloaded")"},
      {"unreadable whole answer",
       {"<html>oops</html>"},
       false,
       false,
       "解析 Anthropic 响应失败",
       R"({"error":{"code":null,"message":"解析 Anthropic 响应失败)"},
  };
  for (const auto& c : cases) {
    FakeAnswer answer(200, c.pieces, c.broken);
    Bridged run;
    bridge(run, answer, Wire::Chat, c.stream);
    EXPECT_EQ(run.result.status, 502) << c.name;
    // Checks only the start, since the recorded error may carry more detail after it.
    EXPECT_TRUE(run.result.stream_error.starts_with(c.error)) << c.name << ": " << run.result.stream_error;
    EXPECT_NE(run.w.body.find(c.client_sees), std::string::npos) << c.name << ": " << run.w.body;
    EXPECT_EQ(run.w.body.find("[DONE]"), std::string::npos) << c.name;
  }
}

// The chat chunks' tool-call arguments joined.
std::string chatArgs(const std::string& body) {
  std::string args;
  // Walks every "data: {" event up to its blank line; pos + 6 skips "data: " so parsing starts at
  // the brace.
  for (size_t pos = 0; (pos = body.find("data: {", pos)) != std::string::npos;) {
    const size_t end = body.find("\n\n", pos);
    auto doc = json::parse(std::string_view(body).substr(pos + 6, end - pos - 6));
    pos = end;
    // Skips events that don't parse and chunks with empty choices, such as the trailing usage
    // chunk.
    if (!doc.ok() || !doc->at("choices").as_array().size()) continue;
    const json::object& delta = doc->at("choices").at(0).at("delta").as_object();
    if (!delta.contains("tool_calls")) continue;
    for (const auto& call : delta.at("tool_calls").as_array()) {
      args += call.at("function").at("arguments").as_string();
    }
  }
  return args;
}

// The last event of a Responses stream, parsed.
json::value lastResponsesEvent(const std::string& body) {
  const size_t at = body.rfind("data: ");
  auto doc = json::parse(std::string_view(body).substr(at + 6));
  return doc.ok() ? *doc : json::value();
}

// Channels that ignore "stream": true answer one whole JSON body; the client still gets the stream it asked for,
// whatever the channel's protocol and the body's content type, with pseudonyms restored and usage read.
TEST(WriteBridged, WholeAnswerToAStreamRequestIsWrittenAsTheStream) {
  // Anthropic answer with thinking, text and a tool call, each needing translation, and the
  // pseudonym in both the text and the tool input.
  const std::string anthropic =
      R"({"id":"msg_1","type":"message","model":"claude-up","content":[{"type":"thinking","thinking":"hm",)"
      R"("signature":"c2ln"},{"type":"text","text":"at 203.0.113.138"},{"type":"tool_use","id":"toolu_1",)"
      R"("name":"ssh","input":{"host":"203.0.113.138"}}],"stop_reason":"tool_use",)"
      R"("usage":{"input_tokens":10,"cache_read_input_tokens":4,"output_tokens":7}})";
  // The same answer in chat form with the same usage, the cached tokens given under
  // prompt_tokens_details.
  const std::string chat =
      R"({"id":"c1","object":"chat.completion","model":"claude-up","choices":[{"index":0,"message":{"role":)"
      R"("assistant","content":"at 203.0.113.138","reasoning_content":"hm","tool_calls":[{"id":"toolu_1","type":)"
      R"("function","function":{"name":"ssh","arguments":"{\"host\":\"203.0.113.138\"}"}}]},"finish_reason":)"
      R"("tool_calls"}],"usage":{"prompt_tokens":14,"completion_tokens":7,"prompt_tokens_details":{"cached_tokens":4}}})";
  struct Case {
    Wire channel;
    std::string body, content_type;
  };
  // Each body comes once as JSON and once with a stray newline under an event-stream content type,
  // so the whole answer has to be recognised from the body itself, not from the header.
  const Case cases[] = {{Wire::Anthropic, anthropic, "application/json"},
                        {Wire::Anthropic, "\n" + anthropic, "text/event-stream"},
                        {Wire::Chat, chat, "application/json"},
                        {Wire::Chat, chat + "\n", "text/event-stream"}};
  for (const auto& c : cases) {
    for (Wire client : {Wire::Chat, Wire::Responses}) {
      SCOPED_TRACE(c.body.substr(0, 30) + " for a " + (client == Wire::Chat ? "chat" : "Responses") + " client");
      FakeAnswer answer(200, halves(c.body), false, c.content_type);
      privacy::literalFilter filter(std::map<std::string, std::string>{{"203.0.113.138", "10.0.0.1"}});
      Bridged run;
      bridge(run, answer, client, true, &filter, c.channel);
      EXPECT_EQ(run.w.status, 200);
      EXPECT_EQ(run.w.headers.get("Content-Type"), "text/event-stream; charset=utf-8");
      EXPECT_EQ(run.channel.buf, c.body);
      EXPECT_EQ(run.result.status, 200);
      EXPECT_EQ(run.result.stream_error, "");
      EXPECT_EQ(run.result.usage.Prompt, 14);
      EXPECT_EQ(run.result.usage.CacheRead, 4);
      EXPECT_EQ(run.result.usage.Completion, 7);
      EXPECT_EQ(run.result.meta.Model, "claude-up");
      if (client == Wire::Chat) {
        EXPECT_EQ(chatText(run.w.body), "at 10.0.0.1");
        EXPECT_NE(run.w.body.find(R"("reasoning_content":"hm")"), std::string::npos);
        // The tool arguments are joined across chunks and must have the pseudonym restored inside
        // their JSON string.
        EXPECT_EQ(chatArgs(run.w.body), R"({"host":"10.0.0.1"})");
        EXPECT_NE(run.w.body.find(R"("finish_reason":"tool_calls")"), std::string::npos);
        EXPECT_TRUE(run.w.body.ends_with("data: [DONE]\n\n"));
      } else {
        const json::value last = lastResponsesEvent(run.w.body);
        ASSERT_TRUE(last.is_object()) << run.w.body;
        EXPECT_EQ(last.at("type"), "response.completed");
        std::string out = json::serialize(last.at("response").at("output"));
        EXPECT_NE(out.find("at 10.0.0.1"), std::string::npos) << out;
        // The arguments stay a JSON-encoded string inside the output, hence the escaped quotes.
        EXPECT_NE(out.find(R"(\"host\":\"10.0.0.1\")"), std::string::npos) << out;
      }
    }
  }
}

// A stream that gave its finish reason has ended its answer, closing event or not; one that stops before it was
// cut short.
TEST(WriteBridged, StreamsEndAtTheirFinishReason) {
  // Anthropic's stop reason arrives in message_delta, which these cases use as the end of the
  // answer.
  const std::string stop_delta =
      ev(R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":7}})");
  const std::string text = R"(data: {"id":"c1","model":"m","choices":[{"index":0,"delta":{"content":"Hi"}}]})"
                           "\n\n";
  const std::string finish = R"(data: {"id":"c1","choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})"
                             "\n\n";
  struct Case {
    std::string name;
    Wire channel;
    std::string stream;
    std::string error;
  };
  const Case cases[] = {
      {"Anthropic without message_stop", Wire::Anthropic,
       kStart + kTextStart + textDelta("Hi") + ev(R"({"type":"content_block_stop","index":0})") + stop_delta, ""},
      {"Anthropic without content_block_stop and message_stop", Wire::Anthropic,
       kStart + kTextStart + textDelta("Hi") + stop_delta, ""},
      {"Anthropic cut before its stop reason", Wire::Anthropic, kStart + kTextStart + textDelta("Hi"),
       "上游流在回答结束前中断"},
      {"chat without [DONE]", Wire::Chat, text + finish, ""},
      {"chat cut before its finish reason", Wire::Chat, text, "上游流在回答结束前中断"},
  };
  for (const auto& c : cases) {
    // Each case runs again with the connection dropping after the last piece; once the finish
    // reason has come, a drop is not an error.
    for (bool broken : {false, true}) {
      SCOPED_TRACE(c.name + (broken ? ", the connection dropping" : ""));
      FakeAnswer answer(200, {c.stream}, broken);
      Bridged run;
      bridge(run, answer, Wire::Chat, true, nullptr, c.channel);
      // The client's status stays 200 even on failure because it is sent before the stream ends;
      // the failure shows only in the recorded 502 and the error in the body.
      EXPECT_EQ(run.w.status, 200);
      EXPECT_EQ(run.result.stream_error, c.error);
      EXPECT_EQ(run.result.status, c.error.empty() ? 200 : 502);
      EXPECT_EQ(chatText(run.w.body), "Hi");
      if (c.error.empty()) {
        EXPECT_NE(run.w.body.find(R"("finish_reason":"stop")"), std::string::npos);
        EXPECT_TRUE(run.w.body.ends_with("data: [DONE]\n\n"));
      } else {
        EXPECT_NE(run.w.body.find(c.error), std::string::npos);
        EXPECT_EQ(run.w.body.find("[DONE]"), std::string::npos);
      }
    }
  }
}

// An error object under a success status is the channel's failure, whole or in place of a stream.
TEST(WriteBridged, ErrorObjectUnderASuccessStatus) {
  // Chat errors are reported as "code: message", e.g. "insufficient_quota: quota exhausted";
  // Anthropic errors as the message alone.
  const std::string chat_error = R"({"error":{"message":"quota exhausted","code":"insufficient_quota"}})";
  const std::string anthropic_error = R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})";
  for (bool stream : {false, true}) {
    for (const auto& [channel, body, message] :
         {std::tuple{Wire::Chat, chat_error, std::string("insufficient_quota: quota exhausted")},
          std::tuple{Wire::Anthropic, anthropic_error, std::string("Overloaded")}}) {
      SCOPED_TRACE(body + (stream ? " streamed" : " whole"));
      FakeAnswer answer(200, {body}, false, "application/json");
      Bridged run;
      bridge(run, answer, Wire::Chat, stream, nullptr, channel);
      EXPECT_EQ(run.result.status, 502);
      EXPECT_EQ(run.result.stream_error, message);
      EXPECT_NE(run.w.body.find(message), std::string::npos) << run.w.body;
      // The error must not be wrapped as a chat.completion answer.
      EXPECT_EQ(run.w.body.find("chat.completion\""), std::string::npos) << run.w.body;
    }
  }
}

}  // namespace
}  // namespace corvane::translate
