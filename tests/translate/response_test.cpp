/*
 * Checks the conversion of chat completions answers back into Anthropic form. a2oStream turns
 * chunk lines into Anthropic server-sent events, openAIResponseToAnthropic converts a whole
 * completion, and writeAnthropicFromOpenAI reads a FakeAnswer and writes either form to a
 * FakeWriter while capturing the bytes on both sides. The helpers parse the emitted event text
 * back into name and data pairs, and reduce a sequence to one string of names with block indices
 * and types, so that an event order fits in one assertion. The stream tests cut the input at every
 * offset, call finish twice, and pass a privacy::literalFilter to show that pseudonyms are
 * restored even when they are split across deltas.
 */
#include "translate/response.hpp"

#include <map>

#include "privacy/filter.hpp"
#include "translate/fake_channel.hpp"

#include <gtest/gtest.h>

namespace corvane::translate {
namespace {

// One emitted event: name is taken from the event line, data from the JSON on the data line.
struct Event {
  std::string name;
  json::value data;
};

// Expects the text to consist only of blocks shaped "event: NAME\ndata: JSON" each followed by a
// blank line. The 7 skips "event: ", and nl + 7 skips the newline plus "data: ".
std::vector<Event> parseEvents(const std::string& text) {
  std::vector<Event> out;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find("\n\n", pos);
    const std::string block = text.substr(pos, end - pos);
    // Moves past the blank line; the loop relies on the text ending in one, so the last find still
    // lands inside the text.
    pos = end + 2;
    const size_t nl = block.find('\n');
    out.push_back({block.substr(7, nl - 7), *json::parse(block.substr(nl + 7))});
  }
  return out;
}

// Streams the pieces into a string with an empty model name. estimate is the input token count
// that the stream reports in message_start, and the second finish must add nothing.
std::string run(const std::vector<std::string>& pieces, int64_t estimate = 42) {
  std::string out;
  a2oStream s([&](std::string_view b) { out.append(b); }, "", estimate);
  for (const auto& p : pieces) s.feed(p);
  s.finish();
  s.finish();  // only once
  return out;
}

// Renders each event as "name#index:type ", for example "content_block_start#0:text ", leaving out
// the parts that are absent.
std::string names(const std::vector<Event>& evs) {
  std::string s;
  for (const auto& e : evs) {
    s += e.name;
    if (e.data.as_object().contains("index")) s += "#" + std::to_string(e.data.at("index").as_int64());
    if (e.name == "content_block_start") s += ":" + std::string(e.data.at("content_block").at("type").as_string());
    s += " ";
  }
  return s;
}

// Builds one data line with a single choice. finish is spliced in raw, so the default is the JSON
// null and a reason must be passed with its quotes, as "\"stop\"".
std::string chunk(const std::string& delta, const std::string& finish = "null") {
  return "data: {\"choices\":[{\"index\":0,\"delta\":" + delta + ",\"finish_reason\":" + finish + "}]}\n\n";
}

// The final chunk has no choices and carries usage after the finish reason, then [DONE] follows.
// output_tokens comes from that usage, while message_start, which is sent earlier, still holds the
// estimate of 42 even though the usage says 0.
TEST(A2OStream, TextStreamAtEverySplit) {
  const std::string in =
      chunk(R"({"role":"assistant","content":"Hel"})") + chunk(R"({"content":"lo"})") + chunk("{}", "\"stop\"") +
      "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":0,\"completion_tokens\":2}}\n\ndata: [DONE]\n\n";
  const std::string whole = run({in});
  auto evs = parseEvents(whole);
  EXPECT_EQ(names(evs),
            "message_start content_block_start#0:text content_block_delta#0 content_block_delta#0 "
            "content_block_stop#0 message_delta message_stop ");
  EXPECT_EQ(evs[0].data.at("message").at("usage").at("input_tokens").as_int64(), 42);
  EXPECT_EQ(evs[0].data.at("message").at("model").as_string(), "");
  EXPECT_EQ(evs[2].data.at("delta").at("text").as_string(), "Hel");
  // The finish reason "stop" becomes end_turn.
  EXPECT_EQ(evs[5].data.at("delta").at("stop_reason").as_string(), "end_turn");
  EXPECT_EQ(evs[5].data.at("usage").at("output_tokens").as_int64(), 2);
  // The message id is random; everything else must not depend on how the bytes were cut.
  auto normalise = [](std::string s) { return s.substr(s.find("\"model\"")); };
  // Every cut point from 1 to size minus 1 gives two pieces; each run must match the uncut output
  // after the id is removed.
  for (size_t i = 1; i < in.size(); ++i) {
    ASSERT_EQ(normalise(run({in.substr(0, i), in.substr(i)})), normalise(whole)) << i;
  }
}

// Reasoning opens a thinking block at index 0, and that block is closed before the text block
// opens at index 1.
TEST(A2OStream, ReasoningThenText) {
  auto evs = parseEvents(
      run({chunk(R"({"reasoning_content":"think"})") + chunk(R"({"content":"answer"})") + chunk("{}", "\"stop\"")}));
  EXPECT_EQ(names(evs),
            "message_start content_block_start#0:thinking content_block_delta#0 content_block_stop#0 "
            "content_block_start#1:text content_block_delta#1 content_block_stop#1 message_delta message_stop ");
  EXPECT_EQ(evs[2].data.at("delta").at("thinking").as_string(), "think");
}

// call_a's arguments are interleaved with call_b's start, so each tool index must keep its own
// block.
TEST(A2OStream, TwoToolCalls) {
  const std::string in =
      chunk(
          R"({"tool_calls":[{"index":0,"id":"call_a","type":"function","function":{"name":"get","arguments":""}}]})") +
      chunk(R"({"tool_calls":[{"index":0,"function":{"arguments":"{\"q\":"}}]})") +
      chunk(R"({"tool_calls":[{"index":1,"id":"call_b","function":{"name":"put","arguments":"{}"}}]})") +
      chunk(R"({"tool_calls":[{"index":0,"function":{"arguments":"1}"}}]})") + chunk("{}", "\"tool_calls\"") +
      "data: [DONE]\n\n";
  auto evs = parseEvents(run({in}));
  // The empty first arguments string produces no delta. Blocks stay open while other indices
  // stream, and all of them are stopped at the finish in index order.
  EXPECT_EQ(names(evs),
            "message_start content_block_start#0:tool_use content_block_delta#0 content_block_start#1:tool_use "
            "content_block_delta#1 content_block_delta#0 content_block_stop#0 content_block_stop#1 message_delta "
            "message_stop ");
  EXPECT_EQ(evs[1].data.at("content_block").at("id").as_string(), "call_a");
  // A tool_use block starts with an empty input object, and the arguments arrive only as
  // partial_json deltas.
  EXPECT_EQ(json::serialize(evs[1].data.at("content_block").at("input")), "{}");
  EXPECT_EQ(evs[2].data.at("delta").at("partial_json").as_string(), "{\"q\":");
  // The finish reason tool_calls becomes tool_use.
  EXPECT_EQ(evs[8].data.at("delta").at("stop_reason").as_string(), "tool_use");
}

