/*
 * Checks how an Anthropic messages request becomes a chat completions body, and checks two helpers
 * that sit beside that translation. Each request test builds a config::Channel with the channel
 * helper and passes a raw body through anthropicRequestToOpenAI by way of translate. It then
 * inspects either the parsed output object or the refusal error. The channel's reasoning_param,
 * and sometimes its base URL, decide which upstream reasoning keys are written, and the returned
 * note records what was written. translateOpenAIReasoning and estimatePromptTokens are tested
 * directly on raw strings.
 */
#include "translate/request.hpp"

#include <gtest/gtest.h>

namespace corvane::translate {
namespace {

// Only the reasoning parameter and the base URL vary between tests; id, name and api_key are fixed
// short strings, and the base URL defaults to a host other than the official one.
config::Channel channel(std::string param, std::string base = "https://llm.example.com/v1") {
  return {.id = "c", .name = "c", .base_url = std::move(base), .api_key = "k", .reasoning_param = std::move(param)};
}

// Translates with the fixed upstream model name "up-model". A failure is recorded without stopping
// the test, the note is copied out only when the caller passes a pointer and the call succeeded,
// and the parsed body is returned as an object, or an empty object on failure.
json::object translate(const std::string& body, const config::Channel& ch, std::string* note = nullptr) {
  auto t = anthropicRequestToOpenAI(body, "up-model", ch);
  // error() is read only when the result failed, which is why the message sits behind the ternary.
  EXPECT_TRUE(t.ok()) << (t.ok() ? "" : t.error().message);
  if (note && t.ok()) *note = t->note;
  return t.ok() ? json::parse(t->body)->as_object() : json::object{};
}

// The translated body is written with sorted keys, so expectations are spelled sorted too.
TEST(AnthropicRequest, MessagesSystemAndToolUse) {
  // The request has a system string, a stop sequence, streaming, and an assistant turn that mixes
  // text with a tool_use block, so every one of these mappings is exercised at once.
  auto out = translate(R"({"model":"claude","max_tokens":100,"system":"be brief","stream":true,
    "stop_sequences":["END"],"temperature":0.5,
    "messages":[{"role":"user","content":"hi"},
                {"role":"assistant","content":[{"type":"text","text":"calling"},
                  {"type":"tool_use","id":"t1","name":"get","input":{"q":1}}]}]})",
                       channel("off"));
  // The client's model name is replaced by the one passed to the translation.
  EXPECT_EQ(out.at("model").as_string(), "up-model");
  EXPECT_EQ(out.at("max_tokens").as_int64(), 100);
  EXPECT_EQ(out.at("stop").as_array()[0].as_string(), "END");
  // Asking for a stream also asks the channel for a final usage chunk.
  EXPECT_EQ(json::serialize(out.at("stream_options")), R"({"include_usage":true})");
  const auto& m = out.at("messages").as_array();
  // Two input messages give three, because the system prompt is prepended as its own system
  // message.
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(json::serialize(m[0]), R"({"content":"be brief","role":"system"})");
  EXPECT_EQ(json::serialize(m[1]), R"({"content":"hi","role":"user"})");
  EXPECT_EQ(m[2].at("content").as_string(), "calling");
  // The tool_use input object is serialised into the arguments string, and id and name carry over
  // unchanged.
  EXPECT_EQ(json::serialize(m[2].at("tool_calls")),
            R"([{"function":{"arguments":"{\"q\":1}","name":"get"},"id":"t1","type":"function"}])");
}

