#include "translate/response.hpp"

#include "privacy/filter.hpp"

#include <gtest/gtest.h>

namespace corvane::translate {
namespace {

struct Event {
  std::string name;
  json::value data;
};

std::vector<Event> parseEvents(const std::string& text) {
  std::vector<Event> out;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find("\n\n", pos);
    const std::string block = text.substr(pos, end - pos);
    pos = end + 2;
    const size_t nl = block.find('\n');
    out.push_back({block.substr(7, nl - 7), *json::parse(block.substr(nl + 7))});
  }
  return out;
}

std::string run(const std::vector<std::string>& pieces, int64_t estimate = 42) {
  std::string out;
  a2oStream s([&](std::string_view b) { out.append(b); }, "", estimate);
  for (const auto& p : pieces) s.feed(p);
  s.finish();
  s.finish();  // only once
  return out;
}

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

std::string chunk(const std::string& delta, const std::string& finish = "null") {
  return "data: {\"choices\":[{\"index\":0,\"delta\":" + delta + ",\"finish_reason\":" + finish + "}]}\n\n";
}

TEST(A2OStream, TextStreamAtEverySplit) {
  const std::string in = chunk(R"({"role":"assistant","content":"Hel"})") + chunk(R"({"content":"lo"})") +
                         chunk("{}", "\"stop\"") +
                         "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":0,\"completion_tokens\":2}}\n\ndata: [DONE]\n\n";
  const std::string whole = run({in});
  auto evs = parseEvents(whole);
  EXPECT_EQ(names(evs),
            "message_start content_block_start#0:text content_block_delta#0 content_block_delta#0 "
            "content_block_stop#0 message_delta message_stop ");
  EXPECT_EQ(evs[0].data.at("message").at("usage").at("input_tokens").as_int64(), 42);
  EXPECT_EQ(evs[0].data.at("message").at("model").as_string(), "");
  EXPECT_EQ(evs[2].data.at("delta").at("text").as_string(), "Hel");
  EXPECT_EQ(evs[5].data.at("delta").at("stop_reason").as_string(), "end_turn");
  EXPECT_EQ(evs[5].data.at("usage").at("output_tokens").as_int64(), 2);
  // The message id is random; everything else must not depend on how the bytes were cut.
  auto normalise = [](std::string s) { return s.substr(s.find("\"model\"")); };
  for (size_t i = 1; i < in.size(); ++i) {
    ASSERT_EQ(normalise(run({in.substr(0, i), in.substr(i)})), normalise(whole)) << i;
  }
}

TEST(A2OStream, ReasoningThenText) {
  auto evs = parseEvents(run({chunk(R"({"reasoning_content":"think"})") + chunk(R"({"content":"answer"})") +
                              chunk("{}", "\"stop\"")}));
  EXPECT_EQ(names(evs),
            "message_start content_block_start#0:thinking content_block_delta#0 content_block_stop#0 "
            "content_block_start#1:text content_block_delta#1 content_block_stop#1 message_delta message_stop ");
  EXPECT_EQ(evs[2].data.at("delta").at("thinking").as_string(), "think");
}

TEST(A2OStream, TwoToolCalls) {
  const std::string in =
      chunk(R"({"tool_calls":[{"index":0,"id":"call_a","type":"function","function":{"name":"get","arguments":""}}]})") +
      chunk(R"({"tool_calls":[{"index":0,"function":{"arguments":"{\"q\":"}}]})") +
      chunk(R"({"tool_calls":[{"index":1,"id":"call_b","function":{"name":"put","arguments":"{}"}}]})") +
      chunk(R"({"tool_calls":[{"index":0,"function":{"arguments":"1}"}}]})") + chunk("{}", "\"tool_calls\"") +
      "data: [DONE]\n\n";
  auto evs = parseEvents(run({in}));
  EXPECT_EQ(names(evs),
            "message_start content_block_start#0:tool_use content_block_delta#0 content_block_start#1:tool_use "
            "content_block_delta#1 content_block_delta#0 content_block_stop#0 content_block_stop#1 message_delta "
            "message_stop ");
  EXPECT_EQ(evs[1].data.at("content_block").at("id").as_string(), "call_a");
  EXPECT_EQ(json::serialize(evs[1].data.at("content_block").at("input")), "{}");
  EXPECT_EQ(evs[2].data.at("delta").at("partial_json").as_string(), "{\"q\":");
  EXPECT_EQ(evs[8].data.at("delta").at("stop_reason").as_string(), "tool_use");
}

