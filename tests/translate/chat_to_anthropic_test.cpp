/*
 * Tests chatRequestToAnthropic, which turns an OpenAI chat-completions request body into an
 * Anthropic Messages body for a given channel. On success it returns the translated body and a
 * note describing the reasoning decision; on failure it returns an error with a kind and message.
 * The helpers build a channel that differs only in reasoning_param and parse the translated body
 * back into an object, so expectations compare serialized JSON. The tests cover one full
 * conversation end to end, the ordering of tool results, a table of option and reasoning mappings,
 * and a table of refusals with their exact messages.
 */
#include "translate/openai_requests.hpp"

#include <gtest/gtest.h>

namespace corvane::translate {
namespace {

// Every field is fixed except reasoning_param, so a test varies only how the channel asks for
// reasoning. The tests pass "off", "", "thinking" and "reasoning_effort".
config::Channel channel(std::string param) {
  return {.id = "c", .name = "c", .base_url = "https://api.anthropic.com", .api_key = "k", .reasoning_param = param};
}

// The target model is fixed as "claude-up". A failed translation is reported as a non-fatal
// expectation and yields an empty object, so the caller's checks fail on content instead of
// crashing. The note is written only on success, which lets a caller's "unset" sentinel show that
// no translation happened.
json::object translate(const std::string& body, const config::Channel& ch, std::string* note = nullptr) {
  auto t = chatRequestToAnthropic(body, "claude-up", ch);
  EXPECT_TRUE(t.ok()) << (t.ok() ? "" : t.error().message);
  if (note && t.ok()) *note = t->note;
  // The parse result is dereferenced without a check, so a translated body that is not a JSON
  // object would end the test here.
  return t.ok() ? json::parse(t->body)->as_object() : json::object{};
}

// The body goes out with sorted keys, so expectations are spelled sorted too.
TEST(ChatToAnthropic, Conversation) {
  // The request mixes several things at once: system and developer roles, string and part content,
  // data and https image URLs, a tool call with empty arguments, and tool messages with both
  // string and array content. It also carries fields with no Anthropic counterpart (n of 1, seed,
  // presence_penalty, store, a text response_format, stream_options), which must be accepted and
  // then dropped rather than refused.
  const std::string body = R"({"model":"gpt-4o","messages":[
    {"role":"system","content":"You are terse."},
    {"role":"user","content":[{"type":"text","text":"What is in this picture?"},
      {"type":"image_url","image_url":{"url":"data:image/jpeg;base64,QUJD","detail":"high"}},
      {"type":"image_url","image_url":{"url":"https://img.example.com/cat.png"}}]},
    {"role":"developer","content":[{"type":"text","text":"Answer in English.","cache_control":{"type":"ephemeral"}}]},
    {"role":"user","content":"And the weather?"},
    {"role":"assistant","content":"Checking.","tool_calls":[
      {"id":"call_1","type":"function","function":{"name":"weather","arguments":"{\"city\":\"Paris\"}"}},
      {"id":"call_2","type":"function","function":{"name":"clock","arguments":""}}]},
    {"role":"tool","tool_call_id":"call_1","content":"sunny"},
    {"role":"tool","tool_call_id":"call_2","content":[{"type":"text","text":"12:00"}]},
    {"role":"user","content":"Thanks. And tomorrow?"}],
    "tools":[{"type":"function","function":{"name":"weather","description":"Weather now",
               "parameters":{"type":"object","properties":{"city":{"type":"string"}}},"strict":true}},
             {"type":"function","function":{"name":"clock"}}],
    "tool_choice":"auto","parallel_tool_calls":false,"stop":"END","temperature":1.5,"top_p":0.9,
    "stream":true,"stream_options":{"include_usage":true},"user":"u-1","max_tokens":500,
    "n":1,"seed":7,"presence_penalty":0.5,"store":false,"response_format":{"type":"text"}})";
  // Starting from "unset" proves that the translation wrote an empty note: with the channel's
  // reasoning off, no thinking decision is reported.
  std::string note = "unset";
  const auto out = translate(body, channel("off"), &note);
  EXPECT_EQ(note, "");
  // The system and developer texts join the top-level system array, and cache_control is kept. The
  // two leading user turns merge into one user message. The data URL splits into media_type
  // image/jpeg and data "QUJD". Empty arguments become {}. Both tool results and the last user
  // text share one user turn. Temperature 1.5 comes out as 1. parallel_tool_calls false becomes
  // disable_parallel_tool_use, and user becomes metadata.user_id. strict is dropped, and a tool
  // without parameters gets an empty object schema.
  EXPECT_EQ(json::serialize(out, {.sort_keys = true}),
            R"({"max_tokens":500,"messages":[)"
            R"({"content":[{"text":"What is in this picture?","type":"text"},)"
            R"({"source":{"data":"QUJD","media_type":"image/jpeg","type":"base64"},"type":"image"},)"
            R"({"source":{"type":"url","url":"https://img.example.com/cat.png"},"type":"image"},)"
            R"({"text":"And the weather?","type":"text"}],"role":"user"},)"
            R"({"content":[{"text":"Checking.","type":"text"},)"
            R"({"id":"call_1","input":{"city":"Paris"},"name":"weather","type":"tool_use"},)"
            R"({"id":"call_2","input":{},"name":"clock","type":"tool_use"}],"role":"assistant"},)"
            R"({"content":[{"content":"sunny","tool_use_id":"call_1","type":"tool_result"},)"
            R"({"content":"12:00","tool_use_id":"call_2","type":"tool_result"},)"
            R"({"text":"Thanks. And tomorrow?","type":"text"}],"role":"user"}],)"
            R"("metadata":{"user_id":"u-1"},"model":"claude-up","stop_sequences":["END"],"stream":true,)"
            R"("system":[{"text":"You are terse.","type":"text"},)"
            R"({"cache_control":{"type":"ephemeral"},"text":"Answer in English.","type":"text"}],)"
            R"("temperature":1,"tool_choice":{"disable_parallel_tool_use":true,"type":"auto"},)"
            R"("tools":[{"description":"Weather now","input_schema":{"properties":{"city":{"type":"string"}},)"
            R"("type":"object"},"name":"weather"},)"
            R"({"input_schema":{"properties":{},"type":"object"},"name":"clock"}],"top_p":0.9})");
}

