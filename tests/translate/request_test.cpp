#include "translate/request.hpp"

#include <gtest/gtest.h>

namespace corvane::translate {
namespace {

config::Channel channel(std::string param, std::string base = "https://llm.example.com/v1") {
  return {.id = "c", .name = "c", .base_url = std::move(base), .api_key = "k", .reasoning_param = std::move(param)};
}

json::object translate(const std::string& body, const config::Channel& ch, std::string* note = nullptr) {
  auto t = anthropicRequestToOpenAI(body, "up-model", ch);
  EXPECT_TRUE(t.ok()) << (t.ok() ? "" : t.error().message);
  if (note && t.ok()) *note = t->note;
  return t.ok() ? json::parse(t->body)->as_object() : json::object{};
}

// The translated body is written with sorted keys, so expectations are spelled sorted too.
TEST(AnthropicRequest, MessagesSystemAndToolUse) {
  auto out = translate(R"({"model":"claude","max_tokens":100,"system":"be brief","stream":true,
    "stop_sequences":["END"],"temperature":0.5,
    "messages":[{"role":"user","content":"hi"},
                {"role":"assistant","content":[{"type":"text","text":"calling"},
                  {"type":"tool_use","id":"t1","name":"get","input":{"q":1}}]}]})",
                       channel("off"));
  EXPECT_EQ(out.at("model").as_string(), "up-model");
  EXPECT_EQ(out.at("max_tokens").as_int64(), 100);
  EXPECT_EQ(out.at("stop").as_array()[0].as_string(), "END");
  EXPECT_EQ(json::serialize(out.at("stream_options")), R"({"include_usage":true})");
  const auto& m = out.at("messages").as_array();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(json::serialize(m[0]), R"({"content":"be brief","role":"system"})");
  EXPECT_EQ(json::serialize(m[1]), R"({"content":"hi","role":"user"})");
  EXPECT_EQ(m[2].at("content").as_string(), "calling");
  EXPECT_EQ(json::serialize(m[2].at("tool_calls")),
            R"([{"function":{"arguments":"{\"q\":1}","name":"get"},"id":"t1","type":"function"}])");
}

TEST(AnthropicRequest, ToolResultsCacheControlAndImages) {
  auto out = translate(R"({"messages":[{"role":"user","content":[
      {"type":"tool_result","tool_use_id":"a","content":"r1"},
      {"type":"tool_result","tool_use_id":"b","content":[{"type":"text","text":"x"},{"type":"text","text":"y"}]},
      {"type":"text","text":"next"}]},
    {"role":"user","content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]},
    {"role":"user","content":[{"type":"text","text":"c","cache_control":{"type":"ephemeral"}}]},
    {"role":"user","content":[{"type":"image","source":{"type":"base64","data":"QUJD"}},
                              {"type":"image","source":{"type":"url","url":"http://x"}}]}]})",
                       channel("off"));
  const auto& m = out.at("messages").as_array();
  ASSERT_EQ(m.size(), 6u);
  EXPECT_EQ(json::serialize(m[0]), R"({"content":"r1","role":"tool","tool_call_id":"a"})");
  EXPECT_EQ(m[1].at("content").as_string(), "x\ny");
  EXPECT_EQ(json::serialize(m[2]), R"({"content":"next","role":"user"})");
  EXPECT_EQ(m[3].at("content").as_string(), "a\nb");
  EXPECT_EQ(json::serialize(m[4].at("content")), R"([{"cache_control":{"type":"ephemeral"},"text":"c","type":"text"}])");
  EXPECT_EQ(json::serialize(m[5].at("content")),
            R"([{"image_url":{"url":"data:image/png;base64,QUJD"},"type":"image_url"}])");
}

TEST(AnthropicRequest, ToolsAndToolChoice) {
  auto out = translate(R"({"tools":[{"name":"get","description":"d","input_schema":{"type":"object"}},{"name":""}],
    "tool_choice":{"type":"any"},"messages":[]})",
                       channel("off"));
  EXPECT_EQ(json::serialize(out.at("tools")),
            R"([{"function":{"description":"d","name":"get","parameters":{"type":"object"}},"type":"function"}])");
  EXPECT_EQ(out.at("tool_choice").as_string(), "required");
  EXPECT_TRUE(out.at("messages").is_null());
  auto none = translate(R"({"tools":[],"tool_choice":{"type":"any"},"messages":[]})", channel("off"));
  EXPECT_FALSE(none.contains("tools"));
  EXPECT_FALSE(none.contains("tool_choice"));
  EXPECT_FALSE(anthropicRequestToOpenAI("[1]", "m", channel("off")).ok());
  EXPECT_EQ(anthropicRequestToOpenAI("{", "m", channel("off")).error().message.rfind("解析 Anthropic 请求失败: ", 0), 0u);
}

