/*
 * Tests the Gemini translation in both directions. The event reader turns an alt=sse stream into
 * AnswerSink calls, which an AnswerLog records. readGeminiResponse parses a whole body, given as
 * one object or as the array a stream without SSE comes in. geminiEventWriter and
 * geminiResponseJSON render an Answer back in Gemini's form, and the error builders map a
 * channel's failure into Gemini's error object. The round trips feed each writer's output to a
 * reader, so an Answer must come back unchanged by either path.
 */
#include "translate/gemini_answers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "core/json.hpp"
#include "translate/answer_log.hpp"

namespace corvane::translate {
namespace {

using json::value;

// Frames one SSE event with CRLF line ends; the reader must also accept the same stream with every
// '\r' removed.
std::string ev(const std::string& data) {
  return "data: " + data + "\r\n\r\n";
}

// Ids the reader makes for calls Gemini named by their function only, shown as "call_*" once they have the form.
const std::regex kMadeID("call_[0-9a-f]{24}");

// finish is called twice, so a second call must add no second end line. Ids the reader makes up
// are not fixed by the input, so they are masked to "call_*" before logs are compared.
std::string readStream(const std::vector<std::string>& pieces) {
  AnswerLog log;
  auto r = geminiEventReader(log);
  for (const auto& p : pieces) r->feed(p);
  r->finish();
  r->finish();  // the end comes once
  return std::regex_replace(log.joined(), kMadeID, "call_*");
}

// An answer as Gemini streams it: thinking (with a signature part of no text), text, then two parallel calls in one
// event, one without an id; the usage comes in every event and grows, with cached and thoughts tokens.
const std::string kStream =
    ev(R"({"candidates":[{"content":{"parts":[{"text":"**Planning**\nI should ","thought":true}],"role":"model"},)"
       R"("index":0}],"usageMetadata":{"promptTokenCount":120,"totalTokenCount":120,)"
       R"("cachedContentTokenCount":100},"modelVersion":"gemini-2.5-pro","responseId":"resp-7"})") +
    ev(R"({"candidates":[{"content":{"parts":[{"text":"check both.","thought":true},)"
       R"({"thoughtSignature":"CiQBcsjafQ=="}],"role":"model"},"index":0}],)"
       R"("usageMetadata":{"promptTokenCount":120,"totalTokenCount":150,"thoughtsTokenCount":30},)"
       R"("modelVersion":"gemini-2.5-pro","responseId":"resp-7"})") +
    ": a comment line\r\n\r\n" + ev("not json") +
    ev(R"({"candidates":[{"content":{"parts":[{"text":"Let me check "},{"text":"天气.","thoughtSignature":"Zm9v"}],)"
       R"("role":"model"},"index":0}],"modelVersion":"gemini-2.5-pro","responseId":"resp-7"})") +
    ev(R"({"candidates":[{"content":{"parts":[)"
       R"({"functionCall":{"name":"get_weather","args":{"city":"Paris"}}},)"
       R"({"functionCall":{"id":"fc-2","name":"get_time","args":{"tz":"Asia/Tokyo","h24":true}}}],)"
       R"("role":"model"},"finishReason":"STOP","index":0}],)"
       R"("usageMetadata":{"promptTokenCount":120,"candidatesTokenCount":28,"totalTokenCount":178,)"
       R"("cachedContentTokenCount":100,"thoughtsTokenCount":30,)"
       R"("promptTokensDetails":[{"modality":"TEXT","tokenCount":120}]},)"
       R"("modelVersion":"gemini-2.5-pro","responseId":"resp-7"})");

// The end line takes its counts from the last usage event: prompt 120, completion 28 candidates
// plus 30 thoughts tokens = 58, cached 100. STOP becomes tool_calls because calls were made. The
// comment line, the "not json" event and the part that holds only a signature add no line, and the
// signature on "天气." does not drop its text.
const char* const kStreamLog =
    "begin resp-7 gemini-2.5-pro\n"
    "thinking:**Planning**\nI should check both.\n"
    "text:Let me check 天气.\n"
    "call#0 call_* get_weather\n"
    "args#0:{\"city\":\"Paris\"}\n"
    "call#1 fc-2 get_time\n"
    "args#1:{\"tz\":\"Asia/Tokyo\",\"h24\":true}\n"
    "end tool_calls 120/58/100/0 \n";

// ASSERT inside the loop stops at the first split point that fails and prints it, instead of
// reporting every later cut as well.
TEST(GeminiEventReader, ReadsAWholeAnswerHoweverTheBytesAreCut) {
  EXPECT_EQ(readStream({kStream}), kStreamLog);
  for (size_t i = 1; i < kStream.size(); ++i) {
    ASSERT_EQ(readStream({kStream.substr(0, i), kStream.substr(i)}), kStreamLog) << i;
  }
  std::vector<std::string> bytes;
  for (char c : kStream) bytes.emplace_back(1, c);
  EXPECT_EQ(readStream(bytes), kStreamLog);
  std::string lf = kStream;
  lf.erase(std::remove(lf.begin(), lf.end(), '\r'), lf.end());
  EXPECT_EQ(readStream({lf}), kStreamLog);
}

TEST(GeminiEventReader, CallsWithoutAnIdEachGetTheirOwn) {
  const std::string call = R"({"functionCall":{"name":"f","args":{}}})";
  AnswerLog log;
  auto r = geminiEventReader(log);
  r->feed(ev(R"({"candidates":[{"content":{"parts":[)" + call + "," + call + R"(]},"finishReason":"STOP"}]})"));
  r->finish();
  ASSERT_EQ(log.lines.size(), 6u);
  std::smatch first, second;
  ASSERT_TRUE(std::regex_search(log.lines[1], first, kMadeID)) << log.lines[1];
  ASSERT_TRUE(std::regex_search(log.lines[3], second, kMadeID)) << log.lines[3];
  EXPECT_NE(first.str(), second.str());
  EXPECT_EQ(log.lines[2], "args#0:{}");
}

// There is no closing event: the answer ended well once a candidate named its finish reason.
TEST(GeminiEventReader, HowTheStreamEnds) {
  // The opening event every case shares: one text part, prompt usage only, and the id and model
  // the begin line shows.
  const std::string text = ev(R"({"candidates":[{"content":{"parts":[{"text":"hi"}],"role":"model"},"index":0}],)"
                              R"("usageMetadata":{"promptTokenCount":5,"totalTokenCount":5},)"
                              R"("modelVersion":"gemini-2.5-flash","responseId":"r1"})");
  // An event with an empty text part and the given finish reason; `usage` is spliced in as a
  // further top-level member.
  auto finish = [](const std::string& reason, const std::string& usage = "") {
    return ev(R"({"candidates":[{"content":{"parts":[{"text":""}],"role":"model"},"finishReason":")" + reason +
              R"(","index":0}])" + usage + "}");
  };
  // Has no totalTokenCount; the counts taken are prompt 5 and completion 3.
  const std::string usage = R"(,"usageMetadata":{"promptTokenCount":5,"candidatesTokenCount":3})";
  struct Case {
    std::string name, stream, end;
  };
  // The end line is the finish word, the counts, then the error text. A finish reason that never
  // arrives leaves the finish empty and gives the early-end message. A usage event after the
  // finish reason still updates the counts (9), and an error event wins even when a STOP follows
  // it; without a message, its status word is the text.
  const Case cases[] = {
      {"finish reason with the usage", text + finish("STOP", usage), "end stop 5/3/0/0 \n"},
      {"usage after the finish reason",
       text + finish("MAX_TOKENS") +
           ev(R"({"usageMetadata":)"
              R"({"promptTokenCount":5,)"
              R"("candidatesTokenCount":9}})"),
       "end length 5/9/0/0 \n"},
      {"blocked on the way", text + finish("SAFETY", usage), "end content_filter 5/3/0/0 \n"},
      {"cut before the finish reason", text, "end  5/0/0/0 上游流在回答结束前中断\n"},
      {"cut inside the last event", text + finish("STOP").substr(0, 40), "end  5/0/0/0 上游流在回答结束前中断\n"},
      {"error event",
       text + ev(R"({"error":{"code":503,"message":"The model is overloaded.","status":"UNAVAILABLE"}})") +
           finish("STOP"),
       "end  5/0/0/0 The model is overloaded.\n"},
      {"error event without a message", text + ev(R"({"error":{"code":500,"status":"INTERNAL"}})"),
       "end  5/0/0/0 INTERNAL\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readStream({c.stream}), "begin r1 gemini-2.5-flash\ntext:hi\n" + c.end) << c.name;
  }

  // With no text event the log has no text line. The blocked prompt has no responseId, so the id
  // is empty, and its blockReason alone gives content_filter. A JSON body not framed as "data:"
  // events counts as no events at all, the same as an empty stream.
  const Case bare[] = {
      {"a blocked prompt",
       ev(R"({"promptFeedback":{"blockReason":"PROHIBITED_CONTENT"},)"
          R"("usageMetadata":{"promptTokenCount":8,"totalTokenCount":8},"modelVersion":"gemini-2.5-pro"})"),
       "begin  gemini-2.5-pro\nend content_filter 8/0/0/0 \n"},
      {"nothing at all", "", "begin  \nend  0/0/0/0 上游流在回答结束前中断\n"},
      {"a whole JSON answer instead of events", R"({"candidates":[{"finishReason":"STOP"}]})",
       "begin  \nend  0/0/0/0 上游流在回答结束前中断\n"},
  };
  for (const auto& c : bare) EXPECT_EQ(readStream({c.stream}), c.end) << c.name;
}