TEST(A2OStream, MalformedInputStillEndsWellFormed) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"error_body", R"({"error":{"message":"bad key"}})", "message_start message_delta message_stop "},
      {"noise_lines", ": keep-alive\nevent: x\ndata: not json\ndata: [1,2]\n\n",
       "message_start message_delta message_stop "},
      {"cut_mid_tool_call",
       chunk(R"({"tool_calls":[{"index":0,"id":"c","function":{"name":"get","arguments":"{\"q\""}}]})") +
           "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"argu",
       "message_start content_block_start#0:tool_use content_block_delta#0 content_block_stop#0 message_delta "
       "message_stop "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto evs = parseEvents(run({c.in}));
    EXPECT_EQ(names(evs), c.want);
    const std::string stop(evs[evs.size() - 2].data.at("delta").at("stop_reason").as_string());
    EXPECT_EQ(stop, std::string(c.name) == "cut_mid_tool_call" ? "tool_use" : "end_turn");
  }
}

TEST(A2OStream, RestoresSplitPseudonymsInTextAndToolArguments) {
  privacy::literalFilter call_filter(std::map<std::string, std::string>{{"203.0.113.138", "10.0.0.1"}});
  const std::string in =
      chunk(R"({"content":"at 203.0."})") + chunk(R"({"content":"113.138 now"})") +
      chunk(R"({"tool_calls":[{"index":0,"id":"c","function":{"name":"ssh","arguments":"{\"h\":\"203.0.11"}}]})") +
      chunk(R"({"tool_calls":[{"index":0,"function":{"arguments":"3.138\"}"}}]})") + chunk("{}", "\"tool_calls\"") +
      "data: [DONE]\n\n";
  std::string out;
  a2oStream s([&](std::string_view b) { out.append(b); }, "", 1, &call_filter);
  s.feed(in);
  s.finish();
  std::string text, args;
  for (const auto& e : parseEvents(out)) {
    if (e.name != "content_block_delta") continue;
    const auto& d = e.data.at("delta");
    if (d.at("type").as_string() == "text_delta") text += d.at("text").as_string();
    if (d.at("type").as_string() == "input_json_delta") args += d.at("partial_json").as_string();
  }
  EXPECT_EQ(text, "at 10.0.0.1 now");
  EXPECT_EQ(args, R"({"h":"10.0.0.1"})");
}

TEST(OpenAIResponseToAnthropic, WholeAnswers) {
  auto m = json::parse(*openAIResponseToAnthropic(
      R"({"id":"chatcmpl-1","model":"gpt","choices":[{"message":{"content":"hi","reasoning_content":"hm",
         "tool_calls":[{"id":"","function":{"name":"get","arguments":"not json"}}]},"finish_reason":"length"}]})",
      17));
  EXPECT_EQ(m->at("stop_reason").as_string(), "max_tokens");
  EXPECT_EQ(m->at("usage").at("input_tokens").as_int64(), 17);
  EXPECT_EQ(m->at("usage").at("output_tokens").as_int64(), 0);
  const auto& content = m->at("content").as_array();
  ASSERT_EQ(content.size(), 3u);
  EXPECT_EQ(content[0].at("type").as_string(), "text");
  EXPECT_EQ(content[1].at("thinking").as_string(), "hm");
  EXPECT_EQ(json::serialize(content[2].at("input")), "{}");
  EXPECT_EQ(std::string(content[2].at("id").as_string()).rfind("toolu_", 0), 0u);
  auto empty = json::parse(*openAIResponseToAnthropic(R"({"choices":[]})", 5));
  EXPECT_TRUE(empty->at("stop_reason").is_null());
  EXPECT_TRUE(empty->at("content").as_array().empty());
  EXPECT_FALSE(openAIResponseToAnthropic("not json", 5).ok());
}

}  // namespace
}  // namespace corvane::translate
