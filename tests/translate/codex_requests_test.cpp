// What the real Codex CLI sends (captured from it, texts shortened) as the chat and Anthropic channels take it.

#include "translate/openai_requests.hpp"

#include <set>

#include <gtest/gtest.h>

#include "core/fs.hpp"

namespace corvane::translate {
namespace {

using json::array;
using json::object;
using json::value;

// Returns the raw text of codex/<name>.json, which is passed to the translators as the request
// body. A read failure records a non-fatal failure and returns an empty string, so the translation
// that follows fails on it.
std::string fixture(std::string_view name) {
  auto text =
      core::readFile(std::filesystem::path(CORVANE_TRANSLATE_FIXTURES) / "codex" / fmt::format("{}.json", name));
  if (!text.ok()) {
    ADD_FAILURE() << text.error().message;
    return {};
  }
  return std::move(*text);
}

// Only the Anthropic host is set here; reasoning_param is left unset.
const config::Channel kAnthropic{.id = "a", .name = "a", .base_url = "https://api.anthropic.com", .api_key = "k"};

// Collects the chat tool names while checking that each tool is a function, that each name is at
// most 64 characters, and that no name appears twice, which insert().second reports as false.
std::set<std::string> functionNames(const object& chat) {
  std::set<std::string> names;
  for (const value& t : chat.at("tools").as_array()) {
    EXPECT_EQ(t.at("type"), "function");
    const std::string name(t.at("function").at("name").as_string());
    EXPECT_LE(name.size(), 64u) << name;
    EXPECT_TRUE(names.insert(name).second) << "two tools named " << name;
  }
  return names;
}

// Every turn Codex sends reaches both kinds of channel; its built-in tools are left out and said so.
TEST(CodexRequests, EveryCapturedTurnCrossesBothBridges) {
  // omitted is the exact note naming the built-in tools that were dropped, joined by "、" in the
  // listed order.
  struct Case {
    std::string_view fixture;
    std::string_view omitted;
  };
  const Case cases[] = {
      {"first_turn", "未转发内置工具 web_search"},
      {"namespaced_call_turn", "未转发内置工具 web_search"},
      {"freeform_call_turn", "未转发内置工具 tool_search、web_search"},
      {"view_image_turn", "未转发内置工具 web_search"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const std::string body = fixture(c.fixture);
    // The chat bridge takes only the body and a target model, with no channel.
    auto chat = responsesRequestToChat(body, "deepseek-chat");
    ASSERT_TRUE(chat.ok()) << chat.error().message;
    EXPECT_EQ(chat->omitted, c.omitted);
    const object out = json::parse(chat->body)->as_object();
    EXPECT_EQ(out.at("stream"), true);
    EXPECT_EQ(out.at("tool_choice"), "auto");
    EXPECT_EQ(out.at("parallel_tool_calls"), true);
    // What only the Responses server would read stays home.
    for (std::string_view k : {"include", "client_metadata", "prompt_cache_key", "store", "reasoning", "text"}) {
      EXPECT_FALSE(out.contains(k)) << k;
    }
    // Every channel name maps back to one of the client's tools.
    for (const std::string& name : functionNames(out)) {
      if (auto it = chat->client_tools.find(name); it != chat->client_tools.end()) {
        EXPECT_FALSE(it->second.name.empty());
      }
    }
    auto anthropic = responsesRequestToAnthropic(body, "claude-sonnet-4-5", kAnthropic);
    ASSERT_TRUE(anthropic.ok()) << anthropic.error().message;
    EXPECT_EQ(anthropic->omitted, c.omitted);
    // Both bridges must build the same client_tools map, so mapping names back does not depend on
    // the kind of channel.
    EXPECT_EQ(anthropic->client_tools, chat->client_tools);
  }
}

TEST(CodexRequests, NamespacedToolsTravelUnderJoinedNamesAndComeBackByThem) {
  auto chat = responsesRequestToChat(fixture("namespaced_call_turn"), "m");
  ASSERT_TRUE(chat.ok()) << chat.error().message;
  const object out = json::parse(chat->body)->as_object();
  const auto names = functionNames(out);
  // Namespaced tools travel as namespace + "__" + name, while top-level tools keep their own
  // names.
  for (std::string_view n : {"exec_command", "write_stdin", "view_image", "message_user__request_user_input",
                             "multi_agent_v1__spawn_agent", "goals__create_goal", "goals__get_goal"}) {
    EXPECT_TRUE(names.contains(std::string(n))) << n;
  }
  // The entry maps the joined channel name back to the original tool name and its namespace.
  EXPECT_EQ(chat->client_tools.at("goals__get_goal"), (ClientTool{.name = "get_goal", .ns = "goals"}));
  EXPECT_FALSE(chat->client_tools.contains("exec_command"));  // unchanged tools need no way back

  // The earlier call of goals.get_goal and its output, as the channel's function call and tool message.
  const array& m = out.at("messages").as_array();
  // The second-to-last message is the assistant's call under the joined name, and the last is the
  // tool output. The call id "call_1" is carried over unchanged on both.
  const object& call = m[m.size() - 2].as_object();
  EXPECT_EQ(call.at("role"), "assistant");
  EXPECT_EQ(call.at("tool_calls").at(0).at("function").at("name"), "goals__get_goal");
  EXPECT_EQ(call.at("tool_calls").at(0).at("id"), "call_1");
  EXPECT_EQ(m.back().at("role"), "tool");
  EXPECT_EQ(m.back().at("tool_call_id"), "call_1");
}

TEST(CodexRequests, FreeformToolsTakeOneTextWithTheirGrammar) {
  auto chat = responsesRequestToChat(fixture("freeform_call_turn"), "m");
  ASSERT_TRUE(chat.ok()) << chat.error().message;
  const object out = json::parse(chat->body)->as_object();
  const object* patch = nullptr;
  for (const value& t : out.at("tools").as_array()) {
    if (t.at("function").at("name") == "apply_patch") patch = &t.at("function").as_object();
  }
  ASSERT_NE(patch, nullptr);
  // The freeform tool becomes a function with a single required "input" parameter, and its grammar
  // text appears in the description.
  EXPECT_EQ(patch->at("parameters").at("required"), (array{"input"}));
  EXPECT_NE(std::string(patch->at("description").as_string()).find("start: begin_patch hunk+ end_patch"),
            std::string::npos);
  // Although its name is unchanged, apply_patch still gets an entry because it carries the
  // freeform flag.
  EXPECT_EQ(chat->client_tools.at("apply_patch"), (ClientTool{.name = "apply_patch", .freeform = true}));

  const array& m = out.at("messages").as_array();
  const auto& fn = m[m.size() - 2].at("tool_calls").at(0).at("function");
  EXPECT_EQ(fn.at("name"), "apply_patch");
  // The freeform call's raw patch text arrives wrapped as the "input" member of the JSON
  // arguments.
  EXPECT_EQ(json::parse(fn.at("arguments").as_string())->at("input"),
            "*** Begin Patch\n*** Add File: hello.txt\n+hi there\n*** End Patch\n");
  EXPECT_EQ(m.back().at("role"), "tool");
  EXPECT_EQ(m.back().at("tool_call_id"), "call_p1");
  EXPECT_NE(std::string(m.back().at("content").as_string()).find("A hello.txt"), std::string::npos);
}

// A chat tool message holds only text: the image view_image returned follows as the user's.
TEST(CodexRequests, ImagesFromToolsFollowTheToolMessages) {
  auto chat = responsesRequestToChat(fixture("view_image_turn"), "m");
  ASSERT_TRUE(chat.ok()) << chat.error().message;
  // The parsed body is kept in a local value so that the array and object references taken below
  // point into live data.
  const value doc = *json::parse(chat->body);
  const array& m = doc.at("messages").as_array();
  const object& tool = m[m.size() - 2].as_object();
  EXPECT_EQ(tool.at("role"), "tool");
  EXPECT_EQ(tool.at("tool_call_id"), "call_v1");
  EXPECT_EQ(m.back().at("role"), "user");
  const auto& image = m.back().at("content").at(1);
  EXPECT_EQ(image.at("type"), "image_url");
  EXPECT_TRUE(image.at("image_url").at("url").as_string().starts_with("data:image/png;base64,"));
  // The image keeps its data URL and its "high" detail when it moves from the tool output into the
  // user message.
  EXPECT_EQ(image.at("image_url").at("detail"), "high");
}

TEST(CodexRequests, JoinedNamesNeverCollideAndStayShort) {
  // A 50-character namespace plus "__" plus a 40-character name makes 92 characters, so the join
  // must shorten the name below 64. The two long tools differ only by a trailing "2" and must
  // still come out distinct. functionNames checks both length and uniqueness.
  const std::string long_ns(50, 'n'), long_name(40, 'f');
  const std::string body = R"({"input":"hi","tools":[
      {"type":"namespace","name":"goals","tools":[{"type":"function","name":"get_goal"}]},
      {"type":"function","name":"goals__get_goal"},
      {"type":"namespace","name":"mcp.server/x","tools":[{"type":"function","name":"a b"}]},
      {"type":"namespace","name":")" +
                           long_ns + R"(","tools":[{"type":"function","name":")" + long_name + R"("},
                                                     {"type":"function","name":")" +
                           long_name + R"(2"}]}]})";
  auto chat = responsesRequestToChat(body, "m");
  ASSERT_TRUE(chat.ok()) << chat.error().message;
  const auto names = functionNames(json::parse(chat->body)->as_object());
  // The five tools keep five distinct names. Four entries map back: one for each namespaced tool,
  // none for the top-level one. Because the top-level tool keeps "goals__get_goal", the namespaced
  // get_goal must take a different channel name.
  EXPECT_EQ(names.size(), 5u);
  EXPECT_TRUE(names.contains("goals__get_goal"));  // the client's own top-level name is kept
  EXPECT_EQ(chat->client_tools.size(), 4u);
  for (const auto& [channel, tool] : chat->client_tools) {
    EXPECT_NE(channel, "goals__get_goal");
    EXPECT_FALSE(tool.ns.empty());
  }
  // '.', '/' and the space in "mcp.server/x" and "a b" become '_' in the joined name.
  EXPECT_TRUE(names.contains("mcp_server_x__a_b"));
}

