/*
 * Tests for the writers that turn one model answer into chat-completion chunks, a whole chat
 * completion, Responses events and a whole Responses object, and for the conversion of error
 * bodies. Each streaming test drives an AnswerSink with begin, thinking, text, toolCall, toolArgs
 * and a final end, and collects each event the writer hands its callback. parse splits those
 * events into a name and a JSON payload. The tests then check the order of events and their
 * fields. The whole-answer tests build an Answer, serialize it and read the JSON back.
 */
#include "translate/answer_writers.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"

namespace corvane::translate {
namespace {

using json::value;

// One server-sent event, split into its optional event line and the payload of its data line.
struct Event {
  std::string name;  // empty for a bare data line
  value data;        // the string "[DONE]" for the end of a chat stream
};

// The events as emitted, each one whole.
std::vector<Event> parse(const std::vector<std::string>& emitted) {
  std::vector<Event> out;
  for (const auto& e : emitted) {
    // Each callback must carry exactly one whole event, ending with the blank line, never a
    // fragment or two events joined.
    EXPECT_TRUE(e.ends_with("\n\n")) << e;
    Event ev;
    std::string_view rest = e;
    // The event line is optional: chat chunks have none. 7 is the length of "event: ", so "event:
    // response.created\n" gives the name "response.created".
    if (rest.starts_with("event: ")) {
      const size_t nl = rest.find('\n');
      ev.name = rest.substr(7, nl - 7);
      rest.remove_prefix(nl + 1);
    }
    EXPECT_TRUE(rest.starts_with("data: ")) << e;
    // This drops the 6 characters of "data: " and the trailing "\n\n", so the payload's length is
    // size minus 8.
    rest = rest.substr(6, rest.size() - 8);
    // The chat stream's end marker is not JSON, so it is kept as the plain string.
    if (rest == "[DONE]") {
      ev.data = "[DONE]";
    } else {
      auto doc = json::parse(rest);
      EXPECT_TRUE(doc.ok()) << e;
      // On a parse failure the data stays null, and the EXPECT above has already reported the
      // event.
      if (doc.ok()) ev.data = std::move(*doc);
    }
    out.push_back(std::move(ev));
  }
  return out;
}

// Thinking, text, two tool calls (the second without arguments), as every reader produces them.
void drive(AnswerSink& s, const AnswerEnd& end, std::string_view model = "claude-x") {
  s.begin("msg_1", model);
  s.thinking("Let me ");
  s.thinking("see.");
  s.text("Hi");
  s.text(" there");
  s.toolCall(0, "toolu_1", "get_weather");
  s.toolArgs(0, R"({"city":)");
  s.toolArgs(0, R"("Paris"})");
  s.toolCall(1, "", "now");
  s.end(end);
}

// Prompt 18 plus Completion 42 gives the total of 60 checked below, and CacheRead 5 becomes the
// cached-token count. CacheWrite appears in no usage checked here.
const relay::Usage kUsage{.Prompt = 18, .Completion = 42, .CacheRead = 5, .CacheWrite = 3};

TEST(ChatChunkWriter, ChunksAsTheOpenAIStreamAccumulatorReadsThem) {
  std::vector<std::string> emitted;
  auto w =
      chatChunkWriter([&](std::string_view e) { emitted.emplace_back(e); }, {.model = "gpt-4o", .include_usage = true});
  drive(*w, {.finish = "tool_calls", .usage = kUsage});
  const auto evs = parse(emitted);
  // The 13 chunks are: role, two thinking, two text, the first tool's opening, its two argument
  // fragments, the second tool's opening, its "{}" arguments, the finish chunk, the usage chunk
  // and [DONE].
  ASSERT_EQ(evs.size(), 13u);
  std::string ids;
  // Every chunk but [DONE] repeats the object type, the model and the id of the first chunk.
  for (size_t i = 0; i + 1 < evs.size(); ++i) {
    const auto& c = evs[i].data.as_object();
    EXPECT_EQ(c.at("object"), "chat.completion.chunk");
    EXPECT_EQ(c.at("model"), "claude-x");  // the channel's name, which it gave
    EXPECT_EQ(c.at("id"), evs[0].data.at("id"));
  }
  // The delta of chunk i's first choice.
  auto delta = [&](size_t i) -> const value& { return evs[i].data.at("choices").at(0).at("delta"); };
  // The first chunk carries only the role and an empty content.
  EXPECT_EQ(delta(0), (json::object{{"role", "assistant"}, {"content", ""}}));
  EXPECT_EQ(delta(1).at("reasoning_content"), "Let me ");
  EXPECT_EQ(delta(3).at("content"), "Hi");
  const auto& open = delta(5).at("tool_calls").at(0);
  EXPECT_EQ(open, (json::object{{"index", 0},
                                {"id", "toolu_1"},
                                {"type", "function"},
                                {"function", json::object{{"name", "get_weather"}, {"arguments", ""}}}}));
  // An argument fragment carries only the call's index and its piece of arguments, with no id,
  // type or name.
  EXPECT_EQ(delta(6).at("tool_calls").at(0),
            (json::object{{"index", 0}, {"function", json::object{{"arguments", R"({"city":)"}}}}));
  const auto& second = delta(8).at("tool_calls").at(0);
  EXPECT_EQ(second.at("index"), 1);
  EXPECT_TRUE(second.at("id").as_string().starts_with("call_"));                    // the channel gave none
  EXPECT_EQ(delta(9).at("tool_calls").at(0).at("function").at("arguments"), "{}");  // clients parse it
  // Chunks 0 through 9 all have a null finish_reason. Only the finish chunk at index 10 names one.
  for (size_t i = 0; i < 10; ++i) EXPECT_TRUE(evs[i].data.at("choices").at(0).at("finish_reason").is_null()) << i;
  EXPECT_EQ(evs[10].data.at("choices").at(0).at("finish_reason"), "tool_calls");
  // The usage chunk comes after the finish chunk, with an empty choices array, because
  // include_usage was set. Its total is 18 + 42 = 60.
  EXPECT_EQ(evs[11].data.at("choices"), json::array{});
  EXPECT_EQ(evs[11].data.at("usage"), (json::object{{"prompt_tokens", 18},
                                                    {"completion_tokens", 42},
                                                    {"total_tokens", 60},
                                                    {"prompt_tokens_details", json::object{{"cached_tokens", 5}}}}));
  EXPECT_EQ(evs[12].data, "[DONE]");
}

// Two endings: an error, which gives an error chunk and no [DONE], and usage that was not asked
// for, which gives no usage chunk.
TEST(ChatChunkWriter, EndingsWithoutUsageAndWithAnError) {
  std::vector<std::string> emitted;
  auto w = chatChunkWriter([&](std::string_view e) { emitted.emplace_back(e); }, {.model = "gpt-4o"});
  // An empty model from begin leaves the model that was asked for, "gpt-4o".
  w->begin("", "");
  w->text("partial");
  w->end({.error = "上游流在回答结束前中断"});
  auto evs = parse(emitted);
  // The three events are the role chunk, the text chunk and the error chunk.
  ASSERT_EQ(evs.size(), 3u);
  EXPECT_EQ(evs[0].data.at("model"), "gpt-4o");                                // the channel named none
  EXPECT_EQ(evs[2].data.at("error").at("message"), "上游流在回答结束前中断");  // and no [DONE]

  emitted.clear();
  w = chatChunkWriter([&](std::string_view e) { emitted.emplace_back(e); }, {.model = "gpt-4o"});
  w->begin("", "");
  w->text("whole");
  w->end({.usage = kUsage});
  evs = parse(emitted);
  ASSERT_EQ(evs.size(), 4u);  // no usage chunk unless asked for
  // With no finish given and no tool calls, the finish reason written is "stop".
  EXPECT_EQ(evs[2].data.at("choices").at(0).at("finish_reason"), "stop");
  EXPECT_EQ(evs[3].data, "[DONE]");
}

// An answer with no text, some thinking and two tool calls. The second call has no id and no
// arguments, and no finish is given.
TEST(ChatCompletionJSON, MessageFinishAndUsage) {
  Answer a{
      .model = "",
      .text = "",
      .thinking = "hmm",
      .tools = {{.id = "toolu_1", .name = "f", .arguments = R"({"a":1})"}, {.id = "", .name = "g", .arguments = ""}},
      .usage = kUsage};
  auto doc = json::parse(chatCompletionJSON(a, {.model = "gpt-4o"}));
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc->at("object"), "chat.completion");
  EXPECT_EQ(doc->at("model"), "gpt-4o");
  const auto& choice = doc->at("choices").at(0);
  EXPECT_EQ(choice.at("finish_reason"), "tool_calls");  // the channel named none, but called tools
  // Empty text becomes a null content, not an empty string.
  EXPECT_TRUE(choice.at("message").at("content").is_null());
  EXPECT_EQ(choice.at("message").at("reasoning_content"), "hmm");
  EXPECT_EQ(choice.at("message").at("tool_calls").at(0).at("function").at("arguments"), R"({"a":1})");
  // Empty arguments become "{}", as in the stream.
  EXPECT_EQ(choice.at("message").at("tool_calls").at(1).at("function").at("arguments"), "{}");
  EXPECT_EQ(doc->at("usage").at("total_tokens"), 60);
  EXPECT_EQ(doc->at("usage").at("prompt_tokens_details").at("cached_tokens"), 5);