// Lines that are not JSON chunks are passed over; the stream ends at "[DONE]" or once the channel gave its finish
// reason. One that stops before either, or carries an error chunk, ends with an error event and no message_stop: a
// client must not take a cut answer, half a tool input perhaps, for a whole one.
TEST(A2OStream, HowTheStreamEnds) {
  // A tool call whose arguments are left unfinished, so that a cut after it leaves half an input.
  const std::string tool =
      chunk(R"({"tool_calls":[{"index":0,"id":"c","function":{"name":"get","arguments":"{\"q\""}}]})");
  struct Case {
    const char* name;
    std::string in;
    std::string want;
    std::string error;
  };
  // With noise only, not even message_start appears, while noise followed by [DONE] gives an empty
  // but complete message. An error chunk ends the stream at once, so the later stop chunk and
  // [DONE] add nothing and the open text block is never stopped.
  const Case cases[] = {
      {"noise then [DONE]", ": keep-alive\nevent: x\ndata: not json\ndata: [1,2]\n\ndata: [DONE]\n\n",
       "message_start message_delta message_stop ", ""},
      {"finish reason without [DONE]", chunk(R"({"content":"hi"})", "\"stop\""),
       "message_start content_block_start#0:text content_block_delta#0 content_block_stop#0 message_delta "
       "message_stop ",
       ""},
      {"noise only", ": keep-alive\nevent: x\ndata: not json\n\n", "error ", "上游流在回答结束前中断"},
      {"cut mid tool call", tool + "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"argu",
       "message_start content_block_start#0:tool_use content_block_delta#0 error ", "上游流在回答结束前中断"},
      {"error chunk",
       chunk(R"({"content":"hi"})") + "data: {\"error\":{\"message\":\"bad key\"}}\n\n" + chunk("{}", "\"stop\"") +
           "data: [DONE]\n\n",
       "message_start content_block_start#0:text content_block_delta#0 error ", "bad key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    a2oStream s([&](std::string_view b) { out.append(b); }, "", 42);
    s.feed(c.in);
    s.finish();
    s.finish();
    auto evs = parseEvents(out);
    EXPECT_EQ(names(evs), c.want);
    // error() returns the message that ended the stream, and is empty after a proper end.
    EXPECT_EQ(s.error(), c.error);
    if (!c.error.empty()) {
      // The final error event uses Anthropic's error shape with type api_error, whatever the
      // cause.
      EXPECT_EQ(json::serialize(evs.back().data, {.sort_keys = true}),
                R"({"error":{"message":")" + c.error + R"(","type":"api_error"},"type":"error"})");
    }
  }
}