// Only the first candidate counts, so "another candidate" is dropped. thought:false is ordinary
// text and a thoughtSignature does not change its part. A call without args gets "{}" and a made
// id. Calls turn STOP into tool_calls.
TEST(ReadGeminiResponse, PartsUsageAndIds) {
  auto a = readGeminiResponse(
      R"({"candidates":[{"content":{"parts":[{"text":"Weighing it","thought":true},)"
      R"({"text":"Hello ","thoughtSignature":"c2ln"},{"text":"there","thought":false},)"
      R"({"functionCall":{"id":"fc-1","name":"lookup","args":{"q":"x","n":2}}},)"
      R"({"functionCall":{"name":"now"}}],"role":"model"},"finishReason":"STOP","index":0,)"
      R"("safetyRatings":[{"category":"HARM_CATEGORY_HARASSMENT","probability":"NEGLIGIBLE"}]},)"
      R"({"content":{"parts":[{"text":"another candidate"}],"role":"model"},"finishReason":"STOP","index":1}],)"
      R"("usageMetadata":{"promptTokenCount":40,"candidatesTokenCount":12,"totalTokenCount":62,)"
      R"("cachedContentTokenCount":32,"thoughtsTokenCount":10},)"
      R"("modelVersion":"gemini-2.5-pro-preview","responseId":"mJ1kaPm7"})");
  ASSERT_TRUE(a.ok()) << a.error().message;
  EXPECT_EQ(a->id, "mJ1kaPm7");
  EXPECT_EQ(a->model, "gemini-2.5-pro-preview");
  EXPECT_EQ(a->thinking, "Weighing it");
  EXPECT_EQ(a->text, "Hello there");
  ASSERT_EQ(a->tools.size(), 2u);
  EXPECT_EQ(a->tools[0].id, "fc-1");
  EXPECT_EQ(a->tools[0].name, "lookup");
  EXPECT_EQ(a->tools[0].arguments, R"({"q":"x","n":2})");
  EXPECT_TRUE(std::regex_match(a->tools[1].id, kMadeID)) << a->tools[1].id;
  EXPECT_EQ(a->tools[1].arguments, "{}");
  EXPECT_EQ(a->finish, "tool_calls");
  EXPECT_EQ(a->usage.Prompt, 40);  // the cached tokens are part of it
  EXPECT_EQ(a->usage.CacheRead, 32);
  // 12 candidates + 10 thoughts tokens = 22, which with the prompt's 40 matches the total of 62.
  EXPECT_EQ(a->usage.Completion, 22);  // thinking is billed as output
}