// A user text after tool results still lands behind them, as Anthropic requires; the model name falls back to the
// client's when the channel gives none.
TEST(ChatToAnthropic, ToolResultsLeadTheirTurn) {
  // An empty target model makes the output keep the client's "m". Although the user text comes
  // first in the input, it lands after the tool_result inside the single merged user turn.
  auto t = chatRequestToAnthropic(R"({"model":"m","messages":[{"role":"user","content":"look"},
    {"role":"tool","tool_call_id":"a","content":"r"}]})",
                                  "", channel("off"));
  ASSERT_TRUE(t.ok());
  const auto out = json::parse(t->body)->as_object();
  EXPECT_EQ(out.at("model").as_string(), "m");
  EXPECT_EQ(json::serialize(out.at("messages")),
            R"([{"content":[{"content":"r","tool_use_id":"a","type":"tool_result"},)"
            R"({"text":"look","type":"text"}],"role":"user"}])");
}

// Each case builds a small request, translates it for a channel with the case's reasoning_param,
// and compares only a fixed set of output keys together with the note.
TEST(ChatToAnthropic, OptionsAndReasoning) {
  // Shared fragments: one function tool for the tool_choice cases, and a conversation whose last
  // message answers an assistant tool call, for the pending-tool case.
  const std::string tools = R"("tools":[{"type":"function","function":{"name":"f"}}])";
  const std::string pending = R"("messages":[{"role":"user","content":"go"},
    {"role":"assistant","tool_calls":[{"id":"c1","type":"function","function":{"name":"f","arguments":"{}"}}]},
    {"role":"tool","tool_call_id":"c1","content":"done"}])";
  // want holds only the keys that are present, so a missing temperature or thinking key is itself
  // part of the expectation.
  struct Case {
    const char* name;
    std::string param;
    std::string fields;  // added to a body with one user message (or replacing its messages)
    std::string want;    // the keys below that the output holds, sorted
    std::string note;
  };
  // Worked numbers: with no max given, max_tokens defaults to 8192, and medium effort adds its
  // 8192 budget, giving 16384. High effort under a client max of 4096 squeezes the budget to 4095.
  // Low effort under 1000 cannot meet the 1024 floor, so thinking is disabled. Xhigh with no max
  // reports 32768 but sends 24000 under max_tokens 32000. A budget of 500 is raised to 1024, and
  // max becomes 8192+1024=9216.
  const Case cases[] = {
      {"max tokens default", "", "", R"({"max_tokens":8192})", ""},
      {"max_completion_tokens wins", "", R"("max_completion_tokens":300,"max_tokens":900)", R"({"max_tokens":300})",
       ""},
      {"stop list without empties", "off", R"("stop":["a","","b"])",
       R"({"max_tokens":8192,"stop_sequences":["a","b"]})", ""},
      {"tool_choice required", "off", tools + R"(,"tool_choice":"required")",
       R"({"max_tokens":8192,"tool_choice":{"type":"any"}})", ""},
      {"tool_choice function", "off", tools + R"(,"tool_choice":{"type":"function","function":{"name":"f"}})",
       R"({"max_tokens":8192,"tool_choice":{"name":"f","type":"tool"}})", ""},
      {"tool_choice none keeps parallel calls", "off", tools + R"(,"tool_choice":"none","parallel_tool_calls":false)",
       R"({"max_tokens":8192,"tool_choice":{"type":"none"}})", ""},
      {"tool_choice without tools", "off", R"("tool_choice":"required","tools":[])", R"({"max_tokens":8192})", ""},
      {"effort medium adds its budget to the default", "", R"("reasoning_effort":"Medium","temperature":0.7)",
       R"({"max_tokens":16384,"thinking":{"budget_tokens":8192,"type":"enabled"}})",
       "thinking.type=enabled,budget=8192(来自 effort=medium)"},
      {"effort high squeezed under the client's max", "reasoning_effort",
       R"("reasoning_effort":"high","max_tokens":4096,"top_p":0.5)",
       R"({"max_tokens":4096,"thinking":{"budget_tokens":4095,"type":"enabled"}})",
       "thinking.type=enabled,budget=4095(预算超 max_tokens 已压缩)(来自 effort=high)"},
      {"max tokens too small for any budget", "thinking",
       R"("reasoning_effort":"low","max_tokens":1000,"temperature":0.3)", R"({"max_tokens":1000,"temperature":0.3})",
       "thinking.type=disabled(max_tokens 容不下上游最低 1024 的推理预算)(来自 effort=low)"},
      {"effort xhigh without a max stays within every model's limit", "", R"("reasoning_effort":"xhigh")",
       R"({"max_tokens":32000,"thinking":{"budget_tokens":24000,"type":"enabled"}})",
       "thinking.type=enabled,budget=32768(来自 effort=xhigh)(未指定 max_tokens,预算压缩至 24000)"},
      {"effort none", "", R"("reasoning_effort":"none","temperature":0.2)", R"({"max_tokens":8192,"temperature":0.2})",
       "thinking.type=disabled(来自 effort=none)"},
      {"budget below the floor", "", R"("thinking":{"type":"enabled","budget_tokens":500})",
       R"({"max_tokens":9216,"thinking":{"budget_tokens":1024,"type":"enabled"}})",
       "thinking.type=enabled,budget=500(预算低于上游下限,已提至 1024)"},
      {"channel reasoning off", "off", R"("reasoning_effort":"high","temperature":2)",
       R"({"max_tokens":8192,"temperature":1})", ""},
      {"forced tool use", "", tools + R"(,"tool_choice":"required","reasoning_effort":"medium")",
       R"({"max_tokens":8192,"tool_choice":{"type":"any"}})",
       "thinking.type=disabled(强制调用工具时上游不支持推理)(来自 effort=medium)"},
      {"pending tool results", "", pending + R"(,"reasoning_effort":"low")", R"({"max_tokens":8192})",
       "thinking.type=disabled(工具调用进行中,缺少上游要求的先前思考块)(来自 effort=low)"},
  };
  // The body starts with one user message. If a case's fields begin with "messages", the body
  // restarts at "{" so those messages replace the default one, and a comma is added only after
  // existing content. For example, the stop case gives {"messages":[...],"stop":["a","","b"]}, and
  // the pending case gives {"messages":[...pending],"reasoning_effort":"low"}.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body = R"({"messages":[{"role":"user","content":"hi"}])";
    if (c.fields.starts_with(R"("messages")")) body = "{";
    if (!c.fields.empty()) body += (body == "{" ? "" : ",") + c.fields;
    body += "}";
    std::string note = "unset";
    const auto out = translate(body, channel(c.param), &note);
    json::object picked;
    // Only these keys are compared, so messages and model do not affect these cases. When thinking
    // is enabled, temperature and top_p disappear (0.7 in the medium case, top_p 0.5 in the high
    // case). When thinking stays disabled they remain (0.3 and 0.2), and with the channel set to
    // off, temperature 2 comes out as 1.
    for (std::string_view k : {"max_tokens", "thinking", "temperature", "top_p", "tool_choice", "stop_sequences"}) {
      if (auto it = out.find(k); it != out.end()) picked[k] = it->value();
    }
    EXPECT_EQ(json::serialize(picked, {.sort_keys = true}), c.want);
    EXPECT_EQ(note, c.note);
  }
}