TEST(AnthropicRequest, ToolResultsCacheControlAndImages) {
  // Trace of the split: the first user message yields tool, tool and user messages (3); the two
  // plain texts join into one (4); the cache_control text stays as a part array (5); the two
  // images share one message (6).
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
  // Six messages come from four: tool_result blocks leave their user message as separate tool
  // messages ahead of the remaining text.
  ASSERT_EQ(m.size(), 6u);
  EXPECT_EQ(json::serialize(m[0]), R"({"content":"r1","role":"tool","tool_call_id":"a"})");
  // A tool_result whose content is a list of text parts is flattened into one string, one part per
  // line.
  EXPECT_EQ(m[1].at("content").as_string(), "x\ny");
  EXPECT_EQ(json::serialize(m[2]), R"({"content":"next","role":"user"})");
  // Text-only content with no markers collapses from a part array into a single newline-joined
  // string.
  EXPECT_EQ(m[3].at("content").as_string(), "a\nb");
  // A part that carries cache_control keeps the array form so that the marker survives the
  // translation.
  EXPECT_EQ(json::serialize(m[4].at("content")),
            R"([{"cache_control":{"type":"ephemeral"},"text":"c","type":"text"}])");
  // An image by URL goes as one: chat completions takes both forms.
  EXPECT_EQ(json::serialize(m[5].at("content")),
            R"([{"image_url":{"url":"data:image/png;base64,QUJD"},"type":"image_url"},)"
            R"({"image_url":{"url":"http://x"},"type":"image_url"}])");
}

// The Anthropic SDK's kinds of content beyond plain text, as chat completions can say them.
TEST(AnthropicRequest, DocumentsSearchResultsAndThinkingCarried) {
  // The channel parameter is enable_thinking, so thinking blocks are carried as reasoning_content.
  // Documents, search results and a failing tool_result with mixed parts show each non-text kind
  // either flattened to text or moved where chat completions can hold it.
  auto out = translate(R"({"messages":[
    {"role":"user","content":[
      {"type":"document","source":{"type":"base64","media_type":"application/pdf","data":"JVBERi0="},"title":"report.pdf"},
      {"type":"document","source":{"type":"text","media_type":"text/plain","data":"plain words"},"title":"notes",
       "context":"from the wiki","citations":{"enabled":true}},
      {"type":"document","source":{"type":"content","content":[{"type":"text","text":"part one"}]}},
      {"type":"search_result","source":"https://example.com/r","title":"Result","content":[{"type":"text","text":"found"}]},
      {"type":"text","text":"what now?","citations":null}]},
    {"role":"assistant","content":[{"type":"redacted_thinking","data":"abc"},
      {"type":"thinking","thinking":"hm","signature":"s"},{"type":"text","text":"ok"}]},
    {"role":"assistant","content":[{"type":"thinking","thinking":"only thought","signature":"s"}]},
    {"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","is_error":true,"status":"failed","content":[
      {"type":"text","text":"failed"},{"type":"search_result","source":"s","title":"T","content":[{"type":"text","text":"x"}]},
      {"type":"document","source":{"type":"text","data":"doc words"}},
      {"type":"document","source":{"type":"base64","media_type":"application/pdf","data":"JVBERi0="}}]}]}]})",
                       channel("enable_thinking"));
  const auto& m = out.at("messages").as_array();
  // Five messages: the user turn, two assistant turns, the tool message, and a user message
  // carrying the tool result's file.
  ASSERT_EQ(m.size(), 5u);
  // A base64 PDF becomes a file part named by its title. A text document gives title, context and
  // data on separate lines, a content-source document gives its text parts, and a search result
  // gives title, source and content. The citations fields are not carried into the output.
  EXPECT_EQ(json::serialize(m[0].at("content")),
            R"([{"file":{"file_data":"data:application/pdf;base64,JVBERi0=","filename":"report.pdf"},"type":"file"},)"
            R"({"text":"notes\nfrom the wiki\nplain words","type":"text"},{"text":"part one","type":"text"},)"
            R"({"text":"Result\nhttps://example.com/r\nfound","type":"text"},{"text":"what now?","type":"text"}])");
  // redacted_thinking is dropped, the thinking text goes to reasoning_content, and its signature
  // is not carried.
  EXPECT_EQ(json::serialize(m[1]), R"({"content":"ok","reasoning_content":"hm","role":"assistant"})");
  // An assistant turn holding only thinking still gets an empty content string.
  EXPECT_EQ(json::serialize(m[2]), R"({"content":"","reasoning_content":"only thought","role":"assistant"})");
  EXPECT_EQ(m[3].at("role"), "tool");
  EXPECT_EQ(m[3].at("tool_call_id"), "t1");
  // The tool result's text, its search result and its text document are flattened in order.
  // is_error and status do not appear, and a last line points to the message that carries the
  // binary part.
  EXPECT_EQ(m[3].at("content"),
            "failed\nT\ns\nx\ndoc words\n(the images or files of this result follow in the next user message)");
  // A tool message cannot hold the PDF, so it follows as a user message headed by the tool_use_id
  // and given a default filename because it had no title.
  EXPECT_EQ(json::serialize(m[4]),
            R"({"content":[{"text":"Images or files of tool result t1:","type":"text"},{"file":{"file_data":)"
            R"("data:application/pdf;base64,JVBERi0=","filename":"document.pdf"},"type":"file"}],"role":"user"})");
}

