// Claude Code's real requests (captured from the installed CLI by tests/e2e/sdk/claude_code_support.mjs, long texts
// shortened) through the translation for chat-completions channels of every reasoning kind.

#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "core/fs.hpp"
#include "translate/request.hpp"

namespace corvane::translate {
namespace {

using json::array;
using json::object;
using json::value;

object fixture(std::string_view name) {
  auto text = core::readFile(std::filesystem::path(CORVANE_TRANSLATE_FIXTURES) / "claude_code" / name);
  if (!text.ok()) {
    ADD_FAILURE() << text.error().message;
    return {};
  }
  auto doc = json::parse(*text);
  EXPECT_TRUE(doc.ok()) << name;
  return doc.ok() ? doc->at("body").as_object() : object{};
}

config::Channel channel(std::string param, std::string base = "https://llm.example.com/v1") {
  return {.id = "c", .name = "c", .base_url = std::move(base), .api_key = "k", .reasoning_param = std::move(param)};
}

// Channels of each reasoning kind; the official host resolves its empty setting to "reasoning_effort".
const config::Channel kChannels[] = {channel(""), channel("thinking"), channel("off"),
                                     channel("", "https://api.openai.com/v1"), channel("reasoning_effort")};

const char* const kTurns[] = {"first_turn.json",        "tool_result_turn.json",  "tool_search_turn.json",
                              "image_result_turn.json", "custom_model_turn.json", "thinking_budget.json",
                              "no_thinking.json"};

struct Out {
  object body;
  std::string note;
};

Out translate(const object& in, const config::Channel& ch) {
  auto t = anthropicRequestToOpenAI(json::serialize(in), "up-model", ch);
  if (!t.ok()) {
    ADD_FAILURE() << t.error().message;
    return {};
  }
  return {json::parse(t->body)->as_object(), t->note};
}

std::string str(const value& v) {
  return v.is_string() ? std::string(v.get_string()) : std::string();
}

// Every text the model is meant to read in an Anthropic request: its system and message texts, tool results.
void inputTexts(const value& content, std::vector<std::string>& out) {
  if (content.is_string()) {
    out.push_back(str(content));
    return;
  }
  if (!content.is_array()) return;
  for (const auto& b : content.get_array()) {
    const object& o = b.as_object();
    if (str(o.at("type")) == "text") out.push_back(str(o.at("text")));
    if (str(o.at("type")) == "tool_result" && o.contains("content")) inputTexts(o.at("content"), out);
  }
}

// The texts of the chat messages, one per line.
std::string outputTexts(const array& messages) {
  std::string all;
  for (const auto& m : messages) {
    const value& c = m.at("content");
    if (c.is_string()) all += str(c) + "\n";
    if (c.is_array()) {
      for (const auto& p : c.get_array()) {
        if (p.as_object().contains("text")) all += str(p.at("text")) + "\n";
      }
    }
  }
  return all;
}

// What OpenAI-style channels take; nothing of Anthropic's own may reach them.
const std::set<std::string> kChatFields = {"model",
                                           "max_tokens",
                                           "messages",
                                           "stream",
                                           "stream_options",
                                           "tools",
                                           "tool_choice",
                                           "parallel_tool_calls",
                                           "temperature",
                                           "response_format",
                                           "enable_thinking",
                                           "thinking_budget",
                                           "reasoning_effort",
                                           "thinking"};

// A chat request as a strict channel checks it: known roles and parts, each tool call answered by tool messages
// right after the assistant turn that made it, and only then another turn.
void expectValidChat(const object& body) {
  for (const auto& [k, v] : body) EXPECT_TRUE(kChatFields.contains(std::string(k))) << "field " << k;
  std::set<std::string> open;
  for (const auto& mv : body.at("messages").as_array()) {
    const object& m = mv.as_object();
    const std::string role = str(m.at("role"));
    ASSERT_TRUE(role == "system" || role == "user" || role == "assistant" || role == "tool") << role;
    if (m.at("content").is_array()) {
      for (const auto& p : m.at("content").as_array()) {
        const std::string type = str(p.at("type"));
        EXPECT_TRUE(type == "text" || type == "image_url" || type == "file") << type;
      }
    }
    if (role == "tool") {
      EXPECT_EQ(open.erase(str(m.at("tool_call_id"))), 1u) << json::serialize(m);
      EXPECT_TRUE(m.at("content").is_string());
      continue;
    }
    EXPECT_TRUE(open.empty()) << "tool calls left unanswered before " << json::serialize(m);
    if (role == "assistant" && m.contains("tool_calls")) {
      for (const auto& c : m.at("tool_calls").as_array()) {
        EXPECT_EQ(c.at("type"), "function");
        EXPECT_TRUE(json::parse(str(c.at("function").at("arguments"))).ok());
        open.insert(str(c.at("id")));
      }
    }
  }
  EXPECT_TRUE(open.empty());
  if (body.contains("tools")) {
    for (const auto& t : body.at("tools").as_array()) {
      EXPECT_EQ(t.at("type"), "function");
      EXPECT_TRUE(t.at("function").at("parameters").is_object());
    }
  }
}

TEST(ClaudeCodeRequests, EveryTurnTranslatesForEveryKindOfChannel) {
  for (const char* name : kTurns) {
    const object in = fixture(name);
    for (const auto& ch : kChannels) {
      SCOPED_TRACE(std::string(name) + " for a channel with reasoning_param \"" + ch.reasoning_param + "\" at " +
                   ch.base_url);
      const Out out = translate(in, ch);
      ASSERT_TRUE(out.body.contains("messages"));
      expectValidChat(out.body);
      EXPECT_EQ(out.body.at("model"), "up-model");
      EXPECT_EQ(out.body.at("max_tokens"), in.at("max_tokens"));
      EXPECT_EQ(out.body.at("stream"), true);
      EXPECT_EQ(json::serialize(out.body.at("stream_options")), R"({"include_usage":true})");

      // Nothing the model is meant to read is lost on the way.
      const array& messages = out.body.at("messages").as_array();
      const std::string said = outputTexts(messages);
      std::vector<std::string> texts;
      inputTexts(in.at("system"), texts);
      for (const auto& m : in.at("messages").as_array()) inputTexts(m.at("content"), texts);
      for (const auto& t : texts) {
        if (t.starts_with("x-anthropic-billing-header:")) {
          EXPECT_EQ(said.find(t), std::string::npos) << "the billing line reached the channel";
        } else {
          EXPECT_NE(said.find(t), std::string::npos) << "lost: " << t.substr(0, 80);
        }
      }
      // The system prompt leads, and Claude Code's own system turns keep their place.
      EXPECT_EQ(messages[0].at("role"), "system");
      size_t in_system = 0, out_system = 0;
      for (const auto& m : in.at("messages").as_array()) in_system += m.at("role") == "system";
      for (const auto& m : messages) out_system += m.at("role") == "system";
      EXPECT_EQ(out_system, in_system + 1);

      // Tools: every tool Claude Code offers, but a deferred one only once tool search has loaded it.
      std::set<std::string> offered, sent;
      const std::string history = json::serialize(in.at("messages"));
      for (const auto& t : in.at("tools").as_array()) {
        const std::string tool = str(t.at("name"));
        const bool deferred = t.as_object().contains("defer_loading");
        if (!deferred || history.find(R"("tool_name":")" + tool + "\"") != std::string::npos) offered.insert(tool);
      }
      for (const auto& t : out.body.at("tools").as_array()) sent.insert(str(t.at("function").at("name")));
      EXPECT_EQ(sent, offered);
      EXPECT_FALSE(sent.contains("DeferredToolPlaceholder"));
    }
  }
}

// What each turn carries beyond its texts, on the channel kinds where it differs.
TEST(ClaudeCodeRequests, FirstTurn) {
  const object in = fixture("first_turn.json");
  const Out out = translate(in, channel(""));
  const array& m = out.body.at("messages").as_array();
  ASSERT_EQ(m.size(), 3u);
  // The system prompt keeps its cache marks; Claude Code's environment turn follows the user's turn as a system
  // message of its own.
  EXPECT_TRUE(m[0].at("content").is_array());
  EXPECT_EQ(json::serialize(m[0].at("content").at(0).at("cache_control")), R"({"type":"ephemeral"})");
  EXPECT_EQ(m[1].at("role"), "user");
  EXPECT_EQ(m[2].at("role"), "system");
  EXPECT_EQ(json::serialize(m[2].at("content").at(0).at("cache_control")), R"({"type":"ephemeral"})");
  // Adaptive thinking at effort "medium".
  EXPECT_EQ(out.body.at("enable_thinking"), true);
  EXPECT_EQ(out.body.at("thinking_budget"), 8192);
  EXPECT_EQ(out.note, "enable_thinking=true,budget=8192(来自 effort=medium)");
  const Out openai = translate(in, channel("", "https://api.openai.com/v1"));
  EXPECT_EQ(openai.body.at("reasoning_effort"), "medium");
  EXPECT_EQ(openai.note, "reasoning_effort=medium(来自 effort=medium)");
  EXPECT_EQ(json::serialize(translate(in, channel("thinking")).body.at("thinking")),
            R"({"budget_tokens":8192,"type":"enabled"})");
  EXPECT_FALSE(translate(in, channel("off")).body.contains("thinking"));
}

TEST(ClaudeCodeRequests, ToolResultTurn) {
  const Out out = translate(fixture("tool_result_turn.json"), channel(""));
  const array& m = out.body.at("messages").as_array();
  ASSERT_EQ(m.size(), 5u);
  EXPECT_EQ(m[3].at("role"), "assistant");
  EXPECT_EQ(m[3].at("content"), "Running it.");
  const value& call = m[3].at("tool_calls").at(0);
  EXPECT_EQ(call.at("function").at("name"), "Bash");
  EXPECT_EQ(*json::parse(str(call.at("function").at("arguments"))),
            *json::parse(R"({"command":"echo hi","description":"Print hi"})"));
  EXPECT_EQ(json::serialize(m[4], {.sort_keys = true}),
            R"({"cache_control":{"type":"ephemeral"},"content":"hi","role":"tool","tool_call_id":")" +
                str(call.at("id")) + "\"}");
}

