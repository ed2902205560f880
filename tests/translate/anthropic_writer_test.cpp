/*
 * Tests for the writer that tells an answer as Anthropic stream events, for the whole-message and
 * error JSON, and for the stop reasons. They also check that these match the chat bridge,
 * a2oStream and openAIResponseToAnthropic. The tests script an AnswerSink and capture the events,
 * and parse splits each event into its name and JSON. accumulate then rebuilds the message the way
 * a client would, failing the test on any event out of order. For the bridge tests, random ids are
 * masked before comparing.
 */
#include "translate/anthropic_writer.hpp"

#include <functional>
#include <regex>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "translate/answer_stream_reader.hpp"
#include "translate/response.hpp"

namespace corvane::translate {
namespace {

using json::array;
using json::object;
using json::value;

// One event: the name from its event line and the payload of its data line.
struct Event {
  std::string name;
  value data;
};

// The events as emitted, each one whole.
std::vector<Event> parse(const std::vector<std::string>& emitted) {
  std::vector<Event> out;
  for (const auto& e : emitted) {
    // Unlike chat chunks, every Anthropic event has an event line.
    EXPECT_TRUE(e.starts_with("event: ") && e.ends_with("\n\n")) << e;
    const size_t nl = e.find('\n');
    Event ev{e.substr(7, nl - 7), nullptr};
    EXPECT_EQ(e.substr(nl + 1, 6), "data: ") << e;
    // The payload starts after the newline and "data: " (nl + 7) and leaves out the trailing
    // "\n\n", so its length is size - nl - 9.
    auto doc = json::parse(e.substr(nl + 7, e.size() - nl - 9));
    EXPECT_TRUE(doc.ok()) << e;
    if (doc.ok()) ev.data = std::move(*doc);
    // The payload's type must repeat the event name.
    EXPECT_EQ(ev.data.at("type").as_string(), ev.name) << e;
    out.push_back(std::move(ev));
  }
  return out;
}

// One line per event: its name, its block index and, for a block's start, its type.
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

// The message a stream amounts to, read as the Anthropic SDK's accumulator reads it, checking the order it relies
// on: message_start first, deltas only into a started and not yet stopped block of their kind, block indexes in
// the order of the starts, message_stop last. An error event ends the stream: nothing is returned then.
std::optional<object> accumulate(const std::vector<Event>& evs) {
  // m is the message from message_start. stopped and partial run parallel to its content, one
  // entry per block started.
  std::optional<object> m;
  std::vector<bool> stopped;
  std::vector<std::string> partial;  // each tool's input as it came
  bool ended = false;
  for (const auto& e : evs) {
    EXPECT_FALSE(ended) << "an event after the stream's end: " << e.name;
    if (e.name == "error") {
      ended = true;
      // An error throws away what was built, so the caller gets nullopt. The flag makes any later
      // event a failure.
      m.reset();
      continue;
    }
    if (e.name == "message_start") {
      EXPECT_FALSE(m) << "a second message_start";
      m = e.data.at("message").as_object();
      continue;
    }
    if (!m) {
      ADD_FAILURE() << e.name << " before message_start";
      return std::nullopt;
    }
    array& content = (*m)["content"].as_array();
    // Events without an index get -1, which fails the range check below.
    const int64_t i = e.data.as_object().contains("index") ? e.data.at("index").as_int64() : -1;
    if (e.name == "content_block_start") {
      // The first start must be #0, the next #1, and so on: each start's index equals the number
      // of blocks already started.
      EXPECT_EQ(i, static_cast<int64_t>(content.size())) << "block indexes in the order of the starts";
      content.push_back(e.data.at("content_block"));
      stopped.push_back(false);
      partial.emplace_back();
    } else if (e.name == "content_block_delta" || e.name == "content_block_stop") {
      // A delta or stop must name a block that was started and not yet stopped.
      if (i < 0 || i >= static_cast<int64_t>(content.size()) || stopped[i]) {
        ADD_FAILURE() << e.name << " for a block not open: " << i;
        continue;
      }
      if (e.name == "content_block_stop") {
        stopped[i] = true;
        continue;
      }
      object& block = content[i].as_object();
      const auto& d = e.data.at("delta");
      const std::string_view type = d.at("type").as_string(), kind = block.at("type").as_string();
      // A delta must match its block's kind: text into text, thinking into thinking, and input
      // JSON into tool_use.
      if (type == "text_delta" && kind == "text") {
        block["text"] = std::string(block.at("text").as_string()) + std::string(d.at("text").as_string());
      } else if (type == "thinking_delta" && kind == "thinking") {
        block["thinking"] = std::string(block.at("thinking").as_string()) + std::string(d.at("thinking").as_string());
      } else if (type == "input_json_delta" && kind == "tool_use") {
        // Tool input is kept as raw text and parsed only at message_stop, since a fragment alone
        // is seldom valid JSON.
        partial[i] += d.at("partial_json").as_string();
      } else {
        ADD_FAILURE() << type << " into a " << kind << " block";
      }
    } else if (e.name == "message_delta") {
      (*m)["stop_reason"] = e.data.at("delta").at("stop_reason");
      (*m)["usage"].as_object()["output_tokens"] = e.data.at("usage").at("output_tokens");
    } else if (e.name == "message_stop") {
      ended = true;
      // By message_stop every block must be stopped. Each tool input received is then parsed, or
      // kept as its text if it does not parse.
      for (size_t b = 0; b < content.size(); ++b) {
        EXPECT_TRUE(stopped[b]) << "block " << b << " never stopped";
        // Input that does not parse is kept as its text, for the test to see.
        if (!partial[b].empty()) {
          auto input = json::parse(partial[b]);
          content[b].as_object()["input"] = input.ok() ? std::move(*input) : value(partial[b]);
        }
      }
    } else {
      ADD_FAILURE() << "unknown event " << e.name;
    }
  }
  // A stream must close with either message_stop or error.
  EXPECT_TRUE(ended) << "the stream has no end";
  return m;
}

using Script = std::function<void(AnswerSink&)>;

// By default the writer is given only a prompt estimate of 42, with no model.
std::vector<Event> write(const Script& script, const AnthropicWants& wants = {.prompt_estimate = 42}) {
  std::vector<std::string> emitted;
  auto w = anthropicEventWriter([&](std::string_view e) { emitted.emplace_back(e); }, wants);
  script(*w);
  return parse(emitted);
}

// This has no CacheWrite. Completion 42 becomes output_tokens.
const relay::Usage kUsage{.Prompt = 18, .Completion = 42, .CacheRead = 5};

TEST(AnthropicEventWriter, StreamAsTheAnthropicClientAccumulatesIt) {
  const auto evs = write(
      [](AnswerSink& s) {
        s.begin("chatcmpl-1", "");
        s.thinking("Let me ");
        s.thinking("see.");
        s.text("Hi");
        s.toolCall(0, "call_1", "get_weather");
        s.toolArgs(0, R"({"city":)");
        s.toolCall(1, "", "now");  // no id, and no arguments
        s.toolArgs(0, R"("Paris"})");
        s.end({.finish = "tool_calls", .usage = kUsage});
      },
      {.model = "claude-sonnet-4", .prompt_estimate = 42});
  // A block of one kind is stopped when content of another kind begins. The two tool blocks stay
  // open together: the late fragment for call 0 goes to block #2 while #3 is open, and both stop
  // just before message_delta.
  EXPECT_EQ(names(evs),
            "message_start content_block_start#0:thinking content_block_delta#0 content_block_delta#0 "
            "content_block_stop#0 content_block_start#1:text content_block_delta#1 content_block_stop#1 "
            "content_block_start#2:tool_use content_block_delta#2 content_block_start#3:tool_use "
            "content_block_delta#2 content_block_stop#2 content_block_stop#3 message_delta message_stop ");
  const object& start = evs[0].data.at("message").as_object();
  // The channel gave the message no id, so one is made with the "msg_" prefix.
  EXPECT_TRUE(start.at("id").as_string().starts_with("msg_"));
  EXPECT_EQ(start.at("model"), "claude-sonnet-4");  // the channel named none
  // message_start reports the prompt estimate as input_tokens, and 0 output tokens before any
  // usage is known.
  EXPECT_EQ(start.at("usage"), (object{{"input_tokens", 42}, {"output_tokens", 0}}));
  EXPECT_EQ(evs[1].data.at("content_block"), (object{{"type", "thinking"}, {"thinking", ""}}));
  EXPECT_EQ(evs[8].data.at("content_block"),
            (object{{"type", "tool_use"}, {"id", "call_1"}, {"name", "get_weather"}, {"input", object{}}}));
  // A "tool_calls" finish becomes "tool_use", and output_tokens comes from the usage's Completion
  // of 42.
  EXPECT_EQ(evs[14].data, (object{{"type", "message_delta"},
                                  {"delta", object{{"stop_reason", "tool_use"}, {"stop_sequence", nullptr}}},
                                  {"usage", object{{"output_tokens", 42}}}}));

  auto m = accumulate(evs);
  ASSERT_TRUE(m);
  const array& content = m->at("content").as_array();
  ASSERT_EQ(content.size(), 4u);
  EXPECT_EQ(content[0], (object{{"type", "thinking"}, {"thinking", "Let me see."}}));
  EXPECT_EQ(content[1], (object{{"type", "text"}, {"text", "Hi"}}));
  // The two fragments join into {"city":"Paris"} and parse as an object.
  EXPECT_EQ(content[2].at("input"), (object{{"city", "Paris"}}));
  // The call given no id gets one made with the "toolu_" prefix.
  EXPECT_TRUE(content[3].at("id").as_string().starts_with("toolu_"));
  // A call with no arguments gets an empty object as its input.
  EXPECT_EQ(content[3].at("input"), object{});
  EXPECT_EQ(m->at("stop_reason"), "tool_use");
}

// The channel's model name wins over the one asked for; content that alternates opens a new block each time, and
// a tool's arguments that come after other content open a block of their own, since a stopped one takes no more.
// No channel is known to do that; the client then has two calls whose inputs do not parse, and tells the model.
TEST(AnthropicEventWriter, AlternatingContentAndLateArguments) {
  const auto evs = write([](AnswerSink& s) {
    s.begin("", "gemini-2.5-pro");
    s.text("a");
    s.toolCall(0, "call_1", "f");
    s.toolArgs(0, R"({"x":)");
    s.text("b");
    s.toolArgs(0, "1}");
    s.thinking("c");
    s.text("d");
    s.end({.finish = "stop"});
  });
  // The tool block #1 is stopped when text "b" arrives, so the fragment "1}" opens a new tool_use
  // block #3 for the same call.
  EXPECT_EQ(names(evs),
            "message_start content_block_start#0:text content_block_delta#0 content_block_stop#0 "
            "content_block_start#1:tool_use content_block_delta#1 content_block_stop#1 "
            "content_block_start#2:text content_block_delta#2 content_block_stop#2 "
            "content_block_start#3:tool_use content_block_delta#3 content_block_stop#3 "
            "content_block_start#4:thinking content_block_delta#4 content_block_stop#4 "
            "content_block_start#5:text content_block_delta#5 content_block_stop#5 message_delta message_stop ");
  EXPECT_EQ(evs[0].data.at("message").at("model"), "gemini-2.5-pro");
  const auto& late = evs[10].data.at("content_block");
  EXPECT_EQ(late.at("name"), "f");
  EXPECT_NE(late.at("id"), "call_1");  // two blocks of one id would be one call made twice
  EXPECT_TRUE(late.at("id").as_string().starts_with("toolu_"));
  auto m = accumulate(evs);
  ASSERT_TRUE(m);
  // Neither half parses, so accumulate keeps each as its text.
  EXPECT_EQ(m->at("content").at(1).at("input"), R"({"x":)");
  EXPECT_EQ(m->at("content").at(3).at("input"), "1}");
}

// An answer that ended with an error ends with the error event alone: no block is stopped and no stop reason is
// given, so that the client cannot take what it has for the whole answer. Before any content there is no
// message_start either. Nothing follows the end.
TEST(AnthropicEventWriter, AnErrorEndsTheStream) {
  const std::string error = std::string(kStreamCut);
  // The exact error event expected last in every case.
  const object error_event{{"type", "error"}, {"error", object{{"type", "api_error"}, {"message", error}}}};
  struct Case {
    const char* name;
    Script script;
    std::string want;
  };
  const Case cases[] = {
      {"before any content",
       [&](AnswerSink& s) {
         s.begin("", "");
         s.end({.error = error});
       },
       "error "},
      {"inside a tool call",
       [&](AnswerSink& s) {
         s.begin("", "");
         s.text("hi");
         s.toolCall(0, "call_1", "f");
         s.toolArgs(0, R"({"x")");
         s.end({.finish = "tool_calls", .usage = kUsage, .error = error});
       },
       "message_start content_block_start#0:text content_block_delta#0 content_block_stop#0 "
       "content_block_start#1:tool_use content_block_delta#1 error "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // After the scripted end, more text and a second end are written, and the writer must ignore
    // both.
    const auto evs = write([&](AnswerSink& s) {
      c.script(s);
      s.text("late");
      s.end({.finish = "stop"});
    });
    EXPECT_EQ(names(evs), c.want);
    EXPECT_EQ(evs.back().data, error_event);
    // accumulate discards the message when it meets the error event, so it returns nothing.
    EXPECT_FALSE(accumulate(evs));
  }
}

// The chat words as Anthropic's stop reasons, streamed and whole. A stream that named none ended with its tool
// calls when it made some; a whole answer that named none is given none.
TEST(AnthropicStopReason, FromTheChatWords) {
  struct Case {
    std::string finish;
    bool tools;
    const char* streamed;
    value whole;
  };
  const Case cases[] = {
      {"stop", false, "end_turn", "end_turn"},
      {"length", false, "max_tokens", "max_tokens"},
      {"length", true, "max_tokens", "max_tokens"},  // a call cut short is no call to run
      {"tool_calls", true, "tool_use", "tool_use"},
      {"content_filter", false, "end_turn", "end_turn"},
      {"eos", false, "end_turn", "end_turn"},  // a word of some provider's own
      {"", false, "end_turn", nullptr},
      {"", true, "tool_use", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.finish + (c.tools ? " with tools" : ""));
    // One Answer feeds both the streamed form and the whole form, so the same finish and tools
    // reach both.
    Answer a{.text = "x", .finish = c.finish};
    if (c.tools) a.tools.push_back({.id = "call_1", .name = "f", .arguments = "{}"});
    const auto evs = write([&](AnswerSink& s) {
      s.begin("", "");
      s.text(a.text);
      // The tool calls get no toolArgs, so each input is an empty object.
      for (size_t i = 0; i < a.tools.size(); ++i) s.toolCall(static_cast<int64_t>(i), a.tools[i].id, a.tools[i].name);
      s.end({.finish = a.finish});
    });
    auto m = accumulate(evs);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->at("stop_reason"), c.streamed);
    // The whole form is built with empty options.
    EXPECT_EQ(json::parse(anthropicMessageJSON(a, {}))->at("stop_reason"), c.whole);
  }
}

TEST(AnthropicMessageJSON, MessageContentAndUsage) {
  const Answer a{.id = "resp-7",
                 .model = "gemini-2.5-pro",
                 .text = "Let me check.",
                 .thinking = "hm",
                 .tools = {{.id = "call_1", .name = "get", .arguments = R"({"q":1})"},
                           {.id = "", .name = "now", .arguments = ""},
                           {.id = "call_3", .name = "bad", .arguments = "not json"},
                           {.id = "call_4", .name = "list", .arguments = "[1]"}},
                 .finish = "tool_calls",
                 .usage = kUsage};
  // The answer's model wins over the one asked for, and its id is used as it stands.
  auto m = json::parse(anthropicMessageJSON(a, {.model = "claude-x", .prompt_estimate = 7}));
  ASSERT_TRUE(m.ok());
  const array& content = m->at("content").as_array();
  // The six blocks are text, thinking and four tool_use. The whole form puts text before thinking.
  ASSERT_EQ(content.size(), 6u);
  // The call with no id gets a generated one, which is read here so the whole message can be
  // compared.
  const std::string generated(content[3].at("id").as_string());
  EXPECT_TRUE(generated.starts_with("toolu_"));
  EXPECT_EQ(*m,
            (object{{"id", "resp-7"},
                    {"type", "message"},
                    {"role", "assistant"},
                    {"model", "gemini-2.5-pro"},
                    {"content",
                     array{object{{"type", "text"}, {"text", "Let me check."}},
                           object{{"type", "thinking"}, {"thinking", "hm"}},
                           object{{"type", "tool_use"}, {"id", "call_1"}, {"name", "get"}, {"input", object{{"q", 1}}}},
                           object{{"type", "tool_use"}, {"id", generated}, {"name", "now"}, {"input", object{}}},
                           // Clients take a tool's input for an object.
                           object{{"type", "tool_use"}, {"id", "call_3"}, {"name", "bad"}, {"input", object{}}},
                           object{{"type", "tool_use"}, {"id", "call_4"}, {"name", "list"}, {"input", object{}}}}},
                    {"stop_reason", "tool_use"},
                    {"stop_sequence", nullptr},
                    {"usage", object{{"input_tokens", 18}, {"output_tokens", 42}}}}));

  // What the channel did not say: the model asked for, a message id of our own, the prompt estimate.
  m = json::parse(
      anthropicMessageJSON({.text = "hi", .finish = "length"}, {.model = "claude-x", .prompt_estimate = 7}));
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->at("model"), "claude-x");
  EXPECT_TRUE(m->at("id").as_string().starts_with("msg_"));
  EXPECT_EQ(m->at("usage"), (object{{"input_tokens", 7}, {"output_tokens", 0}}));
  // "length" becomes "max_tokens". With no usage, input_tokens is the estimate 7 and output_tokens
  // is 0.
  EXPECT_EQ(m->at("stop_reason"), "max_tokens");
  // An empty answer gives an empty content array.
  EXPECT_EQ(json::parse(anthropicMessageJSON({}, {}))->at("content"), array{});
}

// Every channel's error body in the one form Anthropic clients read, its type from the status.
TEST(AnthropicErrorJSON, AnyChannelsBodyInAnthropicsForm) {
  struct Case {
    int status;
    std::string body;
    std::string type, message;
  };
  // The status picks the type: 400 invalid_request, 401 authentication, 402 billing, 403
  // permission, 404 not_found, 413 request_too_large, 429 rate_limit, 500 and 503 api_error, 504
  // timeout and 529 overloaded, with 418 falling back to invalid_request_error. The message comes
  // from the first of these found: error.message (also inside a one-element array), error as a
  // string, or a top-level message. Failing those, it is the body itself, trimmed, or a fixed
  // message when the body is empty.
  const Case cases[] = {
      {400, R"({"error":{"message":"max_tokens is too large","type":"invalid_request_error","param":null}})",
       "invalid_request_error", "max_tokens is too large"},
      {400, R"({"error":{"code":400,"message":"API key not valid.","status":"INVALID_ARGUMENT"}})",
       "invalid_request_error", "API key not valid."},
      {429, R"([{"error":{"code":429,"message":"Quota exceeded","status":"RESOURCE_EXHAUSTED"}}])", "rate_limit_error",
       "Quota exceeded"},
      {529, R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})", "overloaded_error",
       "Overloaded"},
      {401, R"({"error":"invalid api key"})", "authentication_error", "invalid api key"},
      {403, R"({"message":"forbidden region"})", "permission_error", "forbidden region"},
      {404, "  <html>no such route</html>\n", "not_found_error", "<html>no such route</html>"},
      {402, R"({"error":{"code":"insufficient_quota"}})", "billing_error",
       R"({"error":{"code":"insufficient_quota"}})"},
      {413, "", "request_too_large", "上游返回了空的错误响应"},
      {500, "{}", "api_error", "{}"},
      {503, "busy", "api_error", "busy"},
      {504, "gateway timeout", "timeout_error", "gateway timeout"},
      {418, "teapot", "invalid_request_error", "teapot"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The expected text is serialized with sorted keys, so the writer's output must list its keys
    // in that order.
    EXPECT_EQ(anthropicErrorJSON(c.status, c.body),
              json::serialize(object{{"error", object{{"message", c.message}, {"type", c.type}}}, {"type", "error"}},
                              {.sort_keys = true}));
  }
  // anthropicErrorMessage takes the message as given, and 502 gives api_error.
  EXPECT_EQ(anthropicErrorMessage(502, "上游流在回答结束前中断"),
            R"({"error":{"message":"上游流在回答结束前中断","type":"api_error"},"type":"error"})");
}