// The whole and the streamed paths must map each reason alike. content_filter covers the blocking
// reasons, and any reason not listed, including an unknown one, falls back to stop.
TEST(ReadGeminiResponse, FinishReasonsWholeAndStreamed) {
  struct Case {
    std::string reason, finish;
  };
  const Case cases[] = {
      {"STOP", "stop"},
      {"MAX_TOKENS", "length"},
      {"SAFETY", "content_filter"},
      {"RECITATION", "content_filter"},
      {"BLOCKLIST", "content_filter"},
      {"PROHIBITED_CONTENT", "content_filter"},
      {"SPII", "content_filter"},
      {"IMAGE_SAFETY", "content_filter"},
      {"LANGUAGE", "content_filter"},
      {"MALFORMED_FUNCTION_CALL", "stop"},  // the call was not made
      {"OTHER", "stop"},
      {"SOME_REASON_OF_LATER", "stop"},
  };
  for (const auto& c : cases) {
    const std::string body =
        R"({"candidates":[{"content":{"parts":[{"text":"x"}]},"finishReason":")" + c.reason + R"("}]})";
    auto a = readGeminiResponse(body);
    ASSERT_TRUE(a.ok()) << c.reason;
    EXPECT_EQ(a->finish, c.finish) << c.reason;
    // The body names no id or model, so the begin line carries two empty fields.
    EXPECT_EQ(readStream({ev(body)}), "begin  \ntext:x\nend " + c.finish + " 0/0/0/0 \n") << c.reason;
  }

  // A prompt blocked before any candidate: promptFeedback.blockReason alone sets content_filter,
  // and the prompt tokens are still read.
  auto blocked = readGeminiResponse(
      R"({"promptFeedback":{"blockReason":"SAFETY","safetyRatings":[]},"usageMetadata":{"promptTokenCount":9}})");
  ASSERT_TRUE(blocked.ok());
  EXPECT_EQ(blocked->finish, "content_filter");
  EXPECT_EQ(blocked->text, "");
  EXPECT_EQ(blocked->usage.Prompt, 9);

  auto none = readGeminiResponse(R"({"candidates":[{"content":{"parts":[{"text":"x"}]}}]})");
  ASSERT_TRUE(none.ok());  // a whole answer without a reason is all there is
  EXPECT_EQ(none->finish, "");
  EXPECT_EQ(none->text, "x");
}