  // The answer's own model wins over the one asked for, and "length" passes through unchanged.
  doc = json::parse(chatCompletionJSON({.model = "claude-x", .text = "hi", .finish = "length"}, {.model = "gpt-4o"}));
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc->at("model"), "claude-x");
  EXPECT_EQ(doc->at("choices").at(0).at("message").at("content"), "hi");
  EXPECT_EQ(doc->at("choices").at(0).at("finish_reason"), "length");
}

// Each name loses its "response." prefix, and the names are joined with a trailing space. Every
// name passed in must be at least that long, or substr throws.
std::string names(const std::vector<Event>& evs) {
  std::string s;
  for (const auto& e : evs) s += e.name.substr(std::string_view("response.").size()) + " ";
  return s;
}

// The channel's model is empty here, so the created event carries "gpt-4o" from the writer's
// options.
TEST(ResponsesEventWriter, ItemsInOrderAndTheWholeResponseAtTheEnd) {
  std::vector<std::string> emitted;
  auto w = responsesEventWriter([&](std::string_view e) { emitted.emplace_back(e); }, {.model = "gpt-4o"});
  drive(*w, {.finish = "tool_calls", .usage = kUsage}, "");
  const auto evs = parse(emitted);
  // Each output item opens with output_item.added and closes with output_item.done, with its part
  // and delta events between. The items come as reasoning, then message, then each call in index
  // order, and completed comes last.
  EXPECT_EQ(names(evs),
            "created in_progress "
            "output_item.added reasoning_summary_part.added reasoning_summary_text.delta "
            "reasoning_summary_text.delta reasoning_summary_text.done reasoning_summary_part.done output_item.done "
            "output_item.added content_part.added output_text.delta output_text.delta output_text.done "
            "content_part.done output_item.done "
            "output_item.added function_call_arguments.delta function_call_arguments.delta "
            "function_call_arguments.done output_item.done "
            "output_item.added function_call_arguments.delta function_call_arguments.done output_item.done "
            "completed ");
  for (size_t i = 0; i < evs.size(); ++i) {
    // Each payload's type repeats its event name, and sequence_number counts the events from 0.
    EXPECT_EQ(evs[i].data.at("type"), value(evs[i].name));
    EXPECT_EQ(evs[i].data.at("sequence_number"), static_cast<int64_t>(i));
  }
  EXPECT_EQ(evs[0].data.at("response").at("status"), "in_progress");
  EXPECT_EQ(evs[0].data.at("response").at("model"), "gpt-4o");
  // Event 11 is the first output_text.delta. Its output_index is 1 because the reasoning item took
  // 0, and its item_id is the id of the message item added at event 9.
  EXPECT_EQ(evs[11].data.at("delta"), "Hi");
  EXPECT_EQ(evs[11].data.at("output_index"), 1);
  EXPECT_EQ(evs[11].data.at("item_id"), evs[9].data.at("item").at("id"));
  // Event 19 is the first call's function_call_arguments.done, which carries the joined arguments
  // and the tool's name.
  EXPECT_EQ(evs[19].data.at("arguments"), R"({"city":"Paris"})");
  EXPECT_EQ(evs[19].data.at("name"), "get_weather");

  // The final response keeps the id from created and lists all four items in their finished form.
  const auto& r = evs.back().data.at("response");
  EXPECT_EQ(r.at("status"), "completed");
  EXPECT_EQ(r.at("id"), evs[0].data.at("response").at("id"));
  const auto& out = r.at("output").as_array();
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].at("type"), "reasoning");
  // The two thinking fragments "Let me " and "see." are joined into one summary text.
  EXPECT_EQ(out[0].at("summary").at(0), (json::object{{"type", "summary_text"}, {"text", "Let me see."}}));
  EXPECT_EQ(out[1].at("type"), "message");
  EXPECT_EQ(out[1].at("status"), "completed");
  EXPECT_EQ(out[1].at("content").at(0).at("type"), "output_text");
  EXPECT_EQ(out[1].at("content").at(0).at("text"), "Hi there");
  EXPECT_EQ(out[2].at("type"), "function_call");
  EXPECT_EQ(out[2].at("call_id"), "toolu_1");
  EXPECT_EQ(out[2].at("arguments"), R"({"city":"Paris"})");
  EXPECT_EQ(out[3].at("arguments"), "{}");
  // In the Responses usage, input 18 carries cached 5, output 42 carries 0 reasoning tokens, and
  // the total is 60.
  EXPECT_EQ(r.at("usage"), (json::object{{"input_tokens", 18},
                                         {"input_tokens_details", json::object{{"cached_tokens", 5}}},
                                         {"output_tokens", 42},
                                         {"output_tokens_details", json::object{{"reasoning_tokens", 0}}},
                                         {"total_tokens", 60}}));
}