// The chat channel's bridge to Anthropic clients gives, for a channel's chunks, the events the writer gives for the
// answer those chunks make. Message ids, and tool ids made up for a call without one, are random.
std::string sameIDs(std::string s) {
  // An id of "msg_" or "toolu_" followed by 12 hex digits, such as "toolu_0123456789ab", becomes
  // "toolu_ID", so two runs with different random ids compare equal.
  static const std::regex made(R"((msg|toolu)_[0-9a-f]{12})");
  return std::regex_replace(s, made, "$1_ID");
}

// The finish is spliced in as JSON text: the default is the literal null, and a reason must come
// quoted, as "\"stop\"".
std::string chunk(const std::string& delta, const std::string& finish = "null") {
  return "data: {\"choices\":[{\"index\":0,\"delta\":" + delta + ",\"finish_reason\":" + finish + "}]}\n\n";
}
// A tool call's fragment; `id` and `name` only where not empty.
std::string toolChunk(int64_t index, const std::string& id, const std::string& name, const std::string& args) {
  object fn{{"arguments", args}};
  if (!name.empty()) fn["name"] = name;
  object call{{"index", index}, {"function", std::move(fn)}};
  if (!id.empty()) call["id"] = id;
  return chunk(json::serialize(object{{"tool_calls", array{std::move(call)}}}));
}