// What a chat channel cannot do or reach is refused, naming the client's field; nothing reaches the channel.
TEST(AnthropicRequest, WhatChatCompletionsCannotExpressIsRefusedByName) {
  // name labels a failing case; message is the exact error text expected, including the path of
  // the offending field.
  struct Case {
    const char* name;
    std::string body, message;
  };
  // The paths count every entry: in the second case the built-in tool comes after a function tool,
  // so it is reported as tools[1].
  const Case cases[] = {
      {"Anthropic's bash tool", R"({"tools":[{"type":"bash_20250124","name":"bash"}],"messages":[]})",
       "tools[0] 的类型 \"bash_20250124\" 是 Anthropic 的内置工具: chat completions 渠道无法提供"},
      {"its text editor after a function",
       R"({"tools":[{"name":"f","input_schema":{"type":"object"}},)"
       R"({"type":"text_editor_20250728","name":"str_replace_based_edit_tool"}],"messages":[]})",
       "tools[1] 的类型 \"text_editor_20250728\" 是 Anthropic 的内置工具: chat completions 渠道无法提供"},
      {"a server tool's call in the history",
       R"({"messages":[{"role":"user","content":"hi"},{"role":"assistant","content":[)"
       R"({"type":"server_tool_use","id":"srvtoolu_1","name":"web_search","input":{"query":"x"}}]}]})",
       "messages[1].content[0] 的类型 \"server_tool_use\": chat completions 渠道无法表达"},
      {"an image of the Files API",
       R"({"messages":[{"role":"user","content":[{"type":"image","source":{"type":"file","file_id":"file_1"}}]}]})",
       "messages[0].content[0] 的图片引用了 Files API 的文件: chat completions 渠道读不到"},
      {"an image without data",
       R"({"messages":[{"role":"user","content":[{"type":"image","source":{"type":"base64","data":""}}]}]})",
       "messages[0].content[0] 的图片来源 \"base64\" 没有可发送的内容: chat completions 渠道无法读取"},
      {"a document by URL",
       R"({"messages":[{"role":"user","content":[{"type":"document","source":{"type":"url","url":"https://x/a.pdf"}}]}]})",
       "messages[0].content[0] 的文档来源 \"url\": chat completions 渠道无法读取"},
      {"a browser state in a tool result",
       R"({"messages":[{"role":"user","content":[{"type":"tool_result","tool_use_id":"t","content":[)"
       R"({"type":"browser_state","url":"https://x"}]}]}]})",
       "messages[0].content[0].content[0] 的类型 \"browser_state\": chat completions 的工具结果无法表达"},
      {"MCP servers", R"({"mcp_servers":[{"type":"url","url":"https://mcp.example.com","name":"m"}],"messages":[]})",
       "mcp_servers(由 Anthropic 连接的 MCP 服务器): chat completions 渠道不支持"},
      {"a code container", R"({"container":"container_1","messages":[]})",
       "container(Anthropic 的代码执行容器): chat completions 渠道不支持"},
  };
  // Each body must be refused as InvalidInput with exactly the expected message; the reasoning
  // parameter is off, so it plays no part.
  for (const auto& c : cases) {
    auto t = anthropicRequestToOpenAI(c.body, "m", channel("off"));
    ASSERT_FALSE(t.ok()) << c.name;
    EXPECT_EQ(t.error().kind, ErrorKind::InvalidInput) << c.name;
    EXPECT_EQ(t.error().message, c.message) << c.name;
  }
}