// Each case gives an end, the last event expected, the response status, and its incomplete_details
// and error, where null means the field is null.
TEST(ResponsesEventWriter, UnfinishedAnswersEndIncompleteOrFailed) {
  struct Case {
    AnswerEnd end;
    std::string last, status;
    value details, error;
  };
  const Case cases[] = {
      {{.finish = "length"},
       "response.incomplete",
       "incomplete",
       json::object{{"reason", "max_output_tokens"}},
       nullptr},
      {{.finish = "content_filter"},
       "response.incomplete",
       "incomplete",
       json::object{{"reason", "content_filter"}},
       nullptr},
      {{.error = "Overloaded"},
       "response.failed",
       "failed",
       nullptr,
       json::object{{"code", "server_error"}, {"message", "Overloaded"}}},
      {{.finish = "stop"}, "response.completed", "completed", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    std::vector<std::string> emitted;
    auto w = responsesEventWriter([&](std::string_view e) { emitted.emplace_back(e); }, {.model = "m"});
    w->begin("", "");
    w->text("cut");
    w->end(c.end);
    const auto evs = parse(emitted);
    ASSERT_FALSE(evs.empty());
    EXPECT_EQ(evs.back().name, c.last);
    const auto& r = evs.back().data.at("response");
    EXPECT_EQ(r.at("status"), value(c.status)) << c.last;
    EXPECT_EQ(r.at("incomplete_details"), c.details) << c.last;
    EXPECT_EQ(r.at("error"), c.error) << c.last;
    EXPECT_EQ(r.at("output").at(0).at("content").at(0).at("text"), "cut");
    // The message item is "completed" only when the response completed. Otherwise it is
    // "incomplete", even when the response failed.
    EXPECT_EQ(r.at("output").at(0).at("status"), c.status == "completed" ? "completed" : "incomplete");
  }
}

TEST(ResponsesJSON, OutputItemsAndStatus) {
  auto doc = json::parse(responsesJSON({.model = "claude-x",
                                        .text = "Hello",
                                        .thinking = "hmm",
                                        .tools = {{.id = "toolu_1", .name = "f", .arguments = R"({"a":1})"}},
                                        .finish = "tool_calls",
                                        .usage = kUsage},
                                       {.model = "gpt-4o"}));
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc->at("object"), "response");
  EXPECT_EQ(doc->at("status"), "completed");
  EXPECT_EQ(doc->at("model"), "claude-x");
  const auto& out = doc->at("output").as_array();
  // The three items are reasoning, message and function call, in that order.
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].at("summary").at(0).at("text"), "hmm");
  EXPECT_EQ(out[1].at("content").at(0).at("text"), "Hello");
  EXPECT_EQ(out[2].at("call_id"), "toolu_1");
  EXPECT_EQ(out[2].at("name"), "f");
  EXPECT_EQ(doc->at("usage").at("input_tokens"), 18);

  // With no model in the answer, the one asked for is used, and "length" makes the response
  // incomplete with the reason max_output_tokens.
  doc = json::parse(responsesJSON({.text = "cut", .finish = "length"}, {.model = "gpt-4o"}));
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc->at("model"), "gpt-4o");
  EXPECT_EQ(doc->at("status"), "incomplete");
  EXPECT_EQ(doc->at("incomplete_details").at("reason"), "max_output_tokens");
  EXPECT_EQ(doc->at("output").at(0).at("status"), "incomplete");
}

