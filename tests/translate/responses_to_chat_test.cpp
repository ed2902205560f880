/*
 * Tests responsesRequestToChat, which rewrites a Responses-style request body into a
 * chat-completions body for a named upstream model. It returns either a result carrying body, note
 * and omitted, or an error carrying kind and message. The shared conversation fixture is checked
 * against its full translated output, and is also fed through chatRequestToAnthropic to show that
 * the second translation reads what the first writes. Table tests cover input variants, built-in
 * tools that are dropped and named once in omitted, and refusals that must come back as
 * InvalidInput with an exact message.
 */
#include "translate/openai_requests.hpp"

#include <gtest/gtest.h>

namespace corvane::translate {
namespace {

// On failure it returns "{}" so that callers which parse the result still get an object and the
// test continues past the recorded failure. A non-empty note also fails, because every caller here
// expects a translation with nothing to report.
std::string translate(const std::string& body) {
  // "up" replaces the request's own model, so gpt-5 in the fixture comes out as "model":"up".
  auto t = responsesRequestToChat(body, "up");
  if (!t.ok()) {
    ADD_FAILURE() << t.error().message;
    return "{}";
  }
  EXPECT_EQ(t->note, "");
  return t->body;
}

// Kept without outer braces so a test can append fields, as Conversation does with its text
// format, before wrapping the whole in {}. One of each input kind appears, including a reasoning
// item and a function output given as parts.
const std::string kConversation = R"("model":"gpt-5","instructions":"Be brief.","input":[
    {"role":"developer","content":"Use metric units."},
    {"type":"message","role":"user","content":[{"type":"input_text","text":"What is this?"},
      {"type":"input_image","image_url":"data:image/png;base64,QUJD","detail":"low"}]},
    {"type":"reasoning","id":"rs_1","summary":[{"type":"summary_text","text":"thinking"}]},
    {"type":"message","role":"assistant","id":"msg_1","status":"completed",
     "content":[{"type":"output_text","text":"Let me check.","annotations":[]}]},
    {"type":"function_call","id":"fc_1","call_id":"call_1","name":"weather","arguments":"{\"city\":\"Paris\"}"},
    {"type":"function_call","id":"fc_2","call_id":"call_2","name":"clock","arguments":"{}"},
    {"type":"function_call_output","call_id":"call_1","output":"sunny"},
    {"type":"function_call_output","call_id":"call_2","output":[{"type":"input_text","text":"12:00"}]},
    {"role":"user","content":"And tomorrow?"}],
  "tools":[{"type":"function","name":"weather","description":"Weather now","parameters":{"type":"object"},
            "strict":true},
           {"type":"function","name":"clock","parameters":null}],
  "tool_choice":{"type":"function","name":"weather"},"max_output_tokens":1000,
  "reasoning":{"effort":"low","summary":"auto"},"temperature":0.3,"top_p":0.8,"parallel_tool_calls":false,
  "metadata":{"k":"v"},"user":"u-1","stream":true,"store":false,"include":["reasoning.encrypted_content"],
  "truncation":"auto")";

// The body goes out with sorted keys, so expectations are spelled sorted too.
TEST(ResponsesToChat, Conversation) {
  // The schema name and strict flag move under response_format.json_schema, while verbosity has no
  // counterpart in the expected output.
  const std::string format =
      R"("text":{"format":{"type":"json_schema","name":"answer","schema":{"type":"object"},"strict":true},)"
      R"("verbosity":"low"})";
  // Traced: instructions and the developer message both become system messages, and the reasoning
  // item vanishes. The assistant text and the two function_call items that follow it merge into
  // one assistant message whose tool call ids are the call_id values, not the fc_ ids.
  // max_output_tokens becomes max_tokens, and stream adds stream_options.include_usage. metadata,
  // store, include and truncation drop out, and the clock tool, whose parameters are null, loses
  // its parameters key.
  EXPECT_EQ(translate("{" + kConversation + "," + format + "}"),
            R"({"max_tokens":1000,"messages":[{"content":"Be brief.","role":"system"},)"
            R"({"content":"Use metric units.","role":"system"},)"
            R"({"content":[{"text":"What is this?","type":"text"},)"
            R"({"image_url":{"detail":"low","url":"data:image/png;base64,QUJD"},"type":"image_url"}],"role":"user"},)"
            R"({"content":"Let me check.","role":"assistant","tool_calls":[)"
            R"({"function":{"arguments":"{\"city\":\"Paris\"}","name":"weather"},"id":"call_1","type":"function"},)"
            R"({"function":{"arguments":"{}","name":"clock"},"id":"call_2","type":"function"}]},)"
            R"({"content":"sunny","role":"tool","tool_call_id":"call_1"},)"
            R"({"content":[{"text":"12:00","type":"text"}],"role":"tool","tool_call_id":"call_2"},)"
            R"({"content":"And tomorrow?","role":"user"}],)"
            R"("model":"up","parallel_tool_calls":false,"reasoning_effort":"low",)"
            R"("response_format":{"json_schema":{"name":"answer","schema":{"type":"object"},"strict":true},)"
            R"("type":"json_schema"},"stream":true,"stream_options":{"include_usage":true},"temperature":0.3,)"
            R"("tool_choice":{"function":{"name":"weather"},"type":"function"},)"
            R"("tools":[{"function":{"description":"Weather now","name":"weather","parameters":{"type":"object"},)"
            R"("strict":true},"type":"function"},{"function":{"name":"clock"},"type":"function"}],"top_p":0.8,)"
            R"("user":"u-1"})");
}

