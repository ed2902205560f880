// When a channel's answer has begun to say something, in each protocol's stream and whole form.

#include "upstream/first_output.hpp"

#include <string>

#include <gtest/gtest.h>

namespace corvane::upstream {
namespace {

using V = FirstOutput::Verdict;

std::string events(std::initializer_list<std::string_view> payloads) {
  std::string out;
  for (std::string_view p : payloads) out += "data: " + std::string(p) + "\n\n";
  return out;
}

TEST(FirstOutput, StreamsInEachProtocol) {
  struct Case {
    const char* name;
    std::string bytes;
    V fed;       // after all bytes
    V finished;  // after the end of the stream
  };
  const std::string role = R"({"choices":[{"index":0,"delta":{"role":"assistant","content":""}}]})";
  const Case cases[] = {
      {"chat role only, then done", events({role, "[DONE]"}), V::Failed, V::Failed},
      {"chat role only, cut", events({role}), V::Waiting, V::Failed},
      {"chat keep-alive comments", ": ping\n\n: ping\n\n", V::Waiting, V::Failed},
      {"chat text", events({role, R"({"choices":[{"index":0,"delta":{"content":"Hi"}}]})"}), V::Output, V::Output},
      {"chat reasoning", events({R"({"choices":[{"delta":{"reasoning_content":"think"}}]})"}), V::Output, V::Output},
      {"chat tool call", events({R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c"}]}}]})"}), V::Output,
       V::Output},
      {"chat finish without text", events({R"({"choices":[{"delta":{},"finish_reason":"stop"}]})", "[DONE]"}),
       V::Failed, V::Failed},
      {"error event first", events({R"({"type":"error","error":{"message":"Overloaded"}})"}), V::Failed, V::Failed},
      {"openai error object first", events({R"({"error":{"message":"quota"}})"}), V::Failed, V::Failed},
      {"anthropic start and ping",
       "event: message_start\n" +
           events({R"({"type":"message_start","message":{"content":[]}})", R"({"type":"ping"})",
                   R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"}),
       V::Waiting, V::Failed},
      {"anthropic text delta",
       events({R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi"}})"}), V::Output,
       V::Output},
      {"anthropic tool use",
       events(
           {R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"t","name":"f","input":{}}})"}),
       V::Output, V::Output},
      {"anthropic stop without content",
       events({R"({"type":"message_delta","delta":{"stop_reason":"end_turn"}})", R"({"type":"message_stop"})"}),
       V::Failed, V::Failed},
      {"gemini thought first",
       events({R"({"candidates":[{"content":{"role":"model","parts":[{"text":"hm","thought":true}]}}]})"}), V::Output,
       V::Output},
      {"gemini function call", events({R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"f"}}]}}]})"}),
       V::Output, V::Output},
      {"gemini empty candidate then end",
       events({R"({"candidates":[{"content":{"role":"model","parts":[{"text":""}]}}],"usageMetadata":{}})",
               R"({"candidates":[{"finishReason":"SAFETY"}]})"}),
       V::Waiting, V::Failed},
      {"responses created then text",
       events({R"({"type":"response.created","response":{"output":[]}})",
               R"({"type":"response.output_item.added","item":{"type":"message","content":[]}})",
               R"({"type":"response.output_text.delta","delta":"Hi"})"}),
       V::Output, V::Output},
      {"responses function call item",
       events({R"({"type":"response.output_item.added","item":{"type":"function_call","name":"f"}})"}), V::Output,
       V::Output},
      {"responses completed empty", events({R"({"type":"response.completed","response":{"output":[]}})"}), V::Failed,
       V::Failed},
      {"responses failed", events({R"({"type":"response.failed","response":{"error":{"message":"boom"}}})"}), V::Failed,
       V::Failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FirstOutput w;
    EXPECT_EQ(w.feed(c.bytes), c.fed);
    EXPECT_EQ(w.finish(), c.finished);
    EXPECT_EQ(w.why().empty(), c.finished != V::Failed);
  }
}

TEST(FirstOutput, TheFirstTextIsFoundAtEverySplit) {
  const std::string in = events({R"({"choices":[{"index":0,"delta":{"role":"assistant","content":""}}]})",
                                 R"({"choices":[{"index":0,"delta":{"content":"Hi"}}]})"});
  const size_t text_line_end = in.rfind('\n', in.size() - 2);  // the second event's line feed
  for (size_t i = 0; i <= in.size(); ++i) {
    SCOPED_TRACE(i);
    FirstOutput w;
    const V first = w.feed(std::string_view(in).substr(0, i));
    EXPECT_EQ(first, i > text_line_end ? V::Output : V::Waiting);
    EXPECT_EQ(w.feed(std::string_view(in).substr(i)), V::Output);
  }
}

TEST(FirstOutput, WholeAnswers) {
  const struct {
    const char* body;
    V want;
  } cases[] = {
      {R"({"choices":[{"message":{"role":"assistant","content":"hi"}}]})", V::Output},
      {R"({"choices":[{"message":{"role":"assistant","content":null,"tool_calls":[{"id":"c"}]}}]})", V::Output},
      {R"({"choices":[]})", V::Failed},
      {R"({"choices":[{"message":{"role":"assistant","content":""}}]})", V::Failed},
      {R"({"type":"message","content":[{"type":"text","text":"hi"}]})", V::Output},
      {R"({"type":"message","content":[],"stop_reason":"end_turn"})", V::Failed},
      {R"({"object":"response","output":[{"type":"message"}]})", V::Output},
      {R"({"object":"response","output":[]})", V::Failed},
      {R"({"candidates":[{"content":{"parts":[{"text":"hi"}]},"finishReason":"STOP"}]})", V::Output},
      {R"({"candidates":[{"finishReason":"SAFETY"}],"promptFeedback":{}})", V::Failed},
      {R"({"error":{"message":"quota"}})", V::Failed},
      {"<html>busy</html>", V::Failed},
      {"{}", V::Failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    FirstOutput w;
    EXPECT_EQ(w.whole(c.body), c.want);
  }
}

}  // namespace
}  // namespace corvane::upstream
