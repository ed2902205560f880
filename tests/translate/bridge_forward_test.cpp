#include "translate/bridge_forward.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"

namespace corvane::translate {
namespace {

// A channel's answer from memory, in the pieces given; `broken` makes the read after the last piece fail, as a
// connection that drops does.
class FakeAnswer final : public upstream::Response {
 public:
  FakeAnswer(int status, std::vector<std::string> pieces, bool broken = false)
      : status_(status), pieces_(std::move(pieces)), broken_(broken) {
    headers_.add("Content-Type", "text/event-stream");
    headers_.add("Content-Length", "999");
    headers_.add("request-id", "req_1");
  }
  int status() const override { return status_; }
  const http::Headers& headers() const override { return headers_; }
  Result<size_t> read(char* buf, size_t n) override {
    if (next_ == pieces_.size()) {
      if (broken_) return Error("transfer broke off");
      return size_t{0};
    }
    const std::string& p = pieces_[next_++];
    EXPECT_LE(p.size(), n);
    std::copy_n(p.data(), p.size(), buf);
    return p.size();
  }
  void close() override { closed = true; }
  bool closed = false;

 private:
  int status_;
  http::Headers headers_;
  std::vector<std::string> pieces_;
  size_t next_ = 0;
  bool broken_;
};

class FakeWriter final : public http::ResponseWriter {
 public:
  http::Headers& header() override { return headers; }
  void writeHeader(int s) override {
    if (status == 0) status = s;
  }
  Status write(std::string_view data) override {
    if (status == 0) status = 200;
    body.append(data);
    return Ok();
  }
  Status flush() override {
    ++flushes;
    return Ok();
  }
  bool headerWritten() const override { return status != 0; }
  Status end() override { return Ok(); }

  http::Headers headers;
  int status = 0;
  std::string body;
  int flushes = 0;
};

std::string ev(const std::string& data) {
  auto doc = json::parse(data);
  return "event: " + std::string(doc->at("type").as_string()) + "\ndata: " + data + "\n\n";
}

const std::string kStart = ev(R"({"type":"message_start","message":{"id":"msg_1","model":"claude-up","content":[],)"
                              R"("usage":{"input_tokens":10,"cache_read_input_tokens":4,"output_tokens":1}}})");
const std::string kTextStart =
    ev(R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})");
std::string textDelta(const std::string& t) {
  return ev(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" + t + R"("}})");
}
const std::string kEnd =
    ev(R"({"type":"content_block_stop","index":0})") +
    ev(R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":7}})") +
    ev(R"({"type":"message_stop"})");

struct Bridged {
  FakeWriter w;
  relay::respSink client{relay::kCaptureBytes}, channel{relay::kCaptureBytes};
  relay::ForwardResult result;
};

void bridge(Bridged& run, FakeAnswer& answer, Wire client, bool stream, privacy::Filter* filter = nullptr) {
  run.result =
      writeBridged(run.w, answer,
                   {.channel = Wire::Anthropic, .client = client, .wants = {.model = "gpt-4o", .include_usage = true}},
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
  while ((pos = body.find("\"content\":\"", pos)) != std::string::npos) {
    pos += 11;
    text += body.substr(pos, body.find('"', pos) - pos);
  }
  return text;
}

TEST(WriteBridged, WholeAnswerInTheClientsProtocolWithUsageFromTheChannel) {
  const std::string body =
      R"({"id":"msg_1","type":"message","model":"claude-up","content":[{"type":"text","text":"hi 203.0.113.138"}],)"
      R"("stop_reason":"end_turn","usage":{"input_tokens":10,"cache_read_input_tokens":4,"output_tokens":7}})";
  for (Wire client : {Wire::Chat, Wire::Responses}) {
    FakeAnswer answer(200, {body.substr(0, 50), body.substr(50)});
    privacy::literalFilter filter(std::map<std::string, std::string>{{"203.0.113.138", "10.0.0.1"}});
    Bridged run;
    bridge(run, answer, client, false, &filter);
    EXPECT_EQ(run.w.status, 200);
    EXPECT_EQ(run.w.headers.get("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(run.channel.buf, body);
    EXPECT_EQ(run.result.status, 200);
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
  const std::string stream = kStart + kTextStart + textDelta("at 203.0.") + textDelta("113.138 now") + kEnd;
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
  EXPECT_GT(run.w.flushes, 3);
  EXPECT_EQ(run.result.status, 200);
  EXPECT_EQ(run.result.stream_error, "");
  EXPECT_EQ(run.result.usage.Prompt, 14);
  EXPECT_EQ(run.result.usage.Completion, 7);
}

TEST(WriteBridged, ChatChannelStreamToAResponsesClient) {
  const std::string stream =
      R"(data: {"id":"c1","model":"gpt-up","choices":[{"index":0,"delta":{"role":"assistant","content":"Hel"}}]})"
      "\n\n"
      R"(data: {"id":"c1","choices":[{"index":0,"delta":{"content":"lo"},"finish_reason":"stop"}]})"
      "\n\n"
      R"(data: {"id":"c1","choices":[],"usage":{"prompt_tokens":9,"completion_tokens":2}})"
      "\n\ndata: [DONE]\n\n";
  FakeAnswer answer(200, {stream});
  Bridged run;
  run.result = writeBridged(run.w, answer, {.channel = Wire::Chat, .client = Wire::Responses, .wants = {.model = "m"}},
                            true, nullptr, &run.client, &run.channel);
  EXPECT_EQ(run.result.status, 200);
  EXPECT_EQ(run.result.usage.Prompt, 9);
  const std::string_view body = run.w.body;
  EXPECT_TRUE(body.starts_with("event: response.created\n")) << body;
  const size_t done = body.rfind("event: response.completed\ndata: ");
  ASSERT_NE(done, std::string::npos) << body;
  auto last = json::parse(body.substr(done + 32));
  ASSERT_TRUE(last.ok());
  EXPECT_EQ(last->at("response").at("model"), "gpt-up");
  EXPECT_EQ(last->at("response").at("output").at(0).at("content").at(0).at("text"), "Hello");
  EXPECT_EQ(last->at("response").at("usage").at("output_tokens"), 2);
}

TEST(WriteBridged, ChannelErrorsAnsweredWholeInOpenAIsForm) {
  const std::string body = R"({"type":"error","error":{"type":"rate_limit_error","message":"Slow down"}})";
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

TEST(WriteBridged, BrokenAnswersAreRecordedAs502) {
  struct Case {
    std::string name;
    std::vector<std::string> pieces;
    bool broken, stream;
    std::string error, client_sees;
  };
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
    EXPECT_TRUE(run.result.stream_error.starts_with(c.error)) << c.name << ": " << run.result.stream_error;
    EXPECT_NE(run.w.body.find(c.client_sees), std::string::npos) << c.name << ": " << run.w.body;
    EXPECT_EQ(run.w.body.find("[DONE]"), std::string::npos) << c.name;
  }
}

}  // namespace
}  // namespace corvane::translate