// Settings of Anthropic's service go nowhere; the ones chat completions has a word for go under that word.
TEST(AnthropicRequest, AnthropicServiceSettingsDroppedAndTheirChatEquivalentsWritten) {
  // The output_config effort and the thinking setting produce nothing here because the channel's
  // reasoning parameter is off.
  auto out = translate(R"({"model":"claude","max_tokens":50,"metadata":{"user_id":"{\"device_id\":\"d1\"}"},
    "context_management":{"edits":[{"type":"clear_thinking_20251015","keep":"all"}]},"service_tier":"auto",
    "cache_control":{"type":"ephemeral"},"speed":"fast","inference_geo":"us","diagnostics":{},
    "thinking":{"type":"adaptive","display":"summarized"},
    "output_config":{"effort":"low","format":{"type":"json_schema","schema":{"type":"object"}}},
    "tool_choice":{"type":"auto","disable_parallel_tool_use":true},
    "tools":[{"name":"f","input_schema":{"type":"object"},"strict":true,"input_examples":[{}],
              "eager_input_streaming":true,"cache_control":{"type":"ephemeral"}}],
    "messages":[{"role":"user","content":"hi"}]})",
                       channel("off"));
  // The whole body is compared. metadata, context_management, service_tier, the top-level
  // cache_control, speed, inference_geo, diagnostics, input_examples and eager_input_streaming
  // must all be absent. The format becomes response_format under the name "output",
  // disable_parallel_tool_use becomes parallel_tool_calls false, and a tool keeps strict and
  // cache_control. No stream_options appears because stream was not requested.
  EXPECT_EQ(json::serialize(out, {.sort_keys = true}),
            R"({"max_tokens":50,"messages":[{"content":"hi","role":"user"}],"model":"up-model",)"
            R"("parallel_tool_calls":false,"response_format":{"json_schema":{"name":"output","schema":{"type":)"
            R"("object"},"strict":true},"type":"json_schema"},"tool_choice":"auto","tools":[{"cache_control":)"
            R"({"type":"ephemeral"},"function":{"name":"f","parameters":{"type":"object"},"strict":true},"type":)"
            R"("function"}]})");
}

TEST(AnthropicRequest, ToolsAndToolChoice) {
  // The tool with an empty name is dropped, leaving one function, and tool_choice "any" maps to
  // "required".
  auto out = translate(R"({"tools":[{"name":"get","description":"d","input_schema":{"type":"object"}},{"name":""}],
    "tool_choice":{"type":"any"},"messages":[]})",
                       channel("off"));
  EXPECT_EQ(json::serialize(out.at("tools")),
            R"([{"function":{"description":"d","name":"get","parameters":{"type":"object"}},"type":"function"}])");
  EXPECT_EQ(out.at("tool_choice").as_string(), "required");
  // An empty messages array comes out as null rather than as an empty array.
  EXPECT_TRUE(out.at("messages").is_null());
  // With an empty tools list, both tools and tool_choice are left out, even though tool_choice was
  // given.
  auto none = translate(R"({"tools":[],"tool_choice":{"type":"any"},"messages":[]})", channel("off"));
  EXPECT_FALSE(none.contains("tools"));
  EXPECT_FALSE(none.contains("tool_choice"));
  // Valid JSON that is not an object is refused, the same as text that does not parse.
  EXPECT_FALSE(anthropicRequestToOpenAI("[1]", "m", channel("off")).ok());
  // rfind with position 0 only matches at the start, so this checks that the message begins with
  // the parse-failure prefix.
  EXPECT_EQ(anthropicRequestToOpenAI("{", "m", channel("off")).error().message.rfind("解析 Anthropic 请求失败: ", 0),
            0u);
}