TEST(ClaudeCodeRequests, ToolSearchTurn) {
  const object in = fixture("tool_search_turn.json");
  const Out out = translate(in, channel(""));
  const array& m = out.body.at("messages").as_array();
  ASSERT_EQ(m.size(), 6u);
  // The earlier thinking goes back where reasoning channels read it; OpenAI's own API refuses the field.
  EXPECT_EQ(m[3].at("reasoning_content"), "I should load the tools first.");
  EXPECT_FALSE(translate(in, channel("", "https://api.openai.com/v1"))
                   .body.at("messages")
                   .at(3)
                   .as_object()
                   .contains("reasoning_content"));
  // The tool references say which tools are now loaded; Claude Code's own note follows as the user's turn.
  EXPECT_EQ(m[4].at("role"), "tool");
  EXPECT_EQ(m[4].at("content"), "Tool loaded: WebSearch\nTool loaded: WebFetch");
  EXPECT_EQ(m[5].at("role"), "user");
}

TEST(ClaudeCodeRequests, ImageFromAToolResult) {
  const Out out = translate(fixture("image_result_turn.json"), channel(""));
  const array& m = out.body.at("messages").as_array();
  const value& tool = m.at(m.size() - 2);
  const value& user = m.at(m.size() - 1);
  // A tool message holds text only: the picture Claude Code's Read tool returned follows as the user's.
  EXPECT_EQ(tool.at("role"), "tool");
  EXPECT_EQ(tool.at("content"), "(the images or files of this result follow in the next user message)");
  EXPECT_EQ(user.at("role"), "user");
  ASSERT_EQ(user.at("content").as_array().size(), 2u);
  EXPECT_EQ(str(user.at("content").at(0).at("text")),
            "Images or files of tool result " + str(tool.at("tool_call_id")) + ":");
  EXPECT_TRUE(str(user.at("content").at(1).at("image_url").at("url")).starts_with("data:image/png;base64,iVBORw0KG"));
}

