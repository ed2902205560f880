/*
 * Feeds whole SSE streams whose text carries pseudonyms through sseEventRewriter (anthropic and
 * responses event streams) and sseChatRewriter (chat-completion chunks). The input is split at
 * every byte or once in the middle, and the tests check the restored stream a client would read.
 * run feeds the two parts and then calls finish so that held text is emitted. parse splits the
 * output into events, and readChat collects each choice's text, finish reasons, usage and
 * fingerprints. Beyond restoration, the tests require held text to come out before a block stop or
 * finish reason, and chunks to keep the members the channel sent.
 */
#include "privacy/sse_rewriter.hpp"

#include <gtest/gtest.h>

namespace corvane::privacy {
namespace {

// Keyed by pseudonym with the real value as the mapped value, the direction a response is restored
// in.
const Pairs kPairs = {{"203.0.113.138", "10.0.0.1"}, {"u1x@d2.example", "bob@corp.io"}};

// One SSE event: its event name, empty for data-only events, and its data, parsed as JSON or kept
// as a string.
struct Event {
  std::string name;
  json::value data;
};

// Expects each event to end in a blank line and to have its data line after an optional event
// line, the form both the inputs and the rewriters' output use.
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
      // 7 is the length of "event: ", so name is the rest of that line.
      e.name = block.substr(7, nl - 7);
      block = block.substr(nl + 1);
    }
    // 6 is the length of "data: ". A payload that does not parse, such as [DONE], is kept as a
    // string value.
    auto v = json::parse(block.substr(6));
    e.data = v.ok() ? *v : json::value(block.substr(6));
    out.push_back(std::move(e));
  }
  return out;
}

// Extra arguments, such as the stream flavour name, go to the rewriter's constructor after the
// sink and the pairs.
template <class Rewriter, class... Args>
std::string run(const std::string& in, size_t split, Args&&... args) {
  std::string out;
  // The sink appends every emitted piece in order, so out is exactly what a client would receive.
  Rewriter r([&](std::string_view b) { out.append(b); }, kPairs, std::forward<Args>(args)...);
  // A split of 0 or in.size() makes one of the feeds empty, so both edges are covered as well.
  r.feed(std::string_view(in).substr(0, split));
  r.feed(std::string_view(in).substr(split));
  // Without finish, text still held at the end of the stream would never be written.
  r.finish();
  return out;
}

// Joins the text of content_block_delta events the way a client rebuilds the answer, ignoring all
// other events.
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
  // i runs up to in.size() inclusive, so the one-feed case is tested too.
  for (size_t i = 0; i <= in.size(); ++i) {
    auto evs = parse(run<sseEventRewriter>(in, i, std::string("anthropic")));
    ASSERT_EQ(anthropicText(evs), "IP is 10.0.0.1, mail bob@corp.io") << i;
    // The held remainder comes out before the block's stop.
    size_t stop = 0, last_delta = 0;
    // stop starts at 0, so a missing content_block_stop fails the assert below instead of passing.
    for (size_t k = 0; k < evs.size(); ++k) {
      if (evs[k].name == "content_block_stop") stop = k;
      if (evs[k].name == "content_block_delta") last_delta = k;
    }
    ASSERT_LT(last_delta, stop) << i;
  }
}

