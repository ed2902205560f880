#include "translate/answer_readers.hpp"

#include <gtest/gtest.h>

#include "translate/answer_log.hpp"

namespace corvane::translate {
namespace {

std::string ev(const std::string& name, const std::string& data) {
  return "event: " + name + "\ndata: " + data + "\n\n";
}

// An answer as Anthropic streams it: thinking with its signature, text, a tool call whose input comes in pieces,
// usage with cache reads and writes, and the noise a stream may carry.
const std::string kAnthropicStream =
    ev("message_start",
       R"({"type":"message_start","message":{"id":"msg_01","type":"message","role":"assistant",)"
       R"("model":"claude-sonnet-4-5","content":[],"stop_reason":null,"stop_sequence":null,)"
       R"("usage":{"input_tokens":10,"cache_creation_input_tokens":3,"cache_read_input_tokens":5,"output_tokens":1}}})") +
    ev("ping", R"({"type":"ping"})") + ": keep-alive comment\n\n" +
    ev("content_block_start",
       R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":"","signature":""}})") +
    ev("content_block_delta",
       R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"Let me "}})") +
    ev("content_block_delta",
       R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"think."}})") +
    ev("content_block_delta",
       R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"EqQB"}})") +
    ev("content_block_stop", R"({"type":"content_block_stop","index":0})") + "data: not json at all\n\n" +
    ev("content_block_start", R"({"type":"content_block_start","index":1,"content_block":{"type":"text","text":""}})") +
    ev("content_block_delta",
       R"({"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"Checking 天气"}})") +
    ev("content_block_stop", R"({"type":"content_block_stop","index":1})") +
    ev("content_block_start",
       R"({"type":"content_block_start","index":2,"content_block":{"type":"tool_use","id":"toolu_9",)"
       R"("name":"get_weather","input":{}}})") +
    ev("content_block_delta",
       R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":""}})") +
    ev("content_block_delta",
       R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"{\"city\": \"Par"}})") +
    ev("content_block_delta",
       R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"is\"}"}})") +
    ev("content_block_stop", R"({"type":"content_block_stop","index":2})") +
    ev("message_delta",
       R"({"type":"message_delta","delta":{"stop_reason":"tool_use","stop_sequence":null},"usage":{"output_tokens":42}})") +
    ev("message_stop", R"({"type":"message_stop"})");

const char* const kAnthropicLog =
    "begin msg_01 claude-sonnet-4-5\n"
    "thinking:Let me think.\n"
    "text:Checking 天气\n"
    "call#0 toolu_9 get_weather\n"
    "args#0:{\"city\": \"Paris\"}\n"
    "end tool_calls 18/42/5/3 \n";

std::string readStream(std::unique_ptr<StreamReader> (*make)(AnswerSink&), const std::vector<std::string>& pieces) {
  AnswerLog log;
  auto r = make(log);
  for (const auto& p : pieces) r->feed(p);
  r->finish();
  r->finish();  // the end comes once
  return log.joined();
}

TEST(AnthropicEventReader, ReadsAWholeAnswerHoweverTheBytesAreCut) {
  EXPECT_EQ(readStream(anthropicEventReader, {kAnthropicStream}), kAnthropicLog);
  for (size_t i = 1; i < kAnthropicStream.size(); i += 7) {
    ASSERT_EQ(readStream(anthropicEventReader, {kAnthropicStream.substr(0, i), kAnthropicStream.substr(i)}),
              kAnthropicLog)
        << i;
  }
  std::string crlf;
  for (char c : kAnthropicStream) c == '\n' ? crlf += "\r\n" : crlf += c;
  EXPECT_EQ(readStream(anthropicEventReader, {crlf}), kAnthropicLog);
}

TEST(AnthropicEventReader, ErrorsAndCutStreamsEndTheAnswerWithAnError) {
  const std::string start = ev("message_start", R"({"type":"message_start","message":{"id":"msg_2","model":"m",)"
                                                R"("usage":{"input_tokens":7,"output_tokens":1}}})");
  const std::string tool_start =
      ev("content_block_start", R"({"type":"content_block_start","index":0,"content_block":)"
                                R"({"type":"tool_use","id":"toolu_1","name":"f","input":{}}})");
  const std::string tool_piece = ev("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":)"
                                                           R"({"type":"input_json_delta","partial_json":"{\"a\":"}})");
  const std::string error =
      ev("error", R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})");
  struct Case {
    std::string name, stream, want;
  };
  const Case cases[] = {
      {"error event", start + error + ev("message_stop", R"({"type":"message_stop"})"),
       "begin msg_2 m\nend  7/1/0/0 Overloaded\n"},
      {"cut mid tool call", start + tool_start + tool_piece,
       "begin msg_2 m\ncall#0 toolu_1 f\nargs#0:{\"a\":\nend  7/1/0/0 上游流在回答结束前中断\n"},
      {"nothing at all", "", "begin  \nend  0/0/0/0 上游流在回答结束前中断\n"},
      {"a whole JSON answer instead of events", R"({"type":"message","content":[]})",
       "begin  \nend  0/0/0/0 上游流在回答结束前中断\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readStream(anthropicEventReader, {c.stream}), c.want) << c.name;
  }
}

