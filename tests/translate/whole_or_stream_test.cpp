/*
 * Tests StreamOrWhole, which tells from the first bytes of an upstream body whether it is a whole
 * JSON object, kept for body(), or an event stream, handed to its callback as it arrives. It also
 * tests playWholeAnswer, which reads a whole body with a reader function and replays the answer
 * into an AnswerLog as stream events. playWholeAnswer returns the error message, or an empty
 * string when there is none.
 */
#include "translate/whole_or_stream.hpp"

#include <gtest/gtest.h>

#include "translate/answer_log.hpp"
#include "translate/answer_readers.hpp"

namespace corvane::translate {
namespace {

struct Told {
  bool whole;
  std::string body;      // the whole body kept
  std::string streamed;  // what the stream reader was handed
};

// Feeds the pieces in order and then calls finish, which settles any body that ended before a
// deciding byte.
Told tell(const std::vector<std::string>& pieces) {
  std::string streamed;
  StreamOrWhole s([&](std::string_view b) { streamed.append(b); });
  for (const auto& p : pieces) s.feed(p);
  // The table counts empty and white-space-only bodies as streams, so finish must pass their bytes
  // to the callback.
  s.finish();
  return {s.whole(), s.body(), streamed};
}

TEST(StreamOrWhole, TellsAWholeBodyFromAnEventStreamHoweverTheBytesAreCut) {
  struct Case {
    const char* name;
    std::string body;
    bool whole;
  };
  const Case cases[] = {
      {"a JSON object", R"({"id":"c1","choices":[]})", true},
      {"white space first", "\r\n \t\n{\"id\":\"c1\"}\n", true},
      {"events", "event: message_start\ndata: {\"type\":\"message_start\"}\n\n", false},
      {"data first", "data: {\"id\":\"c1\"}\n\ndata: [DONE]\n\n", false},
      {"a comment first", ": keep-alive\n\ndata: {}\n\n", false},
      {"blank lines first", "\n\ndata: [DONE]\n\n", false},
      {"only white space", "\n \n", false},
      {"an error page", "<html>502 Bad Gateway</html>", false},  // no answer either way: the stream reader says so
      {"nothing", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every cut point is tried, including an empty first or second piece, so the decision cannot
    // depend on where the bytes split.
    for (size_t i = 0; i <= c.body.size(); ++i) {
      const Told t = tell({c.body.substr(0, i), c.body.substr(i)});
      ASSERT_EQ(t.whole, c.whole) << i;
      // Exactly one side holds the input and the other stays empty.
      ASSERT_EQ(c.whole ? t.body : t.streamed, c.body) << i;
      ASSERT_EQ(c.whole ? t.streamed : t.body, "") << i;
    }
  }
}

TEST(StreamOrWhole, AStreamIsPassedOnAsItComes) {
  std::vector<std::string> got;
  StreamOrWhole s([&](std::string_view b) { got.emplace_back(b); });
  s.feed("\n");
  // Once the data line arrives, the held newline goes out at the front of the first piece.
  EXPECT_TRUE(got.empty());  // nothing is known yet
  s.feed("data: 1\n\n");
  s.feed("data: 2\n\n");
  EXPECT_EQ(got, (std::vector<std::string>{"\ndata: 1\n\n", "data: 2\n\n"}));
  // White space without end is no JSON body: it is handed on rather than held.
  std::string streamed;
  StreamOrWhole blank([&](std::string_view b) { streamed.append(b); });
  // White space is held only up to some bound, so a long run of it is passed to the stream reader.
  blank.feed(std::string(5000, ' '));
  EXPECT_EQ(streamed.size(), 5000u);
  EXPECT_FALSE(blank.whole());
}

TEST(PlayWholeAnswer, TellsTheAnswerAsAStreamsEvents) {
  struct Case {
    const char* name;
    Result<Answer> (*read)(std::string_view);
    std::string body, log, error;
  };
  // The end line shows input/output/cache-read counts. The Anthropic input of 10 is 4 input_tokens
  // plus 6 cache_read_input_tokens. Thinking is played before text even though the content lists
  // text first. An error gives an empty begin and carries its message on end; a chat error is
  // written as code: message.
  const Case cases[] = {
      {"Anthropic message", readAnthropicMessage,
       R"({"id":"msg_7","type":"message","model":"claude-x","content":[{"type":"text","text":"Hello"},)"
       R"({"type":"thinking","thinking":"hm","signature":"s"},{"type":"tool_use","id":"toolu_3","name":"lookup",)"
       R"("input":{"q":"x"}},{"type":"tool_use","id":"toolu_4","name":"now","input":{}}],"stop_reason":"tool_use",)"
       R"("usage":{"input_tokens":4,"cache_read_input_tokens":6,"output_tokens":9}})",
       "begin msg_7 claude-x\nthinking:hm\ntext:Hello\ncall#0 toolu_3 lookup\nargs#0:{\"q\":\"x\"}\n"
       "call#1 toolu_4 now\nargs#1:{}\nend tool_calls 10/9/6/0 \n",
       ""},
      {"chat completion", readChatCompletion,
       R"({"id":"c9","model":"gpt-y","choices":[{"index":0,"finish_reason":"length","message":{"role":"assistant",)"
       R"("content":"Hi","reasoning":"why"}}],"usage":{"prompt_tokens":12,"completion_tokens":3}})",
       "begin c9 gpt-y\nthinking:why\ntext:Hi\nend length 12/3/0/0 \n", ""},
      {"Anthropic error", readAnthropicMessage,
       R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
       "begin  \nend  0/0/0/0 Overloaded\n", "Overloaded"},
      {"chat error", readChatCompletion, R"({"error":{"message":"Rate limited","code":"rate_limit_exceeded"}})",
       "begin  \nend  0/0/0/0 rate_limit_exceeded: Rate limited\n", "rate_limit_exceeded: Rate limited"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerLog log;
    EXPECT_EQ(playWholeAnswer(c.body, c.read, log), c.error);
    EXPECT_EQ(log.joined(), c.log);
  }
  AnswerLog log;
  // A truncated body still produces begin and end, and end carries the same parse error that is
  // returned.
  const std::string cut = playWholeAnswer(R"({"id":"c1","choices":[{"ind)", readChatCompletion, log);
  EXPECT_TRUE(cut.starts_with("解析 OpenAI 响应失败: ")) << cut;
  EXPECT_EQ(log.joined(), "begin  \nend  0/0/0/0 " + cut + "\n");
}

}  // namespace
}  // namespace corvane::translate