// Calls of tools the client offered in a namespace or as freeform tools come back in that shape, whole and
// streamed: Codex runs a call only by the tool it names.
const ClientTools kCodexTools{{"goals__get_goal", {.name = "get_goal", .ns = "goals"}},
                              {"apply_patch", {.name = "apply_patch", .freeform = true}}};
// A patch given to a freeform tool as raw text, not as JSON arguments.
const std::string kPatch = "*** Begin Patch\n*** Add File: a.txt\n+hi\n*** End Patch\n";

TEST(ResponsesJSON, CallsComeBackAsTheClientsTools) {
  // The arguments as the model writes them for a function, {"input": patch}, which the freeform
  // shape unwraps.
  const std::string patch_args = json::serialize(json::object{{"input", kPatch}});
  // The four calls are a namespaced tool, a freeform tool with well-formed arguments, a tool the
  // client never offered, and a freeform tool whose arguments do not parse.
  auto doc = json::parse(responsesJSON({.tools = {{.id = "c1", .name = "goals__get_goal", .arguments = "{}"},
                                                  {.id = "c2", .name = "apply_patch", .arguments = patch_args},
                                                  {.id = "c3", .name = "exec_command", .arguments = "{}"},
                                                  {.id = "c4", .name = "apply_patch", .arguments = "not json"}}},
                                       {.model = "m", .tools = kCodexTools}));
  ASSERT_TRUE(doc.ok());
  const auto& out = doc->at("output").as_array();
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].at("type"), "function_call");
  // The model's name "goals__get_goal" comes back as the client's "get_goal" in the namespace
  // "goals", as kCodexTools maps it.
  EXPECT_EQ(out[0].at("name"), "get_goal");
  EXPECT_EQ(out[0].at("namespace"), "goals");
  EXPECT_EQ(out[1].at("type"), "custom_tool_call");
  EXPECT_EQ(out[1].at("name"), "apply_patch");
  EXPECT_EQ(out[1].at("call_id"), "c2");
  // A freeform call carries the unwrapped input string in place of arguments.
  EXPECT_EQ(out[1].at("input"), value(kPatch));
  EXPECT_FALSE(out[1].as_object().contains("arguments"));
  // A tool missing from the client's map keeps the plain function_call shape, without a namespace.
  EXPECT_FALSE(out[2].as_object().contains("namespace"));
  EXPECT_EQ(out[3].at("input"), "not json");  // what the model wrote, when it ignored the function's shape
}