TEST(SseEventRewriter, ResponsesDoneAndCompletedAreRestored) {
  // The done and completed events carry the whole text still in pseudonyms, and must be restored
  // as whole strings alongside the deltas.
  const std::string in =
      "event: response.output_text.delta\ndata: {\"type\":\"response.output_text.delta\",\"item_id\":\"i\",\"output_index\":0,\"content_index\":0,\"delta\":\"at 203.0.113\"}\n\n"
      "event: response.output_text.delta\ndata: {\"type\":\"response.output_text.delta\",\"item_id\":\"i\",\"output_index\":0,\"content_index\":0,\"delta\":\".138\"}\n\n"
      "event: response.output_text.done\ndata: {\"type\":\"response.output_text.done\",\"item_id\":\"i\",\"output_index\":0,\"content_index\":0,\"text\":\"at 203.0.113.138\"}\n\n"
      "event: response.completed\ndata: {\"type\":\"response.completed\",\"response\":{\"output\":[{\"content\":[{\"text\":\"at 203.0.113.138\"}]}]}}\n\n"
      "data: [DONE]\n\n";
  // A single split in the middle, which falls inside the events, not between them.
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
  // Content and tool-call arguments are restored on their own paths. The arguments are JSON inside
  // a JSON string, so the pseudonym sits between escaped quotes and is cut 203.0. | 113.138.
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
      // Skips [DONE], which parse keeps as a string.
      if (!e.data.is_object()) continue;
      const auto& o = e.data.as_object();
      if (o.contains("usage")) usage = true;
      // The usage chunk has an empty choices array and nothing to restore; only its presence is
      // checked.
      if (o.at("choices").as_array().empty()) continue;
      const auto& choice = o.at("choices").as_array()[0];
      // Chunks the rewriter adds for held text must carry the channel's id too.
      EXPECT_EQ(o.at("id").as_string(), "c1");
      const auto& d = choice.at("delta").as_object();
      if (d.contains("content")) content += d.at("content").as_string();
      if (d.contains("tool_calls")) args += d.at("tool_calls").as_array()[0].at("function").at("arguments").as_string();
      // Absent where the channel left it out: chunks keep the channel's members.
      if (auto* f = choice.as_object().if_contains("finish_reason"); f && !f->is_null()) finish = f->as_string();
    }
    ASSERT_EQ(content, "10.0.0.1 ok") << i;
    ASSERT_EQ(args, "{\"host\":\"10.0.0.1\"}") << i;
    ASSERT_EQ(finish, "tool_calls") << i;
    ASSERT_TRUE(usage) << i;
    ASSERT_EQ(evs.back().data.as_string(), "[DONE]") << i;
  }
}

// What a client makes of a chat stream: the texts per choice, in order, and the last chunk's other members.
struct ChatAnswer {
  // Maps keyed by choice index, so choices that share a chunk are kept apart.
  std::map<int64_t, std::string> content, args, finish;
  // Stays null unless some chunk carries a non-null usage.
  json::value usage;
  // One entry per chunk that carried system_fingerprint, so the count shows which chunks kept it.
  std::vector<std::string> fingerprints;
  // Set when a choice's content arrives after that choice's finish reason was seen.
  bool text_after_finish = false;
};

ChatAnswer readChat(const std::string& out) {
  ChatAnswer a;
  for (const auto& e : parse(out)) {
    if (!e.data.is_object()) continue;
    const auto& o = e.data.as_object();
    // A null usage is ignored, so a later null chunk cannot erase the real usage.
    if (auto* u = o.if_contains("usage"); u && !u->is_null()) a.usage = *u;
    if (auto* f = o.if_contains("system_fingerprint")) a.fingerprints.push_back(std::string(f->as_string()));
    for (const auto& c : o.at("choices").as_array()) {
      const auto& choice = c.as_object();
      const int64_t i = json::asInt(choice.if_contains("index"));
      const auto& d = choice.at("delta").as_object();
      if (auto* t = d.if_contains("content")) {
        a.content[i] += t->as_string();
        // The check runs before this choice's finish_reason is read below, so content and finish
        // in the same choice object do not count as late.
        a.text_after_finish = a.text_after_finish || a.finish.contains(i);
      }
      if (auto* calls = d.if_contains("tool_calls")) {
        for (const auto& call : calls->as_array()) a.args[i] += call.at("function").at("arguments").as_string();
      }
      if (auto* f = choice.if_contains("finish_reason"); f && !f->is_null()) a.finish[i] = f->as_string();
    }
  }
  return a;
}

// Builds a chat chunk carrying the members OpenAI-compatible channels send, so tests can see them
// survive. extra is inserted after choices; usage is passed this way.
std::string chunk(std::string_view choices, std::string_view extra = "") {
  return std::string(R"(data: {"id":"c1","object":"chat.completion.chunk","created":7,"model":"m",)") +
         R"("system_fingerprint":"fp_1","choices":[)" + std::string(choices) + "]" + std::string(extra) + "}\n\n";
}

