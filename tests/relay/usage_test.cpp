#include "relay/usage.hpp"

#include <gtest/gtest.h>

namespace corvane::relay {
namespace {

void expectUsage(const Usage& got, int64_t prompt, int64_t completion, int64_t read, int64_t write) {
  EXPECT_EQ(got.Prompt, prompt);
  EXPECT_EQ(got.Completion, completion);
  EXPECT_EQ(got.CacheRead, read);
  EXPECT_EQ(got.CacheWrite, write);
}

TEST(ParseUsage, AnswerStyles) {
  struct Case {
    const char* name;
    const char* body;
    int64_t prompt, completion, read, write;
  };
  const Case cases[] = {
      {"openai_chat_cached",
       R"({"usage":{"prompt_tokens":100,"completion_tokens":20,"prompt_tokens_details":{"cached_tokens":80}}})", 100,
       20, 80, 0},
      {"anthropic_cache_beside_input",
       R"({"usage":{"input_tokens":10,"cache_read_input_tokens":80,"cache_creation_input_tokens":5,"output_tokens":20}})",
       95, 20, 80, 5},
      {"openai_responses",
       R"({"usage":{"input_tokens":100,"input_tokens_details":{"cached_tokens":80},"output_tokens":20}})", 100, 20, 80,
       0},
      {"responses_completed_event",
       R"({"type":"response.completed","response":{"usage":{"input_tokens":7,"output_tokens":3}}})", 7, 3, 0, 0},
      {"anthropic_message_start",
       R"({"type":"message_start","message":{"usage":{"input_tokens":4,"output_tokens":1}}})", 4, 1, 0, 0},
      {"text_is_not_a_number", R"({"usage":{"prompt_tokens":"12","completion_tokens":3}})", 0, 3, 0, 0},
      {"float_counts_truncate", R"({"usage":{"prompt_tokens":12.9,"completion_tokens":3}})", 12, 3, 0, 0},
      {"deep_search_seven_levels", R"({"a":[[[[[{"usage":{"prompt_tokens":5}}]]]]]})", 5, 0, 0, 0},
      {"deep_search_stops_past_seven", R"({"a":[[[[[[{"usage":{"prompt_tokens":5}}]]]]]]})", 0, 0, 0, 0},
      // Gemini counts thinking apart from the answer; both are output. Its prompt includes the cached part.
      {"gemini_usage_metadata",
       R"({"candidates":[],"usageMetadata":{"promptTokenCount":100,"candidatesTokenCount":20,"thoughtsTokenCount":7,"cachedContentTokenCount":80,"totalTokenCount":127}})",
       100, 27, 80, 0},
      {"not_json", "oops", 0, 0, 0, 0},
      {"not_an_object", "[1,2]", 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectUsage(parseUsageFromJSON(c.body), c.prompt, c.completion, c.read, c.write);
  }
}

TEST(CollectMeta, ModelFingerprintReasoningAndText) {
  auto chat = collectJSONMeta(
      R"({"model":"gpt-4o-2024","system_fingerprint":"fp_1","choices":[{"message":{"content":"héllo","reasoning_content":"hm"}}]})");
  EXPECT_EQ(chat.Model, "gpt-4o-2024");
  EXPECT_EQ(chat.Fingerprint, "fp_1");
  EXPECT_TRUE(chat.Reasoning);
  EXPECT_EQ(chat.ContentChars, 5);

  auto anthropic = collectJSONMeta(
      R"({"type":"message","model":"claude","content":[{"type":"thinking","thinking":"x"},{"type":"text","text":"abc"}]})");
  EXPECT_TRUE(anthropic.Reasoning);
  EXPECT_EQ(anthropic.ContentChars, 3);

  // Responses output_text parts are not counted, and a model under "response" is not seen.
  auto responses = collectJSONMeta(R"({"response":{"model":"m"},"output":[{"type":"output_text","text":"abc"}]})");
  EXPECT_EQ(responses.Model, "");
  EXPECT_EQ(responses.ContentChars, 0);

  // Gemini: modelVersion is the echoed model; thought parts are reasoning, text parts the answer.
  auto gemini = collectJSONMeta(
      R"({"modelVersion":"gemini-2.5-pro","candidates":[{"content":{"role":"model","parts":[{"text":"hm","thought":true},{"text":"héllo"},{"functionCall":{"name":"f","args":{"text":"x"}}}]}}]})");
  EXPECT_EQ(gemini.Model, "gemini-2.5-pro");
  EXPECT_TRUE(gemini.Reasoning);
  EXPECT_EQ(gemini.ContentChars, 5);

  const std::string big = R"({"content":")" + std::string(70000, 'x') + R"("})";
  EXPECT_EQ(collectJSONMeta(big).ContentChars, kMaxContentChars);
}

TEST(StreamError, Forms) {
  struct Case {
    const char* payload;
    std::string_view want;
  };
  const Case cases[] = {
      {R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})", "Overloaded"},
      {R"({"error":{"code":"rate_limit","message":"slow down"}})", "rate_limit: slow down"},
      {R"({"type":"response.failed","response":{"id":"r"}})", "上游返回 response.failed"},
      {R"({"type":"response.failed","response":{"error":{"code":"server_error","message":"x"}}})", "server_error: x"},
      {R"({"error":{"code":500}})", ""},
      {R"({"choices":[]})", ""},
      {"not json", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(streamErrorFromJSON(c.payload), c.want) << c.payload;
}

std::string anthropicStream() {
  return "event: message_start\n"
         R"(data: {"type":"message_start","message":{"model":"claude-x","usage":{"input_tokens":10,"cache_read_input_tokens":80,"output_tokens":1}}})"
         "\n\n"
         "event: content_block_delta\n"
         R"(data: {"type":"content_block_delta","delta":{"type":"text_delta","text":"你好"}})"
         "\r\n\r\n"
         ": ping\n"
         R"(data: {"type":"message_delta","usage":{"output_tokens":50}})"
         "\n\n"
         R"(data: {"type":"error","error":{"message":"first"}})"
         "\n"
         R"(data: {"type":"error","error":{"message":"second"}})"
         "\n"
         "data: [DONE]\n"
         R"(data: {"usage":{"prompt_tokens":999}})";  // no final line feed: never examined
}

TEST(SseScanner, MergesEventsAtEverySplit) {
  const std::string in = anthropicStream();
  for (size_t i = 0; i <= in.size(); ++i) {
    sseScanner s;
    s.feed(std::string_view(in).substr(0, i));
    s.feed(std::string_view(in).substr(i));
    SCOPED_TRACE(i);
    expectUsage(s.usage(), 90, 50, 80, 0);
    EXPECT_EQ(s.meta().Model, "claude-x");
    EXPECT_EQ(s.meta().ContentChars, 2);
    EXPECT_EQ(s.errMsg(), "first");
  }
  sseScanner bytewise;
  for (char c : in) bytewise.feed(std::string_view(&c, 1));
  expectUsage(bytewise.usage(), 90, 50, 80, 0);
}

TEST(SseScanner, OverlongLineIsDroppedAndLaterEventsStillCount) {
  sseScanner s;
  s.feed("data: {\"x\":\"");
  for (int i = 0; i < 20; ++i) s.feed(std::string(1 << 20, 'a'));
  s.feed("\"}\ndata: {\"usage\":{\"prompt_tokens\":3,\"completion_tokens\":4}}\n");
  expectUsage(s.usage(), 3, 4, 0, 0);
}

}  // namespace
}  // namespace corvane::relay