// The elements are joined by "\r\n," and closed by "\r\n]". The text is joined across elements,
// the responseId comes from the first element, and the finish and usage come from the last.
TEST(ReadGeminiResponse, TheArrayAStreamWithoutSseComesAs) {
  auto a = readGeminiResponse(
      "[{\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"Hel\"}],\"role\":\"model\"},\"index\":0}],"
      "\"modelVersion\":\"gemini-2.5-flash\",\"responseId\":\"r9\"}\r\n"
      ",{\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"lo\"}],\"role\":\"model\"},\"finishReason\":"
      "\"MAX_TOKENS\",\"index\":0}],\"usageMetadata\":{\"promptTokenCount\":3,\"candidatesTokenCount\":2}}\r\n]");
  ASSERT_TRUE(a.ok()) << a.error().message;
  EXPECT_EQ(a->id, "r9");
  EXPECT_EQ(a->text, "Hello");
  EXPECT_EQ(a->finish, "length");
  EXPECT_EQ(a->usage.Completion, 2);
}

// An error object, bare or as the first element of an array, yields its own message. A body that
// is not JSON fails with the parse prefix followed by the parser's words, which is why only the
// start of the message is compared. JSON that parses but is no object or array of objects gets the
// fixed suffix.
TEST(ReadGeminiResponse, ErrorsAndBodiesThatAreNoAnswer) {
  struct Case {
    std::string body, message;
  };
  const Case cases[] = {
      {R"({"error":{"code":429,"message":"Resource has been exhausted (e.g. check quota).",)"
       R"("status":"RESOURCE_EXHAUSTED"}})",
       "Resource has been exhausted (e.g. check quota)."},
      {R"([{"error":{"code":400,"message":"API key not valid.","status":"INVALID_ARGUMENT"}}])", "API key not valid."},
      {"", "解析 Gemini 响应失败: "},
      {"<html>502</html>", "解析 Gemini 响应失败: "},
      {"[1,2]", "解析 Gemini 响应失败: 响应不是 JSON 对象"},
      {R"("text")", "解析 Gemini 响应失败: 响应不是 JSON 对象"},
  };
  for (const auto& c : cases) {
    auto r = readGeminiResponse(c.body);
    ASSERT_FALSE(r.ok()) << c.body;
    EXPECT_TRUE(r.error().message.starts_with(c.message)) << c.body << ": " << r.error().message;
  }
}

// The events an Answer makes, as a reader of a channel tells them: deltas in pieces, and the pieces of parallel
// calls interleaved, as chat channels send them.
void play(AnswerSink& s, const Answer& a) {
  // Deltas are cut at half their length. All calls are announced before any arguments, and then
  // the first halves of every call's arguments come before any second half, so a writer must keep
  // each call's arguments apart by index. end carries no error.
  s.begin(a.id, a.model);
  const size_t half_thinking = a.thinking.size() / 2, half_text = a.text.size() / 2;
  if (!a.thinking.empty()) {
    s.thinking(a.thinking.substr(0, half_thinking));
    s.thinking(a.thinking.substr(half_thinking));
  }
  if (!a.text.empty()) {
    s.text(a.text.substr(0, half_text));
    s.text(a.text.substr(half_text));
  }
  for (size_t i = 0; i < a.tools.size(); ++i) s.toolCall(static_cast<int64_t>(i), a.tools[i].id, a.tools[i].name);
  for (size_t i = 0; i < a.tools.size(); ++i) {
    const std::string& args = a.tools[i].arguments;
    s.toolArgs(static_cast<int64_t>(i), args.substr(0, args.size() / 2));
  }
  for (size_t i = 0; i < a.tools.size(); ++i) {
    const std::string& args = a.tools[i].arguments;
    s.toolArgs(static_cast<int64_t>(i), args.substr(args.size() / 2));
  }
  s.end({.finish = a.finish, .usage = a.usage});
}

// Rebuilds an Answer from sink calls. The index given to toolCall is ignored, since calls are
// appended in the order announced, and toolArgs uses at(), so arguments for an index that was
// never announced throw instead of growing the list.
class Collect final : public AnswerSink {
 public:
  void begin(std::string_view id, std::string_view model) override {
    answer.id = id;
    answer.model = model;
  }
  void text(std::string_view d) override { answer.text += d; }
  void thinking(std::string_view d) override { answer.thinking += d; }
  void toolCall(int64_t, std::string_view id, std::string_view name) override {
    answer.tools.push_back({std::string(id), std::string(name), ""});
  }
  void toolArgs(int64_t i, std::string_view d) override { answer.tools.at(i).arguments += d; }
  void end(const AnswerEnd& e) override {
    answer.finish = e.finish;
    answer.usage = e.usage;
    error = e.error;
  }
  Answer answer;
  std::string error;
};

// Answers are compared as one string. Only Prompt, Completion and CacheRead are shown, so
// CacheWrite takes no part in any comparison that uses this.
std::string show(const Answer& a) {
  std::string s = "id=" + a.id + " model=" + a.model + " text=" + a.text + " thinking=" + a.thinking;
  for (const auto& t : a.tools) s += " call(" + t.id + " " + t.name + " " + t.arguments + ")";
  return s + " finish=" + a.finish + " usage=" + std::to_string(a.usage.Prompt) + "/" +
         std::to_string(a.usage.Completion) + "/" + std::to_string(a.usage.CacheRead);
}

