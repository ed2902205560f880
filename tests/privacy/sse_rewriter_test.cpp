#include "privacy/sse_rewriter.hpp"

#include <gtest/gtest.h>

namespace corvane::privacy {
namespace {

const Pairs kPairs = {{"203.0.113.138", "10.0.0.1"}, {"u1x@d2.example", "bob@corp.io"}};

struct Event {
  std::string name;
  json::value data;
};

std::vector<Event> parse(const std::string& text) {
  std::vector<Event> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\n\n", pos);
    std::string block = text.substr(pos, end - pos);
    pos = end + 2;
    Event e;
    if (block.starts_with("event: ")) {
      const size_t nl = block.find('\n');
      e.name = block.substr(7, nl - 7);
      block = block.substr(nl + 1);
    }
    auto v = json::parse(block.substr(6));
    e.data = v.ok() ? *v : json::value(block.substr(6));
    out.push_back(std::move(e));
  }
  return out;
}

template <class Rewriter, class... Args>
std::string run(const std::string& in, size_t split, Args&&... args) {
  std::string out;
  Rewriter r([&](std::string_view b) { out.append(b); }, kPairs, std::forward<Args>(args)...);
  r.feed(std::string_view(in).substr(0, split));
  r.feed(std::string_view(in).substr(split));
  r.finish();
  return out;
}

std::string anthropicText(const std::vector<Event>& evs) {
  std::string t;
  for (const auto& e : evs) {
    if (e.name == "content_block_delta") t += e.data.at("delta").at("text").as_string();
  }
  return t;
}

TEST(SseEventRewriter, AnthropicPseudonymSplitAcrossEventsAtEveryByte) {
  const std::string in =
      "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"m\"}}\n\n"
      "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"IP is 203.0.1\"}}\n\n"
      "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"13.138, mail u1x@d2.exam\"}}\n\n"
      "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"ple\"}}\n\n"
      "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n"
      ": ping\n"
      "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
  for (size_t i = 0; i <= in.size(); ++i) {
    auto evs = parse(run<sseEventRewriter>(in, i, std::string("anthropic")));
    ASSERT_EQ(anthropicText(evs), "IP is 10.0.0.1, mail bob@corp.io") << i;
    // The held remainder comes out before the block's stop.
    size_t stop = 0, last_delta = 0;
    for (size_t k = 0; k < evs.size(); ++k) {
      if (evs[k].name == "content_block_stop") stop = k;
      if (evs[k].name == "content_block_delta") last_delta = k;
    }
    ASSERT_LT(last_delta, stop) << i;
  }
}

TEST(SseEventRewriter, ResponsesDoneAndCompletedAreRestored) {
  const std::string in =
      "event: response.output_text.delta\ndata: {\"type\":\"response.output_text.delta\",\"item_id\":\"i\",\"output_index\":0,\"content_index\":0,\"delta\":\"at 203.0.113\"}\n\n"
      "event: response.output_text.delta\ndata: {\"type\":\"response.output_text.delta\",\"item_id\":\"i\",\"output_index\":0,\"content_index\":0,\"delta\":\".138\"}\n\n"
      "event: response.output_text.done\ndata: {\"type\":\"response.output_text.done\",\"item_id\":\"i\",\"output_index\":0,\"content_index\":0,\"text\":\"at 203.0.113.138\"}\n\n"
      "event: response.completed\ndata: {\"type\":\"response.completed\",\"response\":{\"output\":[{\"content\":[{\"text\":\"at 203.0.113.138\"}]}]}}\n\n"
      "data: [DONE]\n\n";
  auto evs = parse(run<sseEventRewriter>(in, in.size() / 2, std::string("responses")));
  std::string deltas;
  for (const auto& e : evs) {
    if (e.name == "response.output_text.delta") deltas += e.data.at("delta").as_string();
    if (e.name == "response.output_text.done") {
      EXPECT_EQ(e.data.at("text").as_string(), "at 10.0.0.1");
    }
    if (e.name == "response.completed") {
      EXPECT_EQ(e.data.at("response").at("output").as_array()[0].at("content").as_array()[0].at("text").as_string(),
                "at 10.0.0.1");
    }
  }
  EXPECT_EQ(deltas, "at 10.0.0.1");
  EXPECT_EQ(evs.back().data.as_string(), "[DONE]");  // not JSON: passed through
}

TEST(SseChatRewriter, ContentToolArgumentsAndUsageAtEveryByte) {
  const std::string in =
      "data: {\"id\":\"c1\",\"model\":\"m\",\"created\":7,\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":\"203.0\"}}]}\n\n"
      "data: {\"id\":\"c1\",\"model\":\"m\",\"created\":7,\"choices\":[{\"index\":0,\"delta\":{\"content\":\".113.138 ok\"}}]}\n\n"
      "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"t\",\"type\":\"function\",\"function\":{\"name\":\"ssh\",\"arguments\":\"{\\\"host\\\":\\\"203.0.\"}}]}}]}\n\n"
      "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":\"113.138\\\"}\"}}]}}]}\n\n"
      "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"tool_calls\"}]}\n\n"
      "data: {\"id\":\"c1\",\"choices\":[],\"usage\":{\"prompt_tokens\":3}}\n\n"
      "data: [DONE]\n\n";
  for (size_t i = 0; i <= in.size(); ++i) {
    auto evs = parse(run<sseChatRewriter>(in, i));
    std::string content, args, finish;
    bool usage = false;
    for (const auto& e : evs) {
      if (!e.data.is_object()) continue;
      const auto& o = e.data.as_object();
      if (o.contains("usage")) usage = true;
      if (o.at("choices").as_array().empty()) continue;
      const auto& choice = o.at("choices").as_array()[0];
      EXPECT_EQ(o.at("id").as_string(), "c1");
      const auto& d = choice.at("delta").as_object();
      if (d.contains("content")) content += d.at("content").as_string();
      if (d.contains("tool_calls")) args += d.at("tool_calls").as_array()[0].at("function").at("arguments").as_string();
      if (!choice.at("finish_reason").is_null()) finish = choice.at("finish_reason").as_string();
    }
    ASSERT_EQ(content, "10.0.0.1 ok") << i;
    ASSERT_EQ(args, "{\"host\":\"10.0.0.1\"}") << i;
    ASSERT_EQ(finish, "tool_calls") << i;
    ASSERT_TRUE(usage) << i;
    ASSERT_EQ(evs.back().data.as_string(), "[DONE]") << i;
  }
}

}  // namespace
}  // namespace corvane::privacy