// The freeform call's arguments come in two fragments split 12 characters in, so the writer has to
// join them before it can unwrap the input.
TEST(ResponsesEventWriter, CallsComeBackAsTheClientsTools) {
  std::vector<std::string> emitted;
  auto w =
      responsesEventWriter([&](std::string_view e) { emitted.emplace_back(e); }, {.model = "m", .tools = kCodexTools});
  w->begin("", "");
  w->toolCall(0, "c1", "goals__get_goal");
  w->toolArgs(0, "{}");
  w->toolCall(1, "c2", "apply_patch");
  const std::string args = json::serialize(json::object{{"input", kPatch}});
  w->toolArgs(1, args.substr(0, 12));
  w->toolArgs(1, args.substr(12));
  w->end({.finish = "tool_calls"});
  const auto evs = parse(emitted);
  // The freeform call gives one custom_tool_call_input.delta for its two argument fragments, and
  // the namespaced call gives ordinary function-call events.
  EXPECT_EQ(names(evs),
            "created in_progress "
            "output_item.added function_call_arguments.delta function_call_arguments.done output_item.done "
            "output_item.added custom_tool_call_input.delta custom_tool_call_input.done output_item.done "
            "completed ");
  // The added item at event 2 already names the namespace, and the done item at event 5 carries
  // the unqualified name.
  EXPECT_EQ(evs[2].data.at("item").at("namespace"), "goals");
  EXPECT_EQ(evs[5].data.at("item").at("name"), "get_goal");
  EXPECT_EQ(evs[6].data.at("item").at("type"), "custom_tool_call");
  // Event 8 is custom_tool_call_input.done, which holds the whole unwrapped patch.
  EXPECT_EQ(evs[8].data.at("input"), value(kPatch));
  const auto& done = evs[9].data.at("item");
  EXPECT_EQ(done.at("type"), "custom_tool_call");
  EXPECT_EQ(done.at("input"), value(kPatch));
  EXPECT_EQ(done.at("status"), "completed");
  // The final response's second item equals the item of output_item.done exactly.
  EXPECT_EQ(evs.back().data.at("response").at("output").at(1), done);
}