// Each Answer names its id and model, so the writers' "asked" model never shows. Ids from other
// formats (call_a, toolu_b) must be kept as given, r3 has no parts of its own, and r4 has calls
// but no text.
const Answer kRoundTrips[] = {
    {.id = "resp-1",
     .model = "gemini-2.5-pro",
     .text = "It is 18°C in Paris; checking Tokyo.",
     .thinking = "**Weather**\nTwo cities, two calls.",
     .tools = {{.id = "call_a", .name = "get_weather", .arguments = R"({"city":"Paris","days":[1,2]})"},
               {.id = "toolu_b", .name = "get_time", .arguments = R"({"tz":"Asia/Tokyo"})"}},
     .finish = "tool_calls",
     .usage = {.Prompt = 1200, .Completion = 85, .CacheRead = 1024}},
    {.id = "r2", .model = "gpt-4o", .text = "cut sh", .finish = "length", .usage = {.Prompt = 7, .Completion = 2}},
    {.id = "r3", .model = "claude-x", .finish = "content_filter"},
    {.id = "r4", .model = "m", .tools = {{.id = "c1", .name = "now", .arguments = "{}"}}, .finish = "tool_calls"},
    {.id = "r5", .model = "m", .text = "plain", .finish = "stop", .usage = {.Prompt = 1, .Completion = 1}},
};

TEST(GeminiWriters, RoundTripThroughTheReader) {
  for (const Answer& a : kRoundTrips) {
    // Whole path: the JSON writer's output goes straight into the whole-body reader.
    auto whole = readGeminiResponse(geminiResponseJSON(a, {.model = "asked"}));
    ASSERT_TRUE(whole.ok()) << show(a);
    EXPECT_EQ(show(*whole), show(a));

    std::string sse, array;
    // The same Answer is played into an SSE writer and an array writer. The SSE output goes to the
    // event reader and the array output to readGeminiResponse, and all three results must match
    // the original.
    auto sse_writer = geminiEventWriter([&](std::string_view e) { sse += e; }, {.model = "asked"}, GeminiStream::Sse);
    auto array_writer =
        geminiEventWriter([&](std::string_view e) { array += e; }, {.model = "asked"}, GeminiStream::Array);
    play(*sse_writer, a);
    play(*array_writer, a);
    Collect streamed;
    auto reader = geminiEventReader(streamed);
    reader->feed(sse);
    reader->finish();
    EXPECT_EQ(show(streamed.answer), show(a)) << sse;
    // A complete answer must reach the reader with no error attached.
    EXPECT_EQ(streamed.error, "");
    auto from_array = readGeminiResponse(array);
    ASSERT_TRUE(from_array.ok()) << array;
    EXPECT_EQ(show(*from_array), show(a)) << array;
  }
}

// `raw` keeps the emitted text so a failed expectation can print it next to the parsed data.
struct Event {
  std::string raw;
  value data;
};

// The events of an alt=sse stream, each one as emitted.
std::vector<Event> parse(const std::vector<std::string>& emitted) {
  std::vector<Event> out;
  for (const auto& e : emitted) {
    EXPECT_TRUE(e.starts_with("data: ") && e.ends_with("\r\n\r\n")) << e;
    // Skips the six characters of "data: "; the CRLF pair left at the end is trailing whitespace
    // to the JSON parser.
    auto doc = json::parse(std::string_view(e).substr(6));
    EXPECT_TRUE(doc.ok()) << e;
    // A failed parse still pushes a null value, so the indices of the later events stay in step
    // with what was emitted.
    out.push_back({e, doc.ok() ? std::move(*doc) : value()});
  }
  return out;
}

// Every event the @google/genai chat keeps in its history has a candidate whose content has a role and parts, none
// of them empty.
void expectWhole(const value& event) {
  // Only the first candidate is checked, because every writer here emits exactly one.
  const auto& content = event.at("candidates").at(0).at("content");
  EXPECT_EQ(content.at("role"), "model") << json::serialize(event);
  ASSERT_FALSE(content.at("parts").as_array().empty()) << json::serialize(event);
  for (const auto& p : content.at("parts").as_array()) EXPECT_FALSE(p.as_object().empty()) << json::serialize(event);
}