// Several OpenAI-compatible channels put the usage into the chunk that finishes the answer; every chunk keeps the
// channel's members, and the text held back still comes before the finish.
TEST(SseChatRewriter, ChannelMembersSurviveAtEveryByte) {
  // Choice 0 gets "at 203.0" | ".113.1" | "38", and choice 1 gets "mail u1x@d2" | ".example",
  // sharing chunks. Choice 1 finishes first with length; then choice 0 finishes with stop, in the
  // chunk that carries usage.
  const std::string in =
      chunk(R"({"index":0,"delta":{"role":"assistant","content":"at 203.0"},"logprobs":null,"finish_reason":null})") +
      chunk(R"({"index":0,"delta":{"content":".113.1"},"finish_reason":null},)"
            R"({"index":1,"delta":{"content":"mail u1x@d2"},"finish_reason":null})") +
      chunk(R"({"index":0,"delta":{"content":"38"},"finish_reason":null},)"
            R"({"index":1,"delta":{"content":".example"},"finish_reason":null})") +
      chunk(R"({"index":1,"delta":{},"finish_reason":"length"})") +
      chunk(R"({"index":0,"delta":{},"finish_reason":"stop"})",
            R"(,"usage":{"prompt_tokens":3,"completion_tokens":5})") +
      "data: [DONE]\n\n";
  for (size_t i = 0; i <= in.size(); ++i) {
    const std::string out = run<sseChatRewriter>(in, i);
    ChatAnswer a = readChat(out);
    ASSERT_EQ(a.content[0], "at 10.0.0.1") << i << out;
    ASSERT_EQ(a.content[1], "mail bob@corp.io") << i << out;
    // Each choice's held text must come out before the chunk carrying its own finish reason, even
    // when the two choices finish in different chunks.
    ASSERT_FALSE(a.text_after_finish) << i << out;
    ASSERT_EQ(a.finish, (std::map<int64_t, std::string>{{0, "stop"}, {1, "length"}})) << i;
    // Usage must come out intact, even though the finishing chunk it rides on also releases held
    // text.
    ASSERT_EQ(json::serialize(a.usage), R"({"prompt_tokens":3,"completion_tokens":5})") << i << out;
    // Every chunk's fingerprint must be fp_1, including chunks the rewriter builds itself.
    ASSERT_EQ(a.fingerprints, std::vector<std::string>(a.fingerprints.size(), "fp_1")) << i;
    ASSERT_EQ(a.fingerprints.size(), parse(out).size() - 1) << i << out;  // every chunk but [DONE]
  }
}