TEST(A2OStream, RestoresSplitPseudonymsInTextAndToolArguments) {
  privacy::literalFilter call_filter(std::map<std::string, std::string>{{"203.0.113.138", "10.0.0.1"}});
  const std::string in =
      chunk(R"({"content":"at 203.0."})") + chunk(R"({"content":"113.138 now"})") +
      chunk(R"({"tool_calls":[{"index":0,"id":"c","function":{"name":"ssh","arguments":"{\"h\":\"203.0.11"}}]})") +
      chunk(R"({"tool_calls":[{"index":0,"function":{"arguments":"3.138\"}"}}]})") + chunk("{}", "\"tool_calls\"") +
      "data: [DONE]\n\n";
  std::string out;
  a2oStream s([&](std::string_view b) { out.append(b); }, "", 1, &call_filter);
  s.feed(in);
  s.finish();
  // Deltas are joined before comparing, since where the filter holds text back between deltas is
  // not checked.
  std::string text, args;
  for (const auto& e : parseEvents(out)) {
    if (e.name != "content_block_delta") continue;
    const auto& d = e.data.at("delta");
    if (d.at("type").as_string() == "text_delta") text += d.at("text").as_string();
    if (d.at("type").as_string() == "input_json_delta") args += d.at("partial_json").as_string();
  }
  EXPECT_EQ(text, "at 10.0.0.1 now");
  EXPECT_EQ(args, R"({"h":"10.0.0.1"})");
}

TEST(OpenAIResponseToAnthropic, WholeAnswers) {
  // Trace: finish reason length becomes max_tokens, and with no usage in the body, input_tokens is
  // the given 17 while output_tokens is 0.
  auto m = json::parse(*openAIResponseToAnthropic(
      R"({"id":"chatcmpl-1","model":"gpt","choices":[{"message":{"content":"hi","reasoning_content":"hm",
         "tool_calls":[{"id":"","function":{"name":"get","arguments":"not json"}}]},"finish_reason":"length"}]})",
      17));
  EXPECT_EQ(m->at("stop_reason").as_string(), "max_tokens");
  EXPECT_EQ(m->at("usage").at("input_tokens").as_int64(), 17);
  EXPECT_EQ(m->at("usage").at("output_tokens").as_int64(), 0);
  const auto& content = m->at("content").as_array();
  // Three blocks in the order text, thinking, tool_use, unlike the streamed order, which puts
  // thinking first.
  ASSERT_EQ(content.size(), 3u);
  EXPECT_EQ(content[0].at("type").as_string(), "text");
  EXPECT_EQ(content[1].at("thinking").as_string(), "hm");
  // Arguments that are not JSON become an empty input object, and the empty id is replaced by one
  // that starts with "toolu_".
  EXPECT_EQ(json::serialize(content[2].at("input")), "{}");
  EXPECT_EQ(std::string(content[2].at("id").as_string()).rfind("toolu_", 0), 0u);
  // No choices give a null stop_reason and empty content rather than an error; only a body that
  // does not parse is refused.
  auto empty = json::parse(*openAIResponseToAnthropic(R"({"choices":[]})", 5));
  EXPECT_TRUE(empty->at("stop_reason").is_null());
  EXPECT_TRUE(empty->at("content").as_array().empty());
  EXPECT_FALSE(openAIResponseToAnthropic("not json", 5).ok());
}