TEST(GeminiEventWriter, EventsAsGeminiSendsThem) {
  std::vector<std::string> emitted;
  auto w = geminiEventWriter([&](std::string_view e) { emitted.emplace_back(e); }, {.model = "gemini-2.5-pro"},
                             GeminiStream::Sse);
  // Empty id and model make the writer invent a responseId and use the option's model. The same id
  // is shared by every event of the answer.
  w->begin("", "");
  w->thinking("Let me see.");
  w->text("Hi");
  w->toolCall(0, "", "get_weather");
  w->toolArgs(0, R"({"city":)");
  w->toolCall(1, "toolu_2", "now");
  w->toolArgs(0, R"("Paris"})");
  // get_weather's arguments came in two deltas around the announcement of call 1. Both calls are
  // held until other content arrives, then sent together in one event with their arguments parsed
  // to objects; a call given no arguments gets {}.
  w->text(" again");  // the calls are done: they go out before it
  w->toolCall(2, "c3", "later");
  // tool_calls is written as STOP. The total is 18 + 42 = 60, CacheRead becomes
  // cachedContentTokenCount, and CacheWrite has no field in Gemini's usage.
  w->end({.finish = "tool_calls", .usage = {.Prompt = 18, .Completion = 42, .CacheRead = 5, .CacheWrite = 3}});
  const auto evs = parse(emitted);
  // Events are thinking, "Hi", both calls, " again", and then c3 together with the finish and
  // usage; only the last carries finishReason or usageMetadata.
  ASSERT_EQ(evs.size(), 5u);
  for (const auto& e : evs) {
    expectWhole(e.data);
    EXPECT_EQ(e.data.at("modelVersion"), "gemini-2.5-pro");  // the channel named none
    EXPECT_EQ(e.data.at("responseId"), evs[0].data.at("responseId"));
  }
  EXPECT_FALSE(evs[0].data.at("responseId").as_string().empty());
  auto parts = [&](size_t i) -> const value& { return evs[i].data.at("candidates").at(0).at("content").at("parts"); };
  EXPECT_EQ(parts(0), (json::array{json::object{{"text", "Let me see."}, {"thought", true}}}));
  EXPECT_EQ(parts(1), (json::array{json::object{{"text", "Hi"}}}));
  ASSERT_EQ(parts(2).as_array().size(), 2u);
  const auto& weather = parts(2).at(0).at("functionCall");
  EXPECT_TRUE(std::regex_match(std::string(weather.at("id").as_string()), kMadeID)) << weather;
  EXPECT_EQ(weather.at("name"), "get_weather");
  EXPECT_EQ(weather.at("args"), (json::object{{"city", "Paris"}}));
  EXPECT_EQ(parts(2).at(1).at("functionCall"),
            (json::object{{"id", "toolu_2"}, {"name", "now"}, {"args", json::object{}}}));
  EXPECT_EQ(parts(3), (json::array{json::object{{"text", " again"}}}));
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_FALSE(evs[i].data.at("candidates").at(0).as_object().contains("finishReason")) << i;
    EXPECT_FALSE(evs[i].data.as_object().contains("usageMetadata")) << i;
  }
  const auto& last = evs[4].data;
  EXPECT_EQ(last.at("candidates").at(0).at("finishReason"), "STOP");
  EXPECT_EQ(parts(4).at(0).at("functionCall").at("id"), "c3");
  EXPECT_EQ(last.at("usageMetadata"), (json::object{{"promptTokenCount", 18},
                                                    {"candidatesTokenCount", 42},
                                                    {"totalTokenCount", 60},
                                                    {"cachedContentTokenCount", 5}}));
}

TEST(GeminiEventWriter, TheArrayFormHoldsTheSameEvents) {
  std::vector<std::string> sse, array;
  // `out` is copied into the lambda because the writer may keep it; the pointer stays valid while
  // both vectors live.
  for (const auto& [form, into] : {std::pair{GeminiStream::Sse, &sse}, std::pair{GeminiStream::Array, &array}}) {
    std::vector<std::string>* out = into;
    auto w = geminiEventWriter([out](std::string_view e) { out->emplace_back(e); }, {.model = "m"}, form);
    w->begin("r1", "gemini-x");
    w->text("a");
    w->text("b");
    w->end({.finish = "length"});
  }
  // Each array element but the closing "]" begins with "[" or "," and ends with "}\r\n", so the
  // joined pieces parse as one JSON array whose elements equal the SSE events in order.
  ASSERT_EQ(array.size(), 4u);  // three events, then the array's end
  EXPECT_TRUE(array[0].starts_with("[{"));
  EXPECT_TRUE(array[1].starts_with(",{"));
  EXPECT_EQ(array[3], "]");
  std::string joined;
  for (const auto& a : array) {
    if (a != "]") {
      EXPECT_TRUE(a.ends_with("}\r\n")) << a;
    }
    joined += a;
  }
  auto doc = json::parse(joined);
  ASSERT_TRUE(doc.ok()) << joined;
  const auto evs = parse(sse);
  ASSERT_EQ(doc->as_array().size(), evs.size());
  for (size_t i = 0; i < evs.size(); ++i) EXPECT_EQ(doc->at(i), evs[i].data) << i;
  EXPECT_EQ(evs.back().data.at("candidates").at(0).at("finishReason"), "MAX_TOKENS");
  // The model given to begin overrides the option's "m", and length is written as MAX_TOKENS.
  EXPECT_EQ(evs.back().data.at("modelVersion"), "gemini-x");
}