// Trace of the cases: a budget of 20000 maps to high. Effort "Medium" is lowercased and maps to a
// budget of 8192, and low maps to 2048. A reasoning_effort channel cannot switch reasoning off, so
// a disable request is ignored and noted. With no parameter set, the official host, even written
// with :443, gets reasoning_effort with max lowered to high, while any other host gets both
// styles. off, or a body with no reasoning intent, writes nothing and leaves the note empty.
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
      {"budget_squeezed", "reasoning_effort", "",
       R"({"max_tokens":16000,"thinking":{"type":"enabled","budget_tokens":20000}})", R"({"reasoning_effort":"high"})",
       "reasoning_effort=high(预算超 max_tokens 已压缩)"},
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
    // An empty base in a case means the default channel URL.
    auto out = translate(c.body, channel(c.param, c.base.empty() ? "https://llm.example.com/v1" : c.base), &note);
    json::object fields;
    // Only these four reasoning keys are compared, so the rest of the translated body cannot
    // affect the case.
    for (const char* k : {"reasoning_effort", "enable_thinking", "thinking_budget", "thinking"}) {
      if (out.contains(k)) fields[k] = out.at(k);
    }
    EXPECT_EQ(json::serialize(fields, {.sort_keys = true}), c.want_fields);
    EXPECT_EQ(note, c.want_note);
  }
}

TEST(TranslateOpenAIReasoning, EffortToTheChannelsParameter) {
  auto t =
      translateOpenAIReasoning(R"({"model":"m","reasoning_effort":"high","max_tokens":4096})", channel("thinking"));
  // A high effort with max_tokens 4096 yields a budget of 4095, one under max_tokens, and the note
  // says both that the budget was squeezed and which input effort it came from.
  EXPECT_EQ(t.note, "thinking=true,budget=4095(预算超 max_tokens 已压缩)(由 reasoning_effort=high 翻译)");
  EXPECT_EQ(json::serialize(json::parse(t.body)->at("thinking")), R"({"budget_tokens":4095,"type":"enabled"})");
  // The nested reasoning.effort form is read too, and "none" switches thinking off.
  auto off = translateOpenAIReasoning(R"({"reasoning":{"effort":"none"}})", channel("enable_thinking"));
  EXPECT_EQ(off.note, "enable_thinking=false(由 reasoning_effort=none 翻译)");
  EXPECT_FALSE(json::parse(off.body)->at("enable_thinking").as_bool());
  const std::string body = R"({"reasoning_effort":"high"})";
  // When the channel already takes reasoning_effort, the body comes back byte for byte and the
  // note stays empty.
  EXPECT_EQ(translateOpenAIReasoning(body, channel("reasoning_effort")).body, body);
  EXPECT_EQ(translateOpenAIReasoning(body, channel("reasoning_effort")).note, "");
  EXPECT_EQ(translateOpenAIReasoning(R"({"model":"m"})", channel("thinking")).note, "");
}

TEST(EstimatePromptTokens, NarrowWideAndNotJSON) {
  // Forty narrow and ten wide characters inside a string value are expected to give 28, with the
  // long key named as not counting.
  EXPECT_EQ(
      estimatePromptTokens(R"({"a_long_key_that_does_not_count":")" + std::string(40, 'x') + "一二三四五六七八九十\"}"),
      28);
  // A body that is not JSON is estimated from its raw length: 100 characters give 25, one token
  // per four.
  EXPECT_EQ(estimatePromptTokens(std::string(100, '{')), 25);
}

}  // namespace
}  // namespace corvane::translate