// w receives what the client is sent. The client and channel sinks capture the bytes sent to the
// client and the bytes read from the channel.
struct Forwarded {
  FakeWriter w;
  relay::respSink client{relay::kCaptureBytes}, channel{relay::kCaptureBytes};
  relay::ForwardResult result;
};

// Uses an estimate of 42. Every run must close the answer, capture exactly the bytes that the
// writer received, and pass on a request-id of "req_1".
void forward(Forwarded& run, FakeAnswer& answer, bool stream, privacy::Filter* filter = nullptr) {
  run.result = writeAnthropicFromOpenAI(run.w, answer, stream, filter, &run.client, &run.channel, 42);
  EXPECT_TRUE(answer.closed);
  EXPECT_EQ(run.client.buf, run.w.body);
  EXPECT_EQ(run.w.headers.get("request-id"), "req_1");
}

// A channel that ignores "stream": true answers one whole completion; Claude Code still gets its event stream,
// reasoning first as a streamed answer gives it, with pseudonyms restored and the channel's usage.
TEST(WriteAnthropicFromOpenAI, WholeCompletionToAStreamRequest) {
  const std::string body =
      R"({"id":"c1","model":"gpt-up","choices":[{"index":0,"message":{"role":"assistant","content":"on 203.0.113.138",)"
      R"("reasoning_content":"hm","tool_calls":[{"id":"call_1","type":"function","function":{"name":"Bash",)"
      R"("arguments":"{\"command\":\"ping 203.0.113.138\"}"}}]},"finish_reason":"tool_calls"}],)"
      R"("usage":{"prompt_tokens":30,"completion_tokens":7}})";
  // The same whole completion is sent under both content types, and both times the client gets an
  // event stream.
  for (const char* content_type : {"application/json", "text/event-stream"}) {
    SCOPED_TRACE(content_type);
    FakeAnswer answer(200, halves(body), false, content_type);
    privacy::literalFilter filter(std::map<std::string, std::string>{{"203.0.113.138", "10.0.0.1"}});
    Forwarded run;
    forward(run, answer, true, &filter);
    EXPECT_EQ(run.w.status, 200);
    EXPECT_EQ(run.w.headers.get("Content-Type"), "text/event-stream; charset=utf-8");
    EXPECT_EQ(run.result.status, 200);
    EXPECT_EQ(run.result.stream_error, "");
    EXPECT_EQ(run.result.usage.Prompt, 30);
    EXPECT_EQ(run.result.usage.Completion, 7);
    EXPECT_EQ(run.result.meta.Model, "gpt-up");
    // The channel capture keeps the channel's own bytes, with the pseudonym still in them.
    EXPECT_EQ(run.channel.buf, body);
    // Where a filter cuts a text between deltas is no part of the contract: the deltas of a block are joined.
    std::vector<Event> evs;
    std::map<int64_t, std::string> joined;
    for (auto& e : parseEvents(run.w.body)) {
      if (e.name == "content_block_delta") {
        const auto& d = e.data.at("delta").as_object();
        for (const char* k : {"text", "thinking", "partial_json"}) {
          if (d.contains(k)) joined[e.data.at("index").as_int64()] += d.at(k).as_string();
        }
        // A run of deltas for one block is kept as a single event, so the event order does not
        // depend on how many deltas the filter produced.
        if (evs.back().name == "content_block_delta") continue;
      }
      evs.push_back(std::move(e));
    }
    EXPECT_EQ(names(evs),
              "message_start content_block_start#0:thinking content_block_delta#0 content_block_stop#0 "
              "content_block_start#1:text content_block_delta#1 content_block_stop#1 content_block_start#2:tool_use "
              "content_block_delta#2 content_block_stop#2 message_delta message_stop ");
    EXPECT_EQ(joined,
              (std::map<int64_t, std::string>{{0, "hm"}, {1, "on 10.0.0.1"}, {2, R"({"command":"ping 10.0.0.1"})"}}));
    // Twelve events remain after the runs of deltas are merged: message_start, three blocks of
    // start, delta and stop each, message_delta and message_stop.
    ASSERT_EQ(evs.size(), 12u);
    // input_tokens comes from the channel's usage (30), not from the estimate of 42.
    EXPECT_EQ(evs[0].data.at("message").at("usage").at("input_tokens"), 30);
    EXPECT_EQ(evs[7].data.at("content_block").at("id"), "call_1");
    EXPECT_EQ(evs[10].data.at("delta").at("stop_reason"), "tool_use");
    EXPECT_EQ(evs[10].data.at("usage").at("output_tokens"), 7);
  }
}