// A Responses call to an Anthropic channel goes through both translations: what the first writes, the second reads.
TEST(ResponsesToChat, ThenAnthropic) {
  // The chat body is not passed through translate, because this chain may carry a note.
  auto chat = responsesRequestToChat("{" + kConversation + "}", "claude-up");
  ASSERT_TRUE(chat.ok()) << chat.error().message;
  auto t = chatRequestToAnthropic(chat->body, "claude-up",
                                  {.id = "c", .name = "c", .base_url = "https://api.anthropic.com", .api_key = "k"});
  ASSERT_TRUE(t.ok()) << t.error().message;
  const auto out = json::parse(t->body)->as_object();
  // Both system messages leave the message list and become text blocks of the top-level system
  // array.
  EXPECT_EQ(json::serialize(out.at("system")),
            R"([{"text":"Be brief.","type":"text"},{"text":"Use metric units.","type":"text"}])");
  const auto& m = out.at("messages").as_array();
  // The three messages are: the user turn with its image, the assistant turn, and a user turn that
  // gathers both tool results together with the text that follows them.
  ASSERT_EQ(m.size(), 3u);
  // Each arguments string is parsed into an input object, so "{}" becomes an empty object.
  EXPECT_EQ(json::serialize(m[1].at("content")),
            R"([{"text":"Let me check.","type":"text"},)"
            R"({"id":"call_1","input":{"city":"Paris"},"name":"weather","type":"tool_use"},)"
            R"({"id":"call_2","input":{},"name":"clock","type":"tool_use"}])");
  // Tool results come before the user's text, and the parts output for call_2 flattens to the
  // plain string "12:00".
  EXPECT_EQ(json::serialize(m[2].at("content")), R"([{"content":"sunny","tool_use_id":"call_1","type":"tool_result"},)"
                                                 R"({"content":"12:00","tool_use_id":"call_2","type":"tool_result"},)"
                                                 R"({"text":"And tomorrow?","type":"text"}])");
  // Forced tool use rules thinking out, so the effort leaves only its note.
  EXPECT_EQ(json::serialize(out.at("tool_choice")),
            R"({"disable_parallel_tool_use":true,"name":"weather","type":"tool"})");
  // parallel_tool_calls false in the fixture appears above as disable_parallel_tool_use true.
  EXPECT_FALSE(out.contains("thinking"));
  EXPECT_EQ(t->note, "thinking.type=disabled(强制调用工具时上游不支持推理)(来自 effort=low)");
}

TEST(ResponsesToChat, Variants) {
  struct Case {
    const char* name;
    std::string body;
    std::string want;  // the keys below that the output holds, sorted
  };
  // These cases show the following. A call with no preceding text gets an assistant message with
  // null content. json_object and a tool choice given as a word pass straight through. metadata
  // survives only next to store true. A "text" format, or a tool choice with no tools, produces no
  // key at all. A null previous_response_id is accepted, while a string id is refused in Refusals.
  const Case cases[] = {
      {"text input, not streamed", R"({"input":"hi","stream":false})",
       R"({"messages":[{"content":"hi","role":"user"}],"stream":false})"},
      {"a call with no text before it",
       R"({"input":[{"type":"function_call","call_id":"c","name":"f","arguments":""}]})",
       R"({"messages":[{"content":null,"role":"assistant","tool_calls":)"
       R"([{"function":{"arguments":"","name":"f"},"id":"c","type":"function"}]}]})"},
      {"json object, tool choice by word",
       R"({"input":"hi","text":{"format":{"type":"json_object"}},"tools":[{"type":"function","name":"f"}],)"
       R"("tool_choice":"required"})",
       R"({"messages":[{"content":"hi","role":"user"}],"response_format":{"type":"json_object"},)"
       R"("tool_choice":"required"})"},
      {"metadata goes only with an explicit store", R"({"input":"hi","store":true,"metadata":{"k":"v"}})",
       R"({"messages":[{"content":"hi","role":"user"}],"metadata":{"k":"v"},"store":true})"},
      {"plain text format and a choice without tools",
       R"({"input":"hi","text":{"format":{"type":"text"}},"tool_choice":"auto","previous_response_id":null})",
       R"({"messages":[{"content":"hi","role":"user"}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = json::parse(translate(c.body))->as_object();
    // Only the listed keys are compared, so each case need not spell out model or other fields.
    json::object picked;
    for (std::string_view k :
         {"messages", "response_format", "tool_choice", "stream", "stream_options", "metadata", "store"}) {
      if (auto it = out.find(k); it != out.end()) picked[k] = it->value();
    }
    // Sorting at serialization makes the comparison independent of the order in which keys were
    // inserted.
    EXPECT_EQ(json::serialize(picked, {.sort_keys = true}), c.want);
  }
}

// Built-in tools run only on the Responses server: the channel is not offered them, and the call says so once.
TEST(ResponsesToChat, BuiltInToolsAreLeftOut) {
  // The built-in tools here are two web_search entries and an mcp entry, plus a web_search_call
  // item in the input.
  auto t = responsesRequestToChat(R"({"input":[{"role":"user","content":"a"},
      {"type":"web_search_call","id":"ws_1","status":"completed","action":{"type":"search","query":"q"}},
      {"role":"assistant","content":"found"}],
    "tools":[{"type":"web_search"},{"type":"function","name":"f"},{"type":"mcp","server_label":"x"},
             {"type":"web_search"}],"tool_choice":"auto"})",
                                  "m");
  ASSERT_TRUE(t.ok()) << t.error().message;
  // The duplicate web_search is named only once, and the input item's type comes after the tool
  // types.
  EXPECT_EQ(t->omitted, "未转发内置工具 web_search、mcp、web_search_call");
  const auto out = json::parse(t->body)->as_object();
  // Only the function tool f is left, and the web_search_call item is dropped from the messages
  // while the user and assistant turns stay.
  EXPECT_EQ(out.at("tools").as_array().size(), 1u);
  EXPECT_EQ(out.at("messages").as_array().size(), 2u);

  // With nothing left to offer, the channel gets no tools and no tool choice.
  t = responsesRequestToChat(R"({"input":"hi","tools":[{"type":"web_search"}],"tool_choice":"auto"})", "m");
  ASSERT_TRUE(t.ok()) << t.error().message;
  // Without stream in the request, the body has no stream keys either; only messages and model
  // remain.
  EXPECT_EQ(t->body, R"({"messages":[{"content":"hi","role":"user"}],"model":"m"})");
}