TEST(SseChatRewriter, ChunksKeepTheirFormAndOrder) {
  struct Case {
    const char* name;
    std::string in, want;
  };
  // Each case is fed whole and compared byte for byte. Chunks with nothing to restore must not be
  // reserialized, which keeps the 1.50 number and the lone surrogate escape as written. A held
  // remainder goes out as a new chunk that copies id, model and the other top-level members, but
  // not logprobs, and it sets finish_reason to null. A chunk whose text is all held keeps its
  // role, or the tool call's id, type and name with empty arguments. A chunk left with nothing is
  // not sent.
  const Case cases[] = {
      {"nothing_to_restore_goes_as_written",
       R"(data: {"id":"c","choices":[{"index":0,"delta":{"role":"assistant","refusal":null},"logprobs":null}],"x":1.50,"s":"<b> \ud83d"})" "\n\n",
       R"(data: {"id":"c","choices":[{"index":0,"delta":{"role":"assistant","refusal":null},"logprobs":null}],"x":1.50,"s":"<b> \ud83d"})" "\n\n"},
      // The filter holds back the last bytes that may begin a pseudonym (13 here) until more text or the end.
      {"restored_in_place_rest_before_done",
       R"(data: {"id":"c","model":"m","choices":[{"index":0,"delta":{"content":"at 203.0.113.138 ok \ud83d 0123456789ab"},"logprobs":null,"finish_reason":null}],"z":true})" "\n\n"
       "data: [DONE]\n\n",
       R"(data: {"id":"c","model":"m","choices":[{"index":0,"delta":{"content":"at 10.0.0.1 ok \ud83d"},"logprobs":null,"finish_reason":null}],"z":true})" "\n\n"
       R"(data: {"id":"c","model":"m","choices":[{"index":0,"delta":{"content":" 0123456789ab"},"finish_reason":null}],"z":true})" "\n\n"
       "data: [DONE]\n\n"},
      {"held_whole_keeps_the_role",
       R"(data: {"id":"c","choices":[{"index":0,"delta":{"role":"assistant","content":"203.0"}}]})" "\n\n",
       R"(data: {"id":"c","choices":[{"index":0,"delta":{"role":"assistant"}}]})" "\n\n"
       R"(data: {"id":"c","choices":[{"index":0,"delta":{"content":"203.0"},"finish_reason":null}]})" "\n\n"},
      {"held_whole_with_nothing_else_is_dropped",
       R"(data: {"id":"c","choices":[{"index":0,"delta":{"content":"x 203.0"}}]})" "\n\n"
       R"(data: {"id":"c","choices":[{"index":0,"delta":{"content":".113.138 ok"}}]})" "\n\n",
       R"(data: {"id":"c","choices":[{"index":0,"delta":{"content":"x 10.0.0.1"}}]})" "\n\n"
       R"(data: {"id":"c","choices":[{"index":0,"delta":{"content":" ok"},"finish_reason":null}]})" "\n\n"},
      {"held_tool_call_keeps_its_id_and_name",
       R"(data: {"id":"c","choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"id":"t","type":"function","function":{"name":"ssh","arguments":"{}"}}]}}]})" "\n\n",
       R"(data: {"id":"c","choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"id":"t","type":"function","function":{"name":"ssh","arguments":""}}]}}]})" "\n\n"
       R"(data: {"id":"c","choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"id":"t","function":{"arguments":"{}"}}]},"finish_reason":null}]})" "\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Splitting at c.in.size() gives the whole input in one feed, so only the end of stream
    // releases held text.
    EXPECT_EQ(run<sseChatRewriter>(c.in, c.in.size()), c.want);
  }
}

// Channels send any number as an index. Read as the translator reads it, none of them may cut the answer or lose
// the text held back.
TEST(SseChatRewriter, OddIndexesKeepTheHeldText) {
  // Each form goes unchanged into both the choice index and the tool call index. The test requires
  // no exception and that all held text still comes out.
  for (std::string_view index : {"0.5", "1e20", "-3", "18446744073709551615", "\"0\"", "null"}) {
    SCOPED_TRACE(index);
    const std::string ix(index);
    // The same split, 203.0. | 113.138, is used in both content and arguments, and the finish
    // reason rides on the second chunk.
    const std::string in = chunk(R"({"index":)" + ix + R"(,"delta":{"content":"at 203.0.","tool_calls":[{"index":)" +
                                 ix + R"(,"id":"t","function":{"name":"ssh","arguments":"{\"h\":\"203.0."}}]}})") +
                           chunk(R"({"index":)" + ix + R"(,"delta":{"content":"113.138","tool_calls":[{"index":)" + ix +
                                 R"(,"function":{"arguments":"113.138\"}"}}]},"finish_reason":"tool_calls"})");
    std::string out;
    ASSERT_NO_THROW(out = run<sseChatRewriter>(in, in.size()));
    std::string content, args;
    for (const auto& e : parse(out)) {
      // Every output chunk is read at choices[0], whatever index it carries, so every chunk must
      // keep a choice with a delta.
      const auto& d = e.data.at("choices").as_array()[0].at("delta").as_object();
      if (auto* t = d.if_contains("content")) content += t->as_string();
      if (auto* calls = d.if_contains("tool_calls"))
        args += calls->as_array()[0].at("function").at("arguments").as_string();
    }
    // Restored text from all chunks joined in order; text dropped or duplicated under an odd index
    // would break either equality.
    EXPECT_EQ(content, "at 10.0.0.1") << out;
    EXPECT_EQ(args, "{\"h\":\"10.0.0.1\"}") << out;
  }
}

}  // namespace
}  // namespace corvane::privacy