// Several compatible providers close the stream right after message_delta: its stop reason ends the answer.
TEST(AnthropicEventReader, HowTheStreamEnds) {
  const std::string text =
      ev("message_start",
         R"({"type":"message_start","message":{"id":"msg_3","model":"m","usage":{"input_tokens":5}}})") +
      ev("content_block_start",
         R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})") +
      ev("content_block_delta",
         R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"hi"}})");
  const std::string stop = ev("content_block_stop", R"({"type":"content_block_stop","index":0})");
  const std::string delta = ev("message_delta", R"({"type":"message_delta","delta":{"stop_reason":"max_tokens"},)"
                                                R"("usage":{"output_tokens":3}})");
  const std::string done = ev("message_stop", R"({"type":"message_stop"})");
  struct Case {
    std::string name, stream, end;
  };
  const Case cases[] = {
      {"every closing event", text + stop + delta + done, "end length 5/3/0/0 \n"},
      {"no message_stop", text + stop + delta, "end length 5/3/0/0 \n"},
      {"no content_block_stop either", text + delta, "end length 5/3/0/0 \n"},
      {"message_stop without a stop reason", text + stop + done, "end  5/0/0/0 \n"},
      {"cut before message_delta", text + stop, "end  5/0/0/0 上游流在回答结束前中断\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readStream(anthropicEventReader, {c.stream}), "begin msg_3 m\ntext:hi\n" + c.end) << c.name;
  }
}

TEST(ReadAnthropicMessage, ContentUsageAndStopReasons) {
  auto a = readAnthropicMessage(
      R"({"id":"msg_7","type":"message","role":"assistant","model":"claude-x","content":[)"
      R"({"type":"thinking","thinking":"hmm","signature":"s"},{"type":"text","text":"Hello "},)"
      R"({"type":"text","text":"there"},{"type":"tool_use","id":"toolu_3","name":"lookup","input":{"q":"x"}}],)"
      R"("stop_reason":"tool_use","usage":{"input_tokens":4,"cache_read_input_tokens":6,"output_tokens":9}})");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->id, "msg_7");
  EXPECT_EQ(a->model, "claude-x");
  EXPECT_EQ(a->text, "Hello there");
  EXPECT_EQ(a->thinking, "hmm");
  ASSERT_EQ(a->tools.size(), 1u);
  EXPECT_EQ(a->tools[0].id, "toolu_3");
  EXPECT_EQ(a->tools[0].name, "lookup");
  EXPECT_EQ(a->tools[0].arguments, R"({"q":"x"})");
  EXPECT_EQ(a->finish, "tool_calls");
  EXPECT_EQ(a->usage.Prompt, 10);  // cache reads count as prompt
  EXPECT_EQ(a->usage.CacheRead, 6);
  EXPECT_EQ(a->usage.Completion, 9);

  struct Case {
    std::string stop, finish;
  };
  const Case cases[] = {{R"("end_turn")", "stop"},
                        {R"("stop_sequence")", "stop"},
                        {R"("pause_turn")", "stop"},
                        {R"("max_tokens")", "length"},
                        {R"("tool_use")", "tool_calls"},
                        {R"("refusal")", "content_filter"},
                        {"null", ""},
                        {R"("model_context_window_exceeded")", "length"}};
  for (const auto& c : cases) {
    auto m = readAnthropicMessage(R"({"content":[],"stop_reason":)" + c.stop + "}");
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m->finish, c.finish) << c.stop;
    // The stream tells the same reason in its message_delta.
    const std::string stream =
        ev("message_delta", R"({"type":"message_delta","delta":{"stop_reason":)" + c.stop + "}}") +
        ev("message_stop", R"({"type":"message_stop"})");
    EXPECT_EQ(readStream(anthropicEventReader, {stream}), "begin  \nend " + c.finish + " 0/0/0/0 \n") << c.stop;
  }

  for (const char* bad : {"", "not json", "[1,2]"}) {
    auto r = readAnthropicMessage(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_TRUE(r.error().message.starts_with("解析 Anthropic 响应失败: ")) << r.error().message;
  }
}