TEST(ApplyReasoning, WorkedExamples) {
  struct Case {
    const char* name;
    std::string param, base, body;
    std::string want_fields;  // the reasoning keys of the output, serialised in sorted order
    std::string want_note;
  };
  const Case cases[] = {
      {"budget_to_effort", "reasoning_effort", "", R"({"thinking":{"type":"enabled","budget_tokens":20000}})",
       R"({"reasoning_effort":"high"})", "reasoning_effort=high"},
      {"budget_squeezed", "reasoning_effort", "", R"({"max_tokens":16000,"thinking":{"type":"enabled","budget_tokens":20000}})",
       R"({"reasoning_effort":"high"})", "reasoning_effort=high(预算超 max_tokens 已压缩)"},
      {"effort_to_enable_thinking", "enable_thinking", "", R"({"output_config":{"effort":"Medium"}})",
       R"({"enable_thinking":true,"thinking_budget":8192})", "enable_thinking=true,budget=8192(来自 effort=medium)"},
      {"disabled_thinking", "thinking", "", R"({"enable_thinking":false})", R"({"thinking":{"type":"disabled"}})",
       "thinking.type=disabled"},
      {"cannot_disable", "reasoning_effort", "", R"({"thinking":{"type":"disabled"}})", "{}",
       "thinking=disabled(上游该参数无法关闭推理,已忽略)"},
      {"official_host_default", "", "https://api.openai.com:443/v1", R"({"reasoning_effort":"max"})",
       R"({"reasoning_effort":"high"})", "reasoning_effort=high(来自 effort=max)"},
      {"other_host_default", "", "https://llm.example.com", R"({"reasoning_effort":"low"})",
       R"({"enable_thinking":true,"reasoning_effort":"low","thinking_budget":2048})",
       "enable_thinking=true,budget=2048(来自 effort=low)"},
      {"off_param", "off", "", R"({"thinking":{"type":"enabled"}})", "{}", ""},
      {"no_intent", "thinking", "", R"({"temperature":1})", "{}", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string note;
    auto out = translate(c.body, channel(c.param, c.base.empty() ? "https://llm.example.com/v1" : c.base), &note);
    json::object fields;
    for (const char* k : {"reasoning_effort", "enable_thinking", "thinking_budget", "thinking"}) {
      if (out.contains(k)) fields[k] = out.at(k);
    }
    EXPECT_EQ(json::serialize(fields, {.sort_keys = true}), c.want_fields);
    EXPECT_EQ(note, c.want_note);
  }
}

TEST(TranslateOpenAIReasoning, EffortToTheChannelsParameter) {
  auto t = translateOpenAIReasoning(R"({"model":"m","reasoning_effort":"high","max_tokens":4096})", channel("thinking"));
  EXPECT_EQ(t.note, "thinking=true,budget=4095(预算超 max_tokens 已压缩)(由 reasoning_effort=high 翻译)");
  EXPECT_EQ(json::serialize(json::parse(t.body)->at("thinking")), R"({"budget_tokens":4095,"type":"enabled"})");
  auto off = translateOpenAIReasoning(R"({"reasoning":{"effort":"none"}})", channel("enable_thinking"));
  EXPECT_EQ(off.note, "enable_thinking=false(由 reasoning_effort=none 翻译)");
  EXPECT_FALSE(json::parse(off.body)->at("enable_thinking").as_bool());
  const std::string body = R"({"reasoning_effort":"high"})";
  EXPECT_EQ(translateOpenAIReasoning(body, channel("reasoning_effort")).body, body);
  EXPECT_EQ(translateOpenAIReasoning(body, channel("reasoning_effort")).note, "");
  EXPECT_EQ(translateOpenAIReasoning(R"({"model":"m"})", channel("thinking")).note, "");
}

TEST(EstimatePromptTokens, NarrowWideAndNotJSON) {
  EXPECT_EQ(estimatePromptTokens(R"({"a_long_key_that_does_not_count":")" + std::string(40, 'x') +
                                 "一二三四五六七八九十\"}"),
            28);
  EXPECT_EQ(estimatePromptTokens(std::string(100, '{')), 25);
}

}  // namespace
}  // namespace corvane::translate