// Each case pairs raw chat chunks with the sink calls they amount to. The bridge's output must
// equal the writer's, byte for byte after the ids are masked.
TEST(AnthropicEventWriter, SameEventsAsTheChatBridge) {
  // A usage-only chunk with empty choices, as it follows the finish chunk.
  const std::string usage = "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":9,\"completion_tokens\":2}}\n\n";
  const std::string done = "data: [DONE]\n\n";
  struct Case {
    const char* name;
    std::string chunks;
    Script script;
  };
  const Case cases[] = {
      {"text",
       chunk(R"({"role":"assistant","content":"Hel"})") + chunk(R"({"content":"lo"})") + chunk("{}", "\"stop\"") +
           usage + done,
       [](AnswerSink& s) {
         s.begin("", "");
         s.text("Hel");
         s.text("lo");
         s.end({.finish = "stop", .usage = {.Prompt = 9, .Completion = 2}});
       }},
      {"thinking then text",
       chunk(R"({"reasoning_content":"think"})") + chunk(R"({"reasoning_content":"ing"})") +
           chunk(R"({"content":"answer"})") + chunk("{}", "\"stop\"") + done,
       [](AnswerSink& s) {
         s.begin("", "");
         s.thinking("think");
         s.thinking("ing");
         s.text("answer");
         s.end({.finish = "stop"});
       }},
      {"parallel tool calls after text",
       chunk(R"({"content":"Let me check."})") + toolChunk(0, "call_a", "get", "") + toolChunk(0, "", "", R"({"q":)") +
           toolChunk(1, "call_b", "put", "") + toolChunk(1, "", "", "{}") + toolChunk(0, "", "", "1}") +
           toolChunk(2, "", "now", "") + chunk("{}", "\"tool_calls\"") + done,
       [](AnswerSink& s) {
         s.begin("", "");
         s.text("Let me check.");
         s.toolCall(0, "call_a", "get");
         s.toolArgs(0, R"({"q":)");
         s.toolCall(1, "call_b", "put");
         s.toolArgs(1, "{}");
         s.toolArgs(0, "1}");
         s.toolCall(2, "", "now");
         s.end({.finish = "tool_calls"});
       }},
      {"text after a tool call", toolChunk(0, "call_a", "get", "{}") + chunk(R"({"content":"done"})") + done,
       [](AnswerSink& s) {
         s.begin("", "");
         s.toolCall(0, "call_a", "get");
         s.toolArgs(0, "{}");
         s.text("done");
         s.end({});
       }},
      {"length", chunk(R"({"content":"Hel"})", "\"length\"") + usage,
       [](AnswerSink& s) {
         s.begin("", "");
         s.text("Hel");
         s.end({.finish = "length", .usage = {.Prompt = 9, .Completion = 2}});
       }},
      {"tool calls without a finish reason", toolChunk(0, "call_a", "get", "{}") + done,
       [](AnswerSink& s) {
         s.begin("", "");
         s.toolCall(0, "call_a", "get");
         s.toolArgs(0, "{}");
         s.end({});
       }},
      {"an error chunk after text",
       chunk(R"({"content":"hi"})") + "data: {\"error\":{\"message\":\"bad key\"}}\n\n" + chunk("{}", "\"stop\"") +
           done,
       [](AnswerSink& s) {
         s.begin("", "");
         s.text("hi");
         s.end({.error = "bad key"});
       }},
      {"cut inside a tool call", toolChunk(0, "c", "get", R"({"q")"),
       [](AnswerSink& s) {
         s.begin("", "");
         s.toolCall(0, "c", "get");
         s.toolArgs(0, R"({"q")");
         s.end({.error = std::string(kStreamCut)});
       }},
      {"nothing but noise", ": keep-alive\ndata: not json\n\n",
       [](AnswerSink& s) {
         s.begin("", "");
         s.end({.error = std::string(kStreamCut)});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bridged;
    // The bridge gets an empty model and the same prompt estimate of 42 as the writer below.
    // finish tells it the input is over.
    a2oStream a2o([&](std::string_view b) { bridged.append(b); }, "", 42);
    a2o.feed(c.chunks);
    a2o.finish();
    std::string written;
    auto w = anthropicEventWriter([&](std::string_view e) { written.append(e); }, {.prompt_estimate = 42});
    c.script(*w);
    EXPECT_EQ(sameIDs(written), sameIDs(bridged));
  }
}

// The whole chat completion, bridged, must match anthropicMessageJSON for the Answer it amounts
// to.
TEST(AnthropicMessageJSON, SameMessageAsTheChatBridge) {
  struct Case {
    std::string completion;
    Answer answer;
  };
  const Case cases[] = {
      {R"({"id":"chatcmpl-1","model":"gpt","choices":[{"index":0,"message":{"content":"hi","reasoning_content":"hm",)"
       R"("tool_calls":[{"id":"call_1","function":{"name":"get","arguments":"{\"q\":1}"}},)"
       R"({"id":"","function":{"name":"put","arguments":"not json"}}]},"finish_reason":"tool_calls"}],)"
       R"("usage":{"prompt_tokens":30,"completion_tokens":7}})",
       {.id = "chatcmpl-1",
        .model = "gpt",
        .text = "hi",
        .thinking = "hm",
        .tools = {{.id = "call_1", .name = "get", .arguments = R"({"q":1})"},
                  {.id = "", .name = "put", .arguments = "not json"}},
        .finish = "tool_calls",
        .usage = {.Prompt = 30, .Completion = 7}}},
      {R"({"choices":[{"index":0,"message":{"content":"Hel"},"finish_reason":"length"}]})",
       {.text = "Hel", .finish = "length"}},
      {R"({"choices":[]})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.completion);
    // The bridge and the writer are both given the prompt estimate 17.
    auto bridged = openAIResponseToAnthropic(c.completion, 17);
    ASSERT_TRUE(bridged.ok());
    EXPECT_EQ(sameIDs(anthropicMessageJSON(c.answer, {.prompt_estimate = 17})), sameIDs(*bridged));
  }
  // For six statuses and four body shapes, the shared error writer and the OpenAI-specific one
  // must give the same text.
  for (int status : {400, 401, 404, 429, 500, 529}) {
    for (const char* body : {R"({"error":{"message":"no"}})", R"({"error":"no"})", "no", ""}) {
      EXPECT_EQ(anthropicErrorJSON(status, body), anthropicErrorFromOpenAI(status, body)) << status << body;
    }
  }
}

// A channel that ignored "stream": true: its whole answer is told as the stream it amounts to, message_start with
// the channel's prompt count, since it is known before the stream begins; an error object, even one that names
// nothing, and a body that does not parse end the stream as the channel's failure.
TEST(AnthropicEventWriter, WholeChatAnswerToAStreamRequest) {
  struct Case {
    const char* name;
    std::string body;
    std::string want, error;  // the error's beginning
  };
  const Case cases[] = {
      {"an answer with usage",
       R"({"choices":[{"index":0,"message":{"content":"hi"},"finish_reason":"stop"}],)"
       R"("usage":{"prompt_tokens":30,"completion_tokens":7}})",
       "message_start content_block_start#0:text content_block_delta#0 content_block_stop#0 message_delta "
       "message_stop ",
       ""},
      {"an error with a message", R"({"error":{"message":"quota exhausted"}})", "error ", "quota exhausted"},
      {"an error that names nothing", R"({"error":{"code":500}})", "error ", "上游返回错误"},
      {"not JSON", "{oops", "error ", "解析 OpenAI 响应失败: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> emitted;
    a2oStream a2o([&](std::string_view e) { emitted.emplace_back(e); }, "", 42);
    a2o.whole(c.body);
    const auto evs = parse(emitted);
    EXPECT_EQ(names(evs), c.want);
    if (c.error.empty()) {
      EXPECT_EQ(a2o.error(), "");
    } else {
      EXPECT_TRUE(a2o.error().starts_with(c.error)) << a2o.error();
    }
    // A streamed message reports the body's prompt_tokens of 30, not the estimate 42. Otherwise
    // the error event's message equals a2o.error().
    if (c.want.starts_with("message_start")) {
      EXPECT_EQ(evs[0].data.at("message").at("usage").at("input_tokens"), 30);
      EXPECT_EQ(accumulate(evs)->at("usage").at("output_tokens"), 7);
    } else {
      EXPECT_EQ(std::string(evs.back().data.at("error").at("message").as_string()), a2o.error());
    }
  }
}

}  // namespace
}  // namespace corvane::translate