TEST(ClaudeCodeRequests, ThinkingSettings) {
  // An older model: thinking with a budget and no effort.
  const Out budget = translate(fixture("thinking_budget.json"), channel(""));
  EXPECT_EQ(budget.body.at("thinking_budget"), 4000);
  EXPECT_EQ(translate(fixture("thinking_budget.json"), channel("reasoning_effort")).body.at("reasoning_effort"),
            "medium");
  // Thinking switched off in Claude Code still sends its effort, which asks the channel to reason.
  const Out effort = translate(fixture("no_thinking.json"), channel(""));
  EXPECT_EQ(effort.note, "enable_thinking=true,budget=31999(预算超 max_tokens 已压缩)(来自 effort=high)");
}

// Claude Code's WebSearch tool makes a call of its own with Anthropic's server-side search, which no chat channel
// can run: refused by name, so that Claude Code tells the model the search failed instead of a made-up result.
TEST(ClaudeCodeRequests, WebSearchCallIsRefusedByName) {
  auto t = anthropicRequestToOpenAI(json::serialize(fixture("web_search_call.json")), "up-model", channel(""));
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().kind, ErrorKind::InvalidInput);
  EXPECT_EQ(t.error().message,
            "tools[0] 的类型 \"web_search_20250305\" 是 Anthropic 的内置工具: chat completions 渠道无法提供");
}

}  // namespace
}  // namespace corvane::translate