// Each case must fail with InvalidInput and exactly the listed message. Cases that do not supply
// their own messages reuse the single user message in user.
TEST(ChatToAnthropic, Refusals) {
  struct Case {
    std::string fields;  // replacing the one user message when they bring their own messages
    std::string message;
  };
  const std::string user = R"("messages":[{"role":"user","content":"hi"}])";
  const Case cases[] = {
      {user + R"(,"n":2)", "n 大于 1: Anthropic 渠道一次只生成一个回答"},
      {user + R"(,"audio":{"voice":"alloy","format":"mp3"})", "audio(音频输出): Anthropic 渠道不支持"},
      {user + R"(,"modalities":["text","audio"])", "modalities 含 audio: Anthropic 渠道不支持音频输出"},
      {user + R"(,"response_format":{"type":"json_schema","json_schema":{"name":"x","schema":{}}})",
       "response_format 的类型 \"json_schema\": Anthropic 渠道不支持约束 JSON 输出"},
      {user + R"(,"logprobs":true)", "logprobs: Anthropic 渠道不提供 token 概率"},
      {user + R"(,"logit_bias":{"50256":-100})", "logit_bias: Anthropic 渠道不支持"},
      {user + R"(,"functions":[{"name":"f"}])", "functions / function_call(旧式函数调用): 请改用 tools / tool_choice"},
      {user + R"(,"web_search_options":{})", "web_search_options(内置网页搜索): Anthropic 渠道不支持"},
      {user + R"(,"tools":[{"type":"custom","custom":{"name":"g"}}])",
       "tools[0] 的类型 \"custom\": Anthropic 渠道只支持 function 工具"},
      {user + R"(,"tool_choice":{"type":"allowed_tools","allowed_tools":{}})",
       "tool_choice 的类型 \"allowed_tools\": Anthropic 渠道只能指定 function 工具"},
      {user + R"(,"max_tokens":0)", "max_tokens 必须是正整数"},
      {R"("model":"m")", "请求缺少 messages 数组"},
      {R"("messages":[{"role":"function","name":"f","content":"x"}])",
       "messages[0] 的角色 function(旧式函数结果): 请改用 tool 消息"},
      {R"("messages":[{"role":"critic","content":"x"}])", "messages[0] 的角色 \"critic\" 无法识别"},
      {R"("messages":[{"role":"user","content":[{"type":"input_audio","input_audio":{"data":"AA","format":"wav"}}]}])",
       "messages[0] 含音频输入(input_audio): Anthropic 渠道不支持"},
      {R"("messages":[{"role":"user","content":[{"type":"file","file":{"file_id":"f1"}}]}])",
       "messages[0] 含文件(file): Anthropic 渠道不支持"},
      {R"("messages":[{"role":"system","content":[{"type":"image_url","image_url":{"url":"https://x/y.png"}}]}])",
       "messages[0] 含 Anthropic 渠道无法表达的内容类型 \"image_url\""},
      {R"("messages":[{"role":"user","content":[{"type":"image_url","image_url":{"url":"ftp://x/y.png"}}]}])",
       "messages[0] 的 image_url 既不是 data: 地址也不是 http(s) 地址"},
      {R"("messages":[{"role":"user","content":[{"type":"image_url","image_url":{"url":"data:image/png,abc"}}]}])",
       "messages[0] 的 image_url 是未经 base64 编码的 data 地址"},
      {R"("messages":[{"role":"assistant","tool_calls":[{"id":"1","type":"function",
          "function":{"name":"f","arguments":"{\"a\":"}}]}])",
       "messages[0].tool_calls[0] 的 arguments 不是 JSON 对象"},
      {R"("messages":[{"role":"user","content":"a"},{"role":"assistant","tool_calls":[{"id":"1","type":"function",
          "function":{"name":"f","arguments":"[1]"}}]}])",
       "messages[1].tool_calls[0] 的 arguments 不是 JSON 对象"},
      {R"("messages":[{"role":"assistant","tool_calls":[{"id":"1","type":"custom","custom":{"name":"g","input":"x"}}]}])",
       "messages[0].tool_calls[0] 的类型 \"custom\": Anthropic 渠道只支持 function 工具调用"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    // The fields are wrapped in braces to make the body. The reasoning_param "" has no bearing on
    // these refusals.
    auto t = chatRequestToAnthropic("{" + c.fields + "}", "m", channel(""));
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error().kind, ErrorKind::InvalidInput);
    EXPECT_EQ(t.error().message, c.message);
  }
  // A top-level JSON value that is valid but not an object is refused with the fixed parse-failure
  // prefix followed by a fixed reason.
  auto bad = chatRequestToAnthropic("[1]", "m", channel(""));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "解析 OpenAI 请求失败: 请求体不是 JSON 对象");
  // For malformed JSON only the prefix is pinned: rfind(prefix, 0) == 0 is a starts-with test, so
  // the parser's own detail after the prefix may vary.
  EXPECT_EQ(chatRequestToAnthropic("{", "m", channel("")).error().message.rfind("解析 OpenAI 请求失败: ", 0), 0u);
}

}  // namespace
}  // namespace corvane::translate