// The cases are an Anthropic error body, a body already in OpenAI's form, non-JSON text with its
// trailing newline trimmed, and an empty body, which gets a fixed message. In every case param is
// null.
TEST(OpenAIErrorFromAnthropic, KeepsTheChannelsWords) {
  struct Case {
    std::string body, message, type;
  };
  const Case cases[] = {
      {R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})", "Overloaded",
       "overloaded_error"},
      {R"({"error":{"message":"Bad key","type":"invalid_request_error","code":"invalid_api_key"}})", "Bad key",
       "invalid_request_error"},  // already OpenAI's form
      {"<html>502 Bad Gateway</html>\n", "<html>502 Bad Gateway</html>", "upstream_error"},
      {"", "上游返回了空的错误响应", "upstream_error"},
  };
  for (const auto& c : cases) {
    auto doc = json::parse(openAIErrorFromAnthropic(c.body));
    ASSERT_TRUE(doc.ok()) << c.body;
    const auto& e = doc->at("error");
    EXPECT_EQ(e.at("message"), value(c.message)) << c.body;
    EXPECT_EQ(e.at("type"), value(c.type)) << c.body;
    EXPECT_TRUE(e.at("param").is_null());
  }
  // A body already in OpenAI's form also keeps its code.
  auto doc = json::parse(openAIErrorFromAnthropic(cases[1].body));
  EXPECT_EQ(doc->at("error").at("code"), "invalid_api_key");
}

}  // namespace
}  // namespace corvane::translate