TEST(CodexRequests, ToolChoiceNamesTheChannelsFunction) {
  struct Case {
    std::string choice;
    value want;
  };
  // A namespaced function choice names the joined function, a custom tool choice names a function
  // of the same name, and allowed_tools with mode "required" becomes the plain string "required".
  const Case cases[] = {
      {R"({"type":"function","name":"get_goal","namespace":"goals"})",
       object{{"type", "function"}, {"function", object{{"name", "goals__get_goal"}}}}},
      {R"({"type":"custom","name":"apply_patch"})",
       object{{"type", "function"}, {"function", object{{"name", "apply_patch"}}}}},
      {R"({"type":"allowed_tools","mode":"required","tools":[]})", "required"},
  };
  for (const Case& c : cases) {
    const std::string body = R"({"input":"hi","tool_choice":)" + c.choice + R"(,"tools":[
        {"type":"namespace","name":"goals","tools":[{"type":"function","name":"get_goal"}]},
        {"type":"custom","name":"apply_patch"}]})";
    auto chat = responsesRequestToChat(body, "m");
    ASSERT_TRUE(chat.ok()) << chat.error().message;
    EXPECT_EQ(json::parse(chat->body)->at("tool_choice"), c.want) << c.choice;
  }
}

// A refusal names what the client sent, not the field of the intermediate chat form.
TEST(CodexRequests, AnthropicRefusalsNameTheResponsesField) {
  // The Responses text.format with json_schema is refused through the Anthropic bridge. The
  // message must start with text.format, the field the client sent, not the response_format of the
  // chat form in between.
  auto t = responsesRequestToAnthropic(
      R"({"input":"hi","text":{"format":{"type":"json_schema","name":"x","schema":{"type":"object"}}}})", "m",
      kAnthropic);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().kind, ErrorKind::InvalidInput);
  EXPECT_TRUE(t.error().message.starts_with("text.format 的类型 \"json_schema\"")) << t.error().message;
}

}  // namespace
}  // namespace corvane::translate