std::string chunk(const std::string& choice_or_rest) {
  return R"(data: {"id":"chatcmpl-1","object":"chat.completion.chunk","model":"gpt-x",)" + choice_or_rest + "}\n\n";
}
std::string delta(const std::string& d, const std::string& finish = "null") {
  return chunk(R"("choices":[{"index":0,"delta":)" + d + R"(,"finish_reason":)" + finish + "}]");
}

TEST(ChatChunkReader, ReadsTextReasoningAndToolCallsByIndex) {
  const std::string stream =
      delta(R"({"role":"assistant","content":""})") + delta(R"({"reasoning_content":"pon"})") +
      delta(R"({"reasoning":"der"})") + delta(R"({"content":"Sure"})") +
      delta(R"({"tool_calls":[{"index":3,"id":"call_a","type":"function","function":{"name":"f","arguments":""}}]})") +
      delta(R"({"tool_calls":[{"index":3,"function":{"arguments":"{\"x\":"}}]})") +
      delta(
          R"({"tool_calls":[{"index":4,"id":"call_b","type":"function","function":{"name":"g","arguments":"{}"}}]})") +
      delta(R"({"tool_calls":[{"index":3,"function":{"arguments":"1}"}}]})") + delta("{}", R"("tool_calls")") +
      chunk(R"("choices":[],"usage":{"prompt_tokens":20,"completion_tokens":5,"total_tokens":25,)"
            R"("prompt_tokens_details":{"cached_tokens":8}})") +
      "data: [DONE]\n\n";
  EXPECT_EQ(readStream(chatChunkReader, {stream}),
            "begin chatcmpl-1 gpt-x\n"
            "thinking:ponder\n"
            "text:Sure\n"
            "call#0 call_a f\n"
            "args#0:{\"x\":\n"
            "call#1 call_b g\n"
            "args#1:{}\n"
            "args#0:1}\n"
            "end tool_calls 20/5/8/0 \n");
}

TEST(ChatChunkReader, HowTheStreamEnds) {
  const std::string text = delta(R"({"role":"assistant","content":"hi"})");
  struct Case {
    std::string name, stream, end;
  };
  const Case cases[] = {
      {"finish and [DONE]", text + delta("{}", R"("stop")") + "data: [DONE]\n\n", "end stop 0/0/0/0 \n"},
      {"[DONE] without a finish reason", text + "data: [DONE]\n\n", "end  0/0/0/0 \n"},
      {"finish reason without [DONE]", text + delta("{}", R"("length")"), "end length 0/0/0/0 \n"},
      {"neither", text, "end  0/0/0/0 上游流在回答结束前中断\n"},
      {"error chunk",
       text + R"(data: {"error":{"message":"Rate limited","code":"rate_limit_exceeded"}})"
              "\n\n",
       "end  0/0/0/0 rate_limit_exceeded: Rate limited\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readStream(chatChunkReader, {c.stream}), "begin chatcmpl-1 gpt-x\ntext:hi\n" + c.end) << c.name;
  }
}

TEST(ReadChatCompletion, MessageToolCallsAndUsage) {
  auto a = readChatCompletion(
      R"({"id":"chatcmpl-9","model":"gpt-y","choices":[{"index":0,"finish_reason":"function_call","message":)"
      R"({"role":"assistant","content":"ok","reasoning_content":"why","tool_calls":[{"id":"call_1","type":"function",)"
      R"("function":{"name":"f","arguments":"{\"a\":1}"}}]}}],)"
      R"("usage":{"prompt_tokens":12,"completion_tokens":3,"prompt_tokens_details":{"cached_tokens":2}}})");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->id, "chatcmpl-9");
  EXPECT_EQ(a->model, "gpt-y");
  EXPECT_EQ(a->text, "ok");
  EXPECT_EQ(a->thinking, "why");
  ASSERT_EQ(a->tools.size(), 1u);
  EXPECT_EQ(a->tools[0].id, "call_1");
  EXPECT_EQ(a->tools[0].arguments, R"({"a":1})");
  EXPECT_EQ(a->finish, "tool_calls");
  EXPECT_EQ(a->usage.Prompt, 12);
  EXPECT_EQ(a->usage.CacheRead, 2);
  EXPECT_EQ(a->usage.Completion, 3);
  auto bad = readChatCompletion("<html>502</html>");
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().message.starts_with("解析 OpenAI 响应失败: ")) << bad.error().message;
}

}  // namespace
}  // namespace corvane::translate