TEST(GeminiEventWriter, AFailedAnswerEndsOnAnErrorTheSdkThrows) {
  for (auto form : {GeminiStream::Sse, GeminiStream::Array}) {
    std::vector<std::string> emitted;
    auto w = geminiEventWriter([&](std::string_view e) { emitted.emplace_back(e); }, {.model = "m"}, form);
    w->begin("r1", "");
    w->text("partial");
    w->toolCall(0, "c1", "rm");
    w->toolArgs(0, R"({"path":"/tm)");
    // An end with an error and no finish. The call whose arguments are still unfinished JSON must
    // not be emitted.
    w->end({.usage = {.Prompt = 4}, .error = "上游流在回答结束前中断"});

    std::string out;
    for (const auto& e : emitted) out += e;
    std::vector<value> evs;
    if (form == GeminiStream::Array) {
      auto doc = json::parse(out);
      ASSERT_TRUE(doc.ok()) << out;
      for (const auto& e : doc->as_array()) evs.push_back(e);
    } else {
      for (auto& e : parse(emitted)) evs.push_back(std::move(e.data));
    }
    // The three events are the text "partial", then a finish of OTHER with the error as
    // finishMessage and the usage, then a Gemini error object with code 502 and status
    // UNAVAILABLE.
    ASSERT_EQ(evs.size(), 3u) << out;  // the half-written call is not made
    const auto& other = evs[1].at("candidates").at(0);
    expectWhole(evs[1]);
    EXPECT_EQ(other.at("finishReason"), "OTHER");
    EXPECT_EQ(other.at("finishMessage"), "上游流在回答结束前中断");
    EXPECT_EQ(evs[1].at("usageMetadata").at("promptTokenCount"), 4);
    EXPECT_EQ(
        evs[2],
        (json::object{
            {"error", json::object{{"code", 502}, {"message", "上游流在回答结束前中断"}, {"status", "UNAVAILABLE"}}}}));

    if (form == GeminiStream::Sse) {  // and a reader of it sees the failure
      // The event reader maps OTHER to stop and takes the message of the error event that follows.
      EXPECT_EQ(readStream({out}), "begin r1 m\ntext:partial\nend stop 4/0/0/0 上游流在回答结束前中断\n");
    }
  }
}

// Arguments that fail to parse, or parse to something other than an object, drop that call. The
// finish becomes MALFORMED_FUNCTION_CALL, and finishMessage lists each dropped name and its raw
// arguments, joined by "; ".
TEST(GeminiWriters, ACallWithArgumentsThatAreNoObjectIsNotMade) {
  const Answer a{.text = "Sure",
                 .tools = {{.id = "c1", .name = "good", .arguments = R"({"a":1})"},
                           {.id = "c2", .name = "bad", .arguments = R"({"a":)"},
                           {.id = "c3", .name = "list", .arguments = "[1]"}},
                 .finish = "tool_calls"};
  std::vector<std::string> emitted;
  auto w = geminiEventWriter([&](std::string_view e) { emitted.emplace_back(e); }, {.model = "m"}, GeminiStream::Sse);
  play(*w, a);
  const auto evs = parse(emitted);
  auto whole = json::parse(geminiResponseJSON(a, {.model = "m"}));
  ASSERT_TRUE(whole.ok());
  // The last streamed event and the whole response must agree. Only "good" survives among their
  // function calls.
  for (const value* answer : {&evs.back().data, static_cast<const value*>(&*whole)}) {
    const auto& c = answer->at("candidates").at(0);
    EXPECT_EQ(c.at("finishReason"), "MALFORMED_FUNCTION_CALL");
    EXPECT_EQ(c.at("finishMessage"), R"(Malformed function call: bad {"a":; list [1])");
    std::string calls;
    for (const auto& p : c.at("content").at("parts").as_array()) {
      if (p.as_object().contains("functionCall")) calls += std::string(p.at("functionCall").at("name").as_string());
    }
    EXPECT_EQ(calls, "good");
  }
}

TEST(GeminiResponseJSON, TheWholeAnswer) {
  // An answer without an id, model or finish: the option's model is used, a responseId and a call
  // id are made up, the missing finish becomes STOP, and empty arguments become {}. Parts come in
  // the order thinking, text, call.
  auto doc = json::parse(geminiResponseJSON({.id = "",
                                             .model = "",
                                             .text = "Hello",
                                             .thinking = "hmm",
                                             .tools = {{.id = "", .name = "f", .arguments = ""}},
                                             .usage = {.Prompt = 3, .Completion = 4}},
                                            {.model = "gemini-2.5-flash"}));
  ASSERT_TRUE(doc.ok());
  expectWhole(*doc);
  EXPECT_EQ(doc->at("modelVersion"), "gemini-2.5-flash");
  EXPECT_FALSE(doc->at("responseId").as_string().empty());
  const auto& c = doc->at("candidates").at(0);
  EXPECT_EQ(c.at("finishReason"), "STOP");  // the channel named none
  const auto& parts = c.at("content").at("parts").as_array();
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0], (json::object{{"text", "hmm"}, {"thought", true}}));
  EXPECT_EQ(parts[1], (json::object{{"text", "Hello"}}));
  EXPECT_EQ(parts[2].at("functionCall").at("args"), json::object{});
  EXPECT_TRUE(std::regex_match(std::string(parts[2].at("functionCall").at("id").as_string()), kMadeID));
  // No cached tokens, no count of them.
  EXPECT_EQ(doc->at("usageMetadata"),
            (json::object{{"promptTokenCount", 3}, {"candidatesTokenCount", 4}, {"totalTokenCount", 7}}));

  // An answer with no content still gets a non-empty part, so it passes expectWhole, and
  // content_filter is written as SAFETY.
  doc = json::parse(geminiResponseJSON({.finish = "content_filter"}, {.model = "m"}));
  ASSERT_TRUE(doc.ok());
  expectWhole(*doc);
  EXPECT_EQ(doc->at("candidates").at(0).at("finishReason"), "SAFETY");
}