// Each refusal names where it found the problem, for example input[0] or tools[0]. Every case must
// be InvalidInput with exactly this message.
TEST(ResponsesToChat, Refusals) {
  struct Case {
    std::string body;
    std::string message;
  };
  const Case cases[] = {
      {R"({"input":"hi","previous_response_id":"resp_1"})",
       "previous_response_id(续接服务端保存的对话): 该渠道不保存对话,请发送完整的 input"},
      {R"({"input":"hi","conversation":"conv_1"})",
       "conversation(服务端保存的对话): 该渠道不保存对话,请发送完整的 input"},
      {R"({"input":"hi","background":true})", "background(后台运行): 该渠道不支持"},
      {R"({"prompt":{"id":"pmpt_1"}})", "prompt(服务端保存的提示词模板): 该渠道不支持"},
      {R"({"instructions":"x"})", "请求缺少 input"},
      {R"({"input":"hi","tools":[{"name":"f"}]})", "tools[0] 缺少类型(type)"},
      {R"({"input":"hi","tools":[{"type":"namespace","name":"n","tools":{}}]})", "tools[0] 的 tools 不是数组"},
      {R"({"input":"hi","tool_choice":{"type":"file_search"}})",
       "tool_choice 的类型 \"file_search\" 无法转为 chat completions"},
      {R"({"input":"hi","text":{"format":{"type":"grammar"}}})", "text.format 的类型 \"grammar\" 无法识别"},
      {R"({"input":[{"role":"user","content":[{"type":"input_file","file_id":"file_1"}]}]})",
       "input[0] 含文件(input_file): 转换为 chat completions 后无法发送"},
      {R"({"input":[{"role":"user","content":[{"type":"input_image","file_id":"file_1"}]}]})",
       "input[0] 的图片没有 image_url(file_id 引用的文件无法转发)"},
      {R"({"input":[{"role":"assistant","content":[{"type":"input_image","image_url":"https://x/y.png"}]}]})",
       "input[0] 含无法转为 chat completions 的内容类型 \"input_image\""},
      {R"({"input":[{"role":"critic","content":"x"}]})", "input[0] 的角色 \"critic\" 无法识别"},
      {R"({"input":[{"type":"item_reference","id":"msg_1"}]})",
       "input[0] 是 item_reference(引用服务端保存的条目): 请直接发送条目内容"},
      {R"({"input":["hi"]})", "input[0] 不是对象"},
      {R"({"input":[{"type":"compaction","encrypted_content":"x"}]})",
       "input[0] 的类型 \"compaction\" 无法转为 chat completions"},
      {R"({"input":[{"type":"function_call_output","call_id":"c",
          "output":[{"type":"input_file","file_id":"f"}]}]})",
       "input[0] 的 output 含 \"input_file\": chat completions 的工具结果只能是文本和图片"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto t = responsesRequestToChat(c.body, "m");
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error().kind, ErrorKind::InvalidInput);
    EXPECT_EQ(t.error().message, c.message);
  }
  // A body that is valid JSON but not an object fails at parsing, with its own message.
  auto bad = responsesRequestToChat("[1]", "m");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "解析 OpenAI 请求失败: 请求体不是 JSON 对象");
}

}  // namespace
}  // namespace corvane::translate