TEST(WriteAnthropicFromOpenAI, CutAndFailedStreamsAreRecordedAsFailures) {
  const std::string text = chunk(R"({"content":"hi"})");
  struct Case {
    const char* name;
    std::string stream;
    bool broken;
    std::string error;
  };
  // A finish reason alone is enough for success, whether or not [DONE] or an intact connection
  // follows. Without one, the answer fails, and an error chunk with a code is reported as "code:
  // message".
  const Case cases[] = {
      {"finish reason and usage, no [DONE]",
       text + chunk("{}", "\"stop\"") +
           "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":5,\"completion_tokens\":1}}\n\n",
       false, ""},
      {"the connection dropping after the finish reason", text + chunk("{}", "\"stop\""), true, ""},
      {"cut before the finish reason", text, false, "上游流在回答结束前中断"},
      {"the connection dropping before it", text, true, "上游流在回答结束前中断"},
      {"an error chunk", text + "data: {\"error\":{\"message\":\"Overloaded\",\"code\":\"overloaded\"}}\n\n", false,
       "overloaded: Overloaded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAnswer answer(200, {c.stream}, c.broken);
    Forwarded run;
    forward(run, answer, true);
    // Headers have already gone out with 200, so the failure is seen in the result status (502)
    // and in a final error event.
    EXPECT_EQ(run.w.status, 200);
    EXPECT_EQ(run.result.stream_error, c.error);
    EXPECT_EQ(run.result.status, c.error.empty() ? 200 : 502);
    const std::string last = names({parseEvents(run.w.body).back()});
    EXPECT_EQ(last, c.error.empty() ? "message_stop " : "error ");
  }
}

// The channel's refusal reaches the client under its status in Anthropic's error form, stream asked for or not, so
// that the client can show why; an error object under a success status is the channel's failure.
TEST(WriteAnthropicFromOpenAI, ChannelErrorsInAnthropicsForm) {
  // A 400 keeps the channel's message and type. A plain error string under 401 gets
  // authentication_error, and a non-JSON 404 body becomes the message under not_found_error. An
  // error object under 200 is reported as 502 with api_error.
  struct Case {
    int status;
    std::string body;
    int want_status;
    std::string want;
  };
  const Case cases[] = {
      {400, R"({"error":{"message":"max_tokens is too large: 128000","type":"invalid_request_error"}})", 400,
       R"({"error":{"message":"max_tokens is too large: 128000","type":"invalid_request_error"},"type":"error"})"},
      {401, R"({"error":"invalid api key"})", 401,
       R"({"error":{"message":"invalid api key","type":"authentication_error"},"type":"error"})"},
      {404, "<html>no such route</html>", 404,
       R"({"error":{"message":"<html>no such route</html>","type":"not_found_error"},"type":"error"})"},
      {200, R"({"error":{"message":"quota exhausted"}})", 502,
       R"({"error":{"message":"quota exhausted","type":"api_error"},"type":"error"})"},
  };
  for (const auto& c : cases) {
    for (bool stream : {false, true}) {
      SCOPED_TRACE(c.body + (stream ? " streamed" : " whole"));
      FakeAnswer answer(c.status, {c.body}, false, "application/json");
      Forwarded run;
      forward(run, answer, stream);
      // Only a 200 answer to a stream request starts streaming before the error is seen; every
      // other case answers with JSON under want_status.
      if (c.status == 200 && stream) {
        // Already under way as a stream: the error comes as its event.
        EXPECT_EQ(run.w.status, 200);
        EXPECT_NE(run.w.body.find("event: error\ndata: " + c.want), std::string::npos) << run.w.body;
      } else {
        EXPECT_EQ(run.w.status, c.want_status);
        EXPECT_EQ(run.w.headers.get("Content-Type"), "application/json; charset=utf-8");
        EXPECT_EQ(run.w.body, c.want);
      }
      // The recorded result status is want_status, including 502 for the error under 200.
      EXPECT_EQ(run.result.status, c.want_status);
    }
  }
}

}  // namespace
}  // namespace corvane::translate