TEST(GeminiErrorJSON, KeepsTheChannelsWordsInGeminisForm) {
  const std::string gemini_quota =
      R"({"error":{"code":429,"message":"Quota exceeded.","status":"RESOURCE_EXHAUSTED","details":[)"
      R"({"@type":"type.googleapis.com/google.rpc.RetryInfo","retryDelay":"37s"}]}})";
  struct Case {
    std::string name;
    int status;
    std::string body, message, word;
    bool details;
  };
  // The code is always the HTTP status passed in. Gemini's own status word and details are kept
  // only when its code matches that status; otherwise the word comes from the status, as for 503.
  // Messages are looked for under error.message, under a nested Anthropic error, in error as a
  // string, and in a top-level message. Plain text becomes the message without its trailing
  // newline, and an empty body gets a fixed message.
  const Case cases[] = {
      {"Gemini's own", 429, gemini_quota, "Quota exceeded.", "RESOURCE_EXHAUSTED", true},
      {"Gemini's own word", 400,
       R"({"error":{"code":400,"message":"User location is not supported.","status":"FAILED_PRECONDITION"}})",
       "User location is not supported.", "FAILED_PRECONDITION", false},
      {"Gemini's, in an array", 400, R"([{"error":{"code":400,"message":"Bad","status":"INVALID_ARGUMENT"}}])", "Bad",
       "INVALID_ARGUMENT", false},
      {"Gemini's under another status", 503, gemini_quota, "Quota exceeded.", "UNAVAILABLE", false},
      {"OpenAI's", 401,
       R"({"error":{"message":"Incorrect API key provided.","type":"invalid_request_error","code":"invalid_api_key"}})",
       "Incorrect API key provided.", "UNAUTHENTICATED", false},
      {"Anthropic's", 529, R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
       "Overloaded", "INTERNAL", false},
      {"an error that is a text", 403, R"({"error":"forbidden region"})", "forbidden region", "PERMISSION_DENIED",
       false},
      {"a message only", 404, R"({"message":"no such model"})", "no such model", "NOT_FOUND", false},
      {"plain text", 502, "<html>502 Bad Gateway</html>\n", "<html>502 Bad Gateway</html>", "UNAVAILABLE", false},
      {"nothing", 500, "", "上游返回了空的错误响应", "INTERNAL", false},
  };
  for (const auto& c : cases) {
    auto doc = json::parse(geminiErrorJSON(c.status, c.body));
    ASSERT_TRUE(doc.ok()) << c.name;
    const auto& e = doc->at("error");
    EXPECT_EQ(e.at("code"), c.status) << c.name;
    EXPECT_EQ(e.at("message"), value(c.message)) << c.name;
    EXPECT_EQ(e.at("status"), value(c.word)) << c.name;
    EXPECT_EQ(e.as_object().contains("details"), c.details) << c.name;
  }
  // The kept details are copied with their contents, retryDelay included.
  auto doc = json::parse(geminiErrorJSON(429, gemini_quota));
  EXPECT_EQ(doc->at("error").at("details").at(0).at("retryDelay"), "37s");
}

TEST(GeminiErrorMessage, StatusWords) {
  struct Case {
    int status;
    const char* word;
  };
  // Unlisted 5xx codes fall back to INTERNAL, while 413 and 422 give FAILED_PRECONDITION. The
  // message passes through unchanged.
  const Case cases[] = {{400, "INVALID_ARGUMENT"},   {401, "UNAUTHENTICATED"},    {403, "PERMISSION_DENIED"},
                        {404, "NOT_FOUND"},          {429, "RESOURCE_EXHAUSTED"}, {500, "INTERNAL"},
                        {502, "UNAVAILABLE"},        {503, "UNAVAILABLE"},        {504, "DEADLINE_EXCEEDED"},
                        {501, "INTERNAL"},           {599, "INTERNAL"},           {413, "FAILED_PRECONDITION"},
                        {422, "FAILED_PRECONDITION"}};
  for (const auto& c : cases) {
    auto doc = json::parse(geminiErrorMessage(c.status, "没有可用的渠道"));
    ASSERT_TRUE(doc.ok()) << c.status;
    EXPECT_EQ(
        *doc,
        (json::object{{"error", json::object{{"code", c.status}, {"message", "没有可用的渠道"}, {"status", c.word}}}}))
        << c.status;
  }
}

}  // namespace
}  // namespace corvane::translate
