/*
 * Tests the translators between Gemini generateContent bodies and chat completions, Anthropic and
 * Responses bodies: the exact translated body, the reasoning note that comes with it, and the
 * refusal messages for input a target cannot express. Most tests build a request as text, run one
 * translator, unwrap its body through bodyOf, and compare a key-sorted serialization against an
 * expected string. Because of that, expected JSON is written compact, with keys in alphabetical
 * order at every level. expectValidChat and expectValidGemini check the structural rules each
 * upstream enforces, apart from any exact expectation. fixture loads stored client requests, and
 * the table-driven tests use SCOPED_TRACE so a failing row names its input.
 */
#include "translate/gemini_requests.hpp"

#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "core/fs.hpp"
#include "translate/openai_requests.hpp"
#include "translate/request_pieces.hpp"

namespace corvane::translate {
namespace {

using json::array;
using json::object;
using json::value;

// Builds a channel for the translators, of kind gemini by default, with an empty reasoning_param.
// The tests show an empty reasoning_param leaves reasoning settings on, while "off" makes the
// translators drop them, as in EffortAsThinkingBudget and ClaudeCodeTurnsForAGeminiChannel.
config::Channel channel(std::string param = "", std::string kind = "gemini") {
  return {.id = "g",
          .name = "g",
          .kind = std::move(kind),
          .base_url = "https://generativelanguage.googleapis.com",
          .api_key = "k",
          .reasoning_param = std::move(param)};
}
// Target channel for geminiRequestToAnthropic. Its empty reasoning_param keeps thinking enabled,
// which ThinkingConfigAsEffort relies on when it expects a thinking block.
const config::Channel kAnthropic = channel("", "anthropic");

// Sorting the keys makes comparisons independent of the order in which a translator inserted
// fields. Every expected string must therefore list keys alphabetically, with no whitespace.
std::string sorted(const value& v) {
  return json::serialize(v, {.sort_keys = true});
}
// Returns an empty string for any non-string value, including null, so a field of the wrong type
// compares as empty instead of throwing. A key that is absent still goes through at() first.
std::string str(const value& v) {
  return v.is_string() ? std::string(v.get_string()) : std::string();
}

// On failure it records a non-fatal failure carrying the translator's message and returns an empty
// object. Callers invoke it before their ASSERT on ok(), so the reason is printed before the test
// stops.
object bodyOf(const Result<Translated>& t) {
  EXPECT_TRUE(t.ok()) << (t.ok() ? "" : t.error().message);
  return t.ok() ? json::parse(t->body)->as_object() : object{};
}

// A captured request's body: the fixtures hold {url, body} (Claude Code's also its headers), Codex's the body alone.
object fixture(std::string_view dir, std::string_view name) {
  // CORVANE_TRANSLATE_FIXTURES is a preprocessor definition naming the fixture root. Files sit
  // under one subdirectory per client: gemini_cli, claude_code or codex.
  auto text = core::readFile(std::filesystem::path(CORVANE_TRANSLATE_FIXTURES) / dir / name);
  // A file that cannot be read is reported as a test failure, and an empty object is returned so
  // the caller carries on instead of crashing here.
  if (!text.ok()) {
    ADD_FAILURE() << text.error().message;
    return {};
  }
  auto doc = json::parse(*text);
  EXPECT_TRUE(doc.ok()) << name;
  if (!doc.ok()) return {};
  // A document with a top-level body key is unwrapped to it; any other document is taken as the
  // body itself. The url and headers stored beside a body therefore never reach a translator.
  return doc->as_object().contains("body") ? doc->at("body").as_object() : doc->as_object();
}

// The same document with every key in Google's snake_case spelling (all the fixtures' own keys are lower case).
value snakeKeys(const value& v) {
  if (v.is_array()) {
    array out;
    for (const value& e : v.get_array()) out.push_back(snakeKeys(e));
    return out;
  }
  if (!v.is_object()) return v;
  object out;
  for (const auto& kv : v.get_object()) {
    std::string key;
    for (char c : kv.key()) {
      // Only ASCII capitals are rewritten. Digits and underscores pass through, so a key already
      // in snake_case comes out unchanged.
      if (c >= 'A' && c <= 'Z') {
        key += '_';
        key += static_cast<char>(c - 'A' + 'a');
      } else {
        key += c;
      }
    }
    out[key] = snakeKeys(kv.value());
  }
  return out;
}

// A chat request as a strict channel checks it: every tool call answered by tool messages right after the
// assistant turn that made it, and only then another turn.
void expectValidChat(const object& body) {
  // Holds the ids of calls made by the latest assistant turn that no tool message has answered
  // yet. A tool message must remove exactly one entry, so both an unknown id and a second answer
  // to the same id fail.
  std::set<std::string> open;
  for (const value& mv : body.at("messages").as_array()) {
    const object& m = mv.as_object();
    const std::string role = str(m.at("role"));
    // An ASSERT here returns from this helper only, not from the calling test. The messages after
    // an unknown role then go unchecked.
    ASSERT_TRUE(role == "system" || role == "user" || role == "assistant" || role == "tool") << role;
    if (role == "tool") {
      EXPECT_EQ(open.erase(str(m.at("tool_call_id"))), 1u) << json::serialize(m);
      EXPECT_TRUE(m.at("content").is_string());
      continue;
    }
    // Any non-tool message, whether a user turn or another assistant turn, closes the window in
    // which the earlier calls could still be answered.
    EXPECT_TRUE(open.empty()) << "tool calls left unanswered before " << json::serialize(m);
    if (m.contains("tool_calls")) {
      for (const value& c : m.at("tool_calls").as_array()) {
        // The arguments are JSON text that must parse to an object, not the object itself, as in
        // chat completions.
        EXPECT_TRUE(json::parse(str(c.at("function").at("arguments")))->is_object());
        EXPECT_TRUE(open.insert(str(c.at("id"))).second) << "two calls with id " << c.at("id");
      }
    }
  }
  // Calls still open after the last message mean the conversation ended with unanswered calls, and
  // that fails as well.
  EXPECT_TRUE(open.empty());
}

// A Gemini request as Gemini checks it: only its own fields, turns of parts alternating from the user's, and every
// function response answering an earlier call of the same id and name.
void expectValidGemini(const object& body) {
  // Any top-level key outside these five fails. This is how the tests see that chat-only fields
  // such as model, stream or user were dropped rather than passed through.
  for (const auto& kv : body) {
    const std::string_view k = kv.key();
    EXPECT_TRUE(k == "contents" || k == "systemInstruction" || k == "tools" || k == "toolConfig" ||
                k == "generationConfig")
        << k;
  }
  // Maps each call id seen so far to the name it was called with. A later response must carry both
  // the same id and the same name.
  std::map<std::string, std::string> calls;  // id -> name
  std::string last_role;
  for (const value& cv : body.at("contents").as_array()) {
    const std::string role = str(cv.at("role"));
    EXPECT_TRUE(role == "user" || role == "model") << role;
    // last_role starts empty, so the first turn may have either role; every later turn must switch
    // between user and model.
    EXPECT_NE(role, last_role) << "two turns of one role in a row";
    last_role = role;
    // An empty parts array fails the helper at once, because Gemini turns need at least one part.
    ASSERT_FALSE(cv.at("parts").as_array().empty());
    for (const value& p : cv.at("parts").as_array()) {
      if (const auto* fc = p.as_object().if_contains("functionCall")) {
        EXPECT_EQ(role, "model");
        EXPECT_TRUE(fc->at("args").is_object());
        calls[str(fc->at("id"))] = str(fc->at("name"));
      }
      // Responses are only valid in user turns and must follow their call. A call in a later turn
      // does not satisfy an earlier response, since the map is filled in order.
      if (const auto* fr = p.as_object().if_contains("functionResponse")) {
        EXPECT_EQ(role, "user");
        auto it = calls.find(str(fr->at("id")));
        // The ASSERT returns from the helper when no call matches, because the name comparison
        // below needs the found entry.
        ASSERT_NE(it, calls.end()) << json::serialize(*fr);
        EXPECT_EQ(it->second, str(fr->at("name")));
      }
    }
  }
  // Only tools[0] is checked for duplicate names. The translated bodies in these tests gather
  // every declaration into that single entry.
  if (!body.contains("tools")) return;
  std::set<std::string> names;
  for (const value& d : body.at("tools").at(0).at("functionDeclarations").as_array()) {
    EXPECT_TRUE(names.insert(str(d.at("name"))).second) << "two tools named " << d.at("name");
  }
}

// Most of what a Gemini client says, in one conversation, as a chat channel takes it. Calls without ids get ids
// their responses find by name, in order; thinking of earlier turns is dropped; Gemini's schema words become JSON
// Schema's. Safety settings stay behind (the channel moderates in its own way), and so does topK, which chat
// completions lacks.
constexpr std::string_view kGeminiConversation = R"({
  "systemInstruction":{"role":"user","parts":[{"text":"You are terse."},{"text":"Answer in English."}]},
  "contents":[
    {"role":"user","parts":[{"text":"What is in this picture?"},
      {"inlineData":{"mimeType":"image/jpeg","data":"QUJD"}},
      {"inlineData":{"mimeType":"application/pdf","data":"UERG","displayName":"plan.pdf"}}]},
    {"role":"model","parts":[{"text":"Let me think.","thought":true},{"text":"Checking both."},
      {"functionCall":{"name":"weather","args":{"city":"Paris"}},"thoughtSignature":"c2ln"},
      {"functionCall":{"name":"weather","args":{"city":"Rome"}}}]},
    {"role":"user","parts":[{"functionResponse":{"name":"weather","response":{"output":"sunny"}}},
      {"functionResponse":{"name":"weather","response":{"temp":21,"sky":"clear"}}},
      {"text":"Thanks. And tomorrow?"}]}],
  "tools":[{"functionDeclarations":[
    {"name":"weather","description":"Weather now","parameters":{"type":"OBJECT",
      "properties":{"city":{"type":"STRING","nullable":true},"days":{"type":"ARRAY","items":{"type":"INTEGER"}}},
      "required":["city"],"propertyOrdering":["city","days"]}},
    {"name":"clock"}]}],
  "toolConfig":{"functionCallingConfig":{"mode":"ANY","allowedFunctionNames":["weather"]}},
  "safetySettings":[{"category":"HARM_CATEGORY_HARASSMENT","threshold":"BLOCK_NONE"}],
  "generationConfig":{"temperature":0.5,"topP":0.9,"topK":40,"maxOutputTokens":500,"stopSequences":["END",""],
    "seed":7,"presencePenalty":0.1,"frequencyPenalty":0.2,"responseMimeType":"application/json",
    "responseSchema":{"type":"OBJECT","properties":{"answer":{"type":"STRING"}}},
    "thinkingConfig":{"thinkingBudget":4000,"includeThoughts":true}}})";

// The expected translation of kGeminiConversation, keys sorted. The generated ids call_1_2 and
// call_1_3 follow the model turn's place in contents (1) and the calls' places in its parts (2 and
// 3, after the thought and the text). The responses take these ids in order by name. A response
// holding only output becomes that bare string, while one holding temp and sky stays JSON text.
// The empty stop sequence is removed, nullable STRING becomes the type pair string and null,
// propertyOrdering disappears, and clock, declared without parameters, gets an empty object
// schema.
constexpr std::string_view kChatOfGeminiConversation =
    R"({"frequency_penalty":0.2,"max_tokens":500,"messages":[)"
    R"({"content":"You are terse.\nAnswer in English.","role":"system"},)"
    R"({"content":[{"text":"What is in this picture?","type":"text"},)"
    R"({"image_url":{"url":"data:image/jpeg;base64,QUJD"},"type":"image_url"},)"
    R"({"file":{"file_data":"data:application/pdf;base64,UERG","filename":"plan.pdf"},"type":"file"}],"role":"user"},)"
    R"({"content":"Checking both.","role":"assistant","tool_calls":[)"
    R"({"function":{"arguments":"{\"city\":\"Paris\"}","name":"weather"},"id":"call_1_2","type":"function"},)"
    R"({"function":{"arguments":"{\"city\":\"Rome\"}","name":"weather"},"id":"call_1_3","type":"function"}]},)"
    R"({"content":"sunny","role":"tool","tool_call_id":"call_1_2"},)"
    R"({"content":"{\"temp\":21,\"sky\":\"clear\"}","role":"tool","tool_call_id":"call_1_3"},)"
    R"({"content":"Thanks. And tomorrow?","role":"user"}],)"
    R"("model":"gpt-up","presence_penalty":0.1,"reasoning_effort":"medium",)"
    R"("response_format":{"json_schema":{"name":"response","schema":{"properties":{"answer":{"type":"string"}},)"
    R"("type":"object"}},"type":"json_schema"},)"
    R"("seed":7,"stop":["END"],"stream":true,"stream_options":{"include_usage":true},"temperature":0.5,)"
    R"("tool_choice":{"function":{"name":"weather"},"type":"function"},)"
    R"("tools":[{"function":{"description":"Weather now","name":"weather","parameters":{"properties":{)"
    R"("city":{"type":["string","null"]},"days":{"items":{"type":"integer"},"type":"array"}},)"
    R"("required":["city"],"type":"object"}},"type":"function"},)"
    R"({"function":{"name":"clock","parameters":{"properties":{},"type":"object"}},"type":"function"}],)"
    R"("top_p":0.9})";

// The model name comes from the argument, gpt-up, because the Gemini body carries no model field
// of its own.
TEST(GeminiRequests, ConversationForAChatChannel) {
  // The third argument asks for streaming. The expected body gains stream and
  // stream_options.include_usage, and the result's stream_usage flag is set.
  auto t = geminiRequestToChat(kGeminiConversation, "gpt-up", true, {});
  const object out = bodyOf(t);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(sorted(out), kChatOfGeminiConversation);
  // 4000 lies in the 2049 to 8192 range that ThinkingConfigAsEffort maps to medium, and the note
  // records the client's value the effort came from.
  EXPECT_EQ(t->note, "reasoning_effort=medium(来自 thinkingBudget=4000)");
  EXPECT_TRUE(t->stream_usage);
  expectValidChat(out);
}

// Google's curl examples write the proto's snake_case names, which Gemini reads as well as the SDK's.
TEST(GeminiRequests, SnakeCaseNamesReadAsTheSdksNames) {
  // Every key of the conversation is rewritten to snake_case. The find check guards against the
  // rewrite doing nothing, because the expected output is the same as for the camelCase input.
  const std::string snake = json::serialize(snakeKeys(*json::parse(kGeminiConversation)));
  ASSERT_NE(snake.find("\"inline_data\""), std::string::npos);
  EXPECT_EQ(sorted(bodyOf(geminiRequestToChat(snake, "gpt-up", true, {}))), kChatOfGeminiConversation);
}

TEST(GeminiRequests, FunctionResponsesFindTheirCalls) {
  struct Case {
    const char* name;
    std::string calls;      // functionCall objects of the model's turn
    std::string responses;  // functionResponse objects of the user's turn after it
    std::string want;       // the ids of the assistant's calls; then each tool message as id=content
  };
  // Each body is a user turn, then a model turn at contents[1], then a user turn of responses, so
  // generated ids read call_1_ plus the call's part index. In the out-of-order case, b is call_1_1
  // and a is call_1_0; the tool messages keep the client's order, B then A, each pointing at its
  // own call. An id no call had is ignored, and the response is matched by name. A response object
  // holding anything besides output is sent whole as JSON text.
  const Case cases[] = {
      {"ids of the client's own", R"({"name":"a","id":"x1"},{"name":"b","id":"x2"})",
       R"({"name":"b","id":"x2","response":{"output":"B"}},{"name":"a","id":"x1","response":{"output":"A"}})",
       "x1,x2;x2=B;x1=A"},
      {"no ids: one name answered in order", R"({"name":"a","args":{"n":1}},{"name":"a","args":{"n":2}})",
       R"({"name":"a","response":{"output":"1"}},{"name":"a","response":{"output":"2"}})",
       "call_1_0,call_1_1;call_1_0=1;call_1_1=2"},
      {"no ids: answered out of order, by name", R"({"name":"a"},{"name":"b"})",
       R"({"name":"b","response":{"output":"B"}},{"name":"a","response":{"output":"A"}})",
       "call_1_0,call_1_1;call_1_1=B;call_1_0=A"},
      {"an id the call did not have", R"({"name":"a"})", R"({"name":"a","id":"zz","response":{"output":"A"}})",
       "call_1_0;call_1_0=A"},
      {"a response beside the output is kept whole", R"({"name":"a","id":"x"})",
       R"({"name":"a","id":"x","response":{"output":"A","error":"late"}})", R"(x;x={"output":"A","error":"late"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Turns a comma-separated list of JSON objects into Gemini parts, each nested under key. The
    // doubled braces are literal braces in fmt's format syntax.
    auto wrap = [](const std::string& list, const char* key) {
      std::string out;
      const value parsed = *json::parse("[" + list + "]");
      for (const value& e : parsed.as_array()) {
        if (!out.empty()) out += ",";
        out += fmt::format(R"({{"{}":{}}})", key, json::serialize(e));
      }
      return out;
    };
    const std::string body = R"({"contents":[{"role":"user","parts":[{"text":"go"}]},{"role":"model","parts":[)" +
                             wrap(c.calls, "functionCall") + R"(]},{"role":"user","parts":[)" +
                             wrap(c.responses, "functionResponse") + "]}]}";
    // Streaming is off and the channel is default, so only ids and tool contents vary between
    // cases.
    const object out = bodyOf(geminiRequestToChat(body, "m", false, {}));
    std::string got;
    for (const value& m : out.at("messages").as_array()) {
      // Assistant call ids are comma-joined first, then each tool message appends ;id=content. The
      // string therefore also encodes the order of the tool messages.
      if (m.at("role") == "assistant") {
        for (const value& call : m.at("tool_calls").as_array()) got += (got.empty() ? "" : ",") + str(call.at("id"));
      }
      if (m.at("role") == "tool") got += ";" + str(m.at("tool_call_id")) + "=" + str(m.at("content"));
    }
    EXPECT_EQ(got, c.want);
    expectValidChat(out);
  }
}

TEST(GeminiRequests, MediaBothWays) {
  struct Case {
    std::string chat;    // a chat content part
    std::string gemini;  // the Gemini part it is
  };
  // Each pair must convert both ways. Chat to Gemini yields exactly the Gemini part, and that
  // Gemini body converted back yields exactly the chat part. The file case shows the filename is
  // not sent to Gemini, and a PDF without a display name comes back named document.pdf. The mp3
  // format is written audio/mp3 on the Gemini side.
  const Case cases[] = {
      {R"({"image_url":{"url":"data:image/png;base64,AA"},"type":"image_url"})",
       R"({"inlineData":{"data":"AA","mimeType":"image/png"}})"},
      {R"({"file":{"file_data":"data:application/pdf;base64,AA","filename":"document.pdf"},"type":"file"})",
       R"({"inlineData":{"data":"AA","mimeType":"application/pdf"}})"},
      {R"({"input_audio":{"data":"AA","format":"wav"},"type":"input_audio"})",
       R"({"inlineData":{"data":"AA","mimeType":"audio/wav"}})"},
      {R"({"input_audio":{"data":"AA","format":"mp3"},"type":"input_audio"})",
       R"({"inlineData":{"data":"AA","mimeType":"audio/mp3"}})"},
      // By address, with the type its extension says (which Gemini needs to fetch it).
      {R"({"image_url":{"url":"https://img.example.com/cat.JPG?size=2#top"},"type":"image_url"})",
       R"({"fileData":{"fileUri":"https://img.example.com/cat.JPG?size=2#top","mimeType":"image/jpeg"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chat);
    const std::string chat = R"({"messages":[{"role":"user","content":[)" + c.chat + "]}]}";
    // chatRequestToGemini takes only the body and a channel, while geminiRequestToChat also takes
    // a model name and a stream flag, with the channel last.
    const object gemini = bodyOf(chatRequestToGemini(chat, channel()));
    EXPECT_EQ(sorted(gemini.at("contents")), R"([{"parts":[)" + c.gemini + R"(],"role":"user"}])");
    // The fourth argument is a channel; {} gives a default one with reasoning settings left on.
    const object back = bodyOf(geminiRequestToChat(json::serialize(gemini), "m", false, {}));
    EXPECT_EQ(sorted(back.at("messages")), R"([{"content":[)" + c.chat + R"(],"role":"user"}])");
  }
  // Gemini's other spellings of the same.
  const std::string mpeg = R"({"contents":[{"parts":[{"inlineData":{"mimeType":"audio/mpeg","data":"AA"}},
    {"fileData":{"fileUri":"https://example.com/a"}}]}]})";
  // audio/mpeg is also read as mp3, and a fileData without a mimeType is taken as an image
  // address.
  EXPECT_EQ(sorted(bodyOf(geminiRequestToChat(mpeg, "m", false, {})).at("messages")),
            R"([{"content":[{"input_audio":{"data":"AA","format":"mp3"},"type":"input_audio"},)"
            R"({"image_url":{"url":"https://example.com/a"},"type":"image_url"}],"role":"user"}])");
}

TEST(GeminiRequests, FunctionCallingModes) {
  struct Case {
    std::string config;  // toolConfig.functionCallingConfig
    std::string want;    // tool_choice, then the names of the tools offered
  };
  // Declarations spread over two functionDeclarations entries come out as one list, f,g,h. Traced
  // through the cases: VALIDATED reads as auto, and modes match regardless of case. One allowed
  // name under ANY names that function in tool_choice, while several allowed names under ANY
  // become required with the other tools removed. Allowed names under AUTO only narrow the tools.
  // An empty config leaves tool_choice out, which want writes as -.
  const Case cases[] = {
      {R"({"mode":"AUTO"})", R"("auto" f,g,h)"},
      {R"({"mode":"ANY"})", R"("required" f,g,h)"},
      {R"({"mode":"NONE"})", R"("none" f,g,h)"},
      {R"({"mode":"VALIDATED"})", R"("auto" f,g,h)"},
      {R"({"mode":"any","allowedFunctionNames":["g"]})", R"({"function":{"name":"g"},"type":"function"} f,g,h)"},
      // Several allowed functions: the others are not offered.
      {R"({"mode":"ANY","allowedFunctionNames":["h","f"]})", R"("required" f,h)"},
      {R"({"mode":"AUTO","allowedFunctionNames":["g"]})", R"("auto" g)"},
      {R"({})", "- f,g,h"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    const std::string body =
        R"({"contents":[{"parts":[{"text":"hi"}]}],"tools":[{"functionDeclarations":[{"name":"f"},{"name":"g"}]},)"
        R"({"functionDeclarations":[{"name":"h"}]}],"toolConfig":{"functionCallingConfig":)" +
        c.config + "}}";
    const object out = bodyOf(geminiRequestToChat(body, "m", false, {}));
    // got is the sorted tool_choice or -, then a space and the tool names comma-joined in output
    // order, which also checks that order.
    std::string got = out.contains("tool_choice") ? sorted(out.at("tool_choice")) : "-";
    std::string sep = " ";
    for (const value& t : out.at("tools").as_array()) {
      got += sep + str(t.at("function").at("name"));
      sep = ",";
    }
    EXPECT_EQ(got, c.want);
  }
  // Without tools there is nothing to choose.
  EXPECT_FALSE(
      bodyOf(geminiRequestToChat(
                 R"({"contents":[{"parts":[{"text":"hi"}]}],"toolConfig":{"functionCallingConfig":{"mode":"ANY"}}})",
                 "m", false, {}))
          .contains("tool_choice"));
}

TEST(GeminiRequests, ThinkingConfigAsEffort) {
  struct Case {
    std::string config;  // thinkingConfig
    std::string effort;  // reasoning_effort for a chat channel; empty: none
    std::string note;
    std::string anthropic;  // the Anthropic body's "thinking"; "-": none
  };
  // Budget to effort, per these rows: 0 is none, 1024 and 2048 are low, 2049 through 8192 are
  // medium, 24576 is high, and -1 (dynamic) is medium. For Anthropic the budget passes as written,
  // except that 0 sends no thinking, -1 becomes 8192 and 24576 is lowered to 24000. thinkingLevel
  // maps straight to an effort and is also read as thinking_level in any case; the note shows it
  // in capitals. includeThoughts alone sets nothing.
  const Case cases[] = {
      {R"({"thinkingBudget":0})", "none", "reasoning_effort=none(来自 thinkingBudget=0)", "-"},
      {R"({"thinkingBudget":-1,"includeThoughts":true})", "medium", "reasoning_effort=medium(来自 thinkingBudget=-1)",
       R"({"budget_tokens":8192,"type":"enabled"})"},
      {R"({"thinkingBudget":1024})", "low", "reasoning_effort=low(来自 thinkingBudget=1024)",
       R"({"budget_tokens":1024,"type":"enabled"})"},
      {R"({"thinkingBudget":2048})", "low", "reasoning_effort=low(来自 thinkingBudget=2048)",
       R"({"budget_tokens":2048,"type":"enabled"})"},
      {R"({"thinkingBudget":2049})", "medium", "reasoning_effort=medium(来自 thinkingBudget=2049)",
       R"({"budget_tokens":2049,"type":"enabled"})"},
      {R"({"thinkingBudget":8192})", "medium", "reasoning_effort=medium(来自 thinkingBudget=8192)",
       R"({"budget_tokens":8192,"type":"enabled"})"},
      // Anthropic's default max_tokens leaves room for the answer beside a large budget.
      {R"({"thinkingBudget":24576})", "high", "reasoning_effort=high(来自 thinkingBudget=24576)",
       R"({"budget_tokens":24000,"type":"enabled"})"},
      {R"({"thinkingLevel":"HIGH","includeThoughts":true})", "high", "reasoning_effort=high(来自 thinkingLevel=HIGH)",
       R"({"budget_tokens":24000,"type":"enabled"})"},
      {R"({"thinking_level":"low"})", "low", "reasoning_effort=low(来自 thinkingLevel=LOW)",
       R"({"budget_tokens":2048,"type":"enabled"})"},
      {R"({"includeThoughts":true})", "", "", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    // Each config is run three ways on the same body: a default chat channel, the Anthropic
    // channel, and a chat channel with reasoning switched off.
    const std::string body =
        R"({"contents":[{"parts":[{"text":"hi"}]}],"generationConfig":{"thinkingConfig":)" + c.config + "}}";
    auto chat = geminiRequestToChat(body, "m", false, {});
    const object out = bodyOf(chat);
    ASSERT_TRUE(chat.ok());
    EXPECT_EQ(out.contains("reasoning_effort") ? str(out.at("reasoning_effort")) : "", c.effort);
    EXPECT_EQ(chat->note, c.note);
    // An Anthropic channel gets the client's budget as it stands.
    const object anthropic = bodyOf(geminiRequestToAnthropic(body, "claude-up", false, kAnthropic));
    EXPECT_EQ(anthropic.contains("thinking") ? sorted(anthropic.at("thinking")) : "-", c.anthropic);
    // A chat channel that takes no reasoning parameter gets none, and the note says what stayed behind.
    auto off = geminiRequestToChat(body, "m", false, config::Channel{.reasoning_param = "off"});
    ASSERT_TRUE(off.ok());
    EXPECT_FALSE(bodyOf(off).contains("reasoning_effort"));
    // The off note appears only when a default channel would have sent an effort, so the
    // includeThoughts-only row gets no note either way.
    EXPECT_EQ(off->note, c.effort.empty() ? "" : "未转发 thinkingConfig(渠道的推理参数已关闭)");
  }
}

TEST(GeminiRequests, EffortAsThinkingBudget) {
  struct Case {
    std::string param;   // the channel's reasoning setting
    std::string fields;  // added to a chat body with one user message
    std::string want;    // generationConfig.thinkingConfig; "-": none
    std::string note;
  };
  // Effort to budget, per these rows: low 2048, medium 8192, high and xhigh 24576, none and
  // minimal 0, with includeThoughts left out at 0. Effort words match regardless of case, and the
  // note writes them in lower case. A thinking block passes its budget_tokens, a disabled one
  // forces 0 whatever the effort, and enable_thinking alone gives -1. With max_tokens 4000 and
  // medium, 8192 does not fit, so the budget becomes 3999, one below max_tokens.
  const Case cases[] = {
      {"", R"("reasoning_effort":"low")", R"({"includeThoughts":true,"thinkingBudget":2048})",
       "thinkingBudget=2048(来自 effort=low)"},
      {"", R"("reasoning_effort":"Medium")", R"({"includeThoughts":true,"thinkingBudget":8192})",
       "thinkingBudget=8192(来自 effort=medium)"},
      {"", R"("reasoning_effort":"high")", R"({"includeThoughts":true,"thinkingBudget":24576})",
       "thinkingBudget=24576(超出 Gemini 上限,已降至 24576)(来自 effort=high)"},
      {"", R"("reasoning_effort":"xhigh")", R"({"includeThoughts":true,"thinkingBudget":24576})",
       "thinkingBudget=24576(来自 effort=xhigh)"},
      {"", R"("reasoning_effort":"none")", R"({"thinkingBudget":0})", "thinkingBudget=0(来自 effort=none)"},
      {"", R"("reasoning_effort":"minimal")", R"({"thinkingBudget":0})", "thinkingBudget=0(来自 effort=minimal)"},
      {"", R"("reasoning":{"effort":"low"})", R"({"includeThoughts":true,"thinkingBudget":2048})",
       "thinkingBudget=2048(来自 effort=low)"},
      {"", R"("thinking":{"type":"enabled","budget_tokens":3000})", R"({"includeThoughts":true,"thinkingBudget":3000})",
       "thinkingBudget=3000"},
      {"", R"("thinking":{"type":"disabled"},"reasoning_effort":"high")", R"({"thinkingBudget":0})",
       "thinkingBudget=0(来自 effort=high)"},
      {"", R"("enable_thinking":true)", R"({"includeThoughts":true,"thinkingBudget":-1})", "thinkingBudget=-1"},
      {"", R"("enable_thinking":true,"thinking_budget":1500)", R"({"includeThoughts":true,"thinkingBudget":1500})",
       "thinkingBudget=1500"},
      {"", R"("reasoning_effort":"medium","max_tokens":4000)", R"({"includeThoughts":true,"thinkingBudget":3999})",
       "thinkingBudget=3999(预算超 max_tokens 已压缩)(来自 effort=medium)"},
      {"off", R"("reasoning_effort":"high")", "-", ""},
      {"", R"("temperature":0.2)", "-", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    // The body is always one user message plus the row's fields, sent to a Gemini channel whose
    // reasoning_param the row chooses.
    auto t = chatRequestToGemini(R"({"messages":[{"role":"user","content":"hi"}],)" + c.fields + "}", channel(c.param));
    const object out = bodyOf(t);
    ASSERT_TRUE(t.ok());
    // g is null when the output has no generationConfig. That case and a generationConfig without
    // thinkingConfig both read as -.
    const object* g = out.contains("generationConfig") ? &out.at("generationConfig").as_object() : nullptr;
    EXPECT_EQ(g && g->contains("thinkingConfig") ? sorted(g->at("thinkingConfig")) : "-", c.want);
    EXPECT_EQ(t->note, c.note);
  }
}

// The body goes out with sorted keys, so expectations are spelled sorted too.
TEST(GeminiRequests, ChatConversationForAGeminiChannel) {
  const std::string body = R"({"model":"gpt-4o","messages":[
    {"role":"system","content":"You are terse."},
    {"role":"user","content":[{"type":"text","text":"What is in this picture?"},
      {"type":"image_url","image_url":{"url":"data:image/jpeg;base64,QUJD","detail":"high"}}]},
    {"role":"developer","content":[{"type":"text","text":"Answer in English."}]},
    {"role":"user","content":"And the weather?"},
    {"role":"assistant","content":"Checking.","reasoning_content":"They want weather.","tool_calls":[
      {"id":"call_1","type":"function","function":{"name":"weather","arguments":"{\"city\":\"Paris\"}"}},
      {"id":"call_2","type":"function","function":{"name":"clock","arguments":""}}]},
    {"role":"tool","tool_call_id":"call_1","content":"sunny"},
    {"role":"tool","tool_call_id":"call_2","content":[{"type":"text","text":"12:00"}]},
    {"role":"user","content":"Thanks. And tomorrow?"}],
    "tools":[{"type":"function","function":{"name":"weather","description":"Weather now","strict":true,
               "parameters":{"type":"object","properties":{"city":{"type":"string"}},"additionalProperties":false}}},
             {"type":"function","function":{"name":"clock"}}],
    "tool_choice":"required","parallel_tool_calls":false,"stop":"END","temperature":1.5,"top_p":0.9,"seed":7,
    "stream":true,"stream_options":{"include_usage":true},"user":"u-1","max_completion_tokens":200000,"n":1,
    "presence_penalty":0.5,"frequency_penalty":0.25,"store":false,"metadata":{"a":"b"},"reasoning_effort":"low",
    "response_format":{"type":"json_schema","json_schema":{"name":"x","schema":{"type":"object"}}}})";
  // Traced in the expectation below. The system and developer texts join with a newline into
  // systemInstruction, even though the developer message sits between user turns. The two adjacent
  // user messages merge into one turn. reasoning_content and the image detail are dropped, and
  // empty arguments become {}. A tool's array content becomes its text under output. strict,
  // stream, user, n, store, metadata and parallel_tool_calls leave no trace. required becomes mode
  // ANY, a string stop becomes a one-item list, and effort low gives budget 2048.
  auto t = chatRequestToGemini(body, channel());
  const object out = bodyOf(t);
  ASSERT_TRUE(t.ok());
  // Calls from another protocol carry Gemini's documented stand-in for the thought signature they never had; the
  // client's largest answer comes down to the most Gemini writes.
  EXPECT_EQ(sorted(out),
            R"({"contents":[)"
            R"({"parts":[{"text":"What is in this picture?"},{"inlineData":{"data":"QUJD","mimeType":"image/jpeg"}},)"
            R"({"text":"And the weather?"}],"role":"user"},)"
            R"({"parts":[{"text":"Checking."},)"
            R"({"functionCall":{"args":{"city":"Paris"},"id":"call_1","name":"weather"},)"
            R"("thoughtSignature":"skip_thought_signature_validator"},)"
            R"({"functionCall":{"args":{},"id":"call_2","name":"clock"},)"
            R"("thoughtSignature":"skip_thought_signature_validator"}],"role":"model"},)"
            R"({"parts":[{"functionResponse":{"id":"call_1","name":"weather","response":{"output":"sunny"}}},)"
            R"({"functionResponse":{"id":"call_2","name":"clock","response":{"output":"12:00"}}},)"
            R"({"text":"Thanks. And tomorrow?"}],"role":"user"}],)"
            R"("generationConfig":{"frequencyPenalty":0.25,"maxOutputTokens":65536,"presencePenalty":0.5,)"
            R"("responseJsonSchema":{"type":"object"},"responseMimeType":"application/json","seed":7,)"
            R"("stopSequences":["END"],"temperature":1.5,)"
            R"("thinkingConfig":{"includeThoughts":true,"thinkingBudget":2048},"topP":0.9},)"
            R"("systemInstruction":{"parts":[{"text":"You are terse.\nAnswer in English."}]},)"
            R"("toolConfig":{"functionCallingConfig":{"mode":"ANY"}},)"
            R"("tools":[{"functionDeclarations":[{"description":"Weather now","name":"weather",)"
            R"("parametersJsonSchema":{"additionalProperties":false,"properties":{"city":{"type":"string"}},)"
            R"("type":"object"}},{"name":"clock"}]}]})");
  EXPECT_EQ(t->note, "thinkingBudget=2048(来自 effort=low)");
  EXPECT_TRUE(t->stream_usage);
  // Beyond the exact text, this confirms alternating roles and that each functionResponse matches
  // a functionCall by both id and name.
  expectValidGemini(out);
}

// A chat conversation that goes to Gemini and comes back is the same conversation: roles, texts, pictures, each
// tool call with its id and its result, the tools and the settings, thinking by its effort word.
TEST(GeminiRequests, ChatRoundTripKeepsTheConversation) {
  struct Case {
    std::string effort;
    std::string choice;
  };
  // Effort and tool_choice vary together. Each must come back exactly as written, so none survives
  // as none, and required and a named function both survive the trip through Gemini's function
  // calling config.
  const Case cases[] = {
      {"low", R"("auto")"},
      {"medium", R"("required")"},
      {"high", R"({"function":{"name":"weather"},"type":"function"})"},
      {"none", R"("none")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.effort);
    // The expected result is this same text, so it is written compact with keys sorted at every
    // level. max_tokens 30000 stays under the 65536 ceiling and returns unchanged, and the clock
    // result, itself JSON text, comes back as the same text.
    const std::string chat =
        R"({"max_tokens":30000,"messages":[)"
        R"({"content":"You are terse.","role":"system"},)"
        R"({"content":[{"text":"Where is this?","type":"text"},)"
        R"({"image_url":{"url":"data:image/png;base64,iVBO"},"type":"image_url"}],"role":"user"},)"
        R"({"content":"Checking.","role":"assistant","tool_calls":[)"
        R"({"function":{"arguments":"{\"city\":\"Paris\"}","name":"weather"},"id":"call_a","type":"function"},)"
        R"({"function":{"arguments":"{}","name":"clock"},"id":"call_b","type":"function"}]},)"
        R"({"content":"sunny","role":"tool","tool_call_id":"call_a"},)"
        R"({"content":"{\"time\":\"12:00\"}","role":"tool","tool_call_id":"call_b"},)"
        R"({"content":"It is Paris.","role":"assistant"},)"
        R"({"content":"And tomorrow?","role":"user"}],)"
        R"("model":"m","reasoning_effort":")" +
        c.effort +
        R"(","response_format":{"json_schema":{"name":"response","schema":{"type":"object"}},"type":"json_schema"},)"
        R"("stop":["END"],"temperature":0.3,"tool_choice":)" +
        c.choice +
        R"(,"tools":[{"function":{"name":"weather","parameters":{"properties":{"city":{"type":"string"}},)"
        R"("required":["city"],"type":"object"}},"type":"function"},)"
        R"({"function":{"name":"clock","parameters":{"properties":{},"type":"object"}},"type":"function"}],)"
        R"("top_p":0.8})";
    const object gemini = bodyOf(chatRequestToGemini(chat, channel()));
    expectValidGemini(gemini);
    // Converting back uses model m and no streaming, which matches the model field and the absence
    // of stream fields in the input.
    const object back = bodyOf(geminiRequestToChat(json::serialize(gemini), "m", false, {}));
    EXPECT_EQ(sorted(back), chat);
  }
}

TEST(GeminiRequests, RefusalsNameTheGeminiField) {
  struct Case {
    bool anthropic;
    std::string fields;  // beside "contents" when they bring none of their own
    std::string message;
  };
  // A model turn with one call to f that has no id. The last row follows it with two responses
  // named f, so the second finds no call left to answer.
  const std::string call = R"({"role":"model","parts":[{"functionCall":{"name":"f"}}]})";
  // anthropic picks the translator, and the whole message must match. Messages name the Gemini
  // field path with its indexes, such as tools[1] or contents[0].parts[1]. The rows also show that
  // a functionCall in a user turn, inline data or executable code in a model turn, and contents of
  // null are all refused.
  const Case cases[] = {
      {false, R"("tools":[{"googleSearch":{}}])",
       "tools[0].googleSearch 是 Gemini 的内置工具: chat completions 渠道无法提供"},
      {false, R"("tools":[{"functionDeclarations":[{"name":"f"}]},{"codeExecution":{}}])",
       "tools[1].codeExecution 是 Gemini 的内置工具: chat completions 渠道无法提供"},
      {true, R"("tools":[{"url_context":{}}])", "tools[0].url_context 是 Gemini 的内置工具: Anthropic 渠道无法提供"},
      {false, R"("cachedContent":"cachedContents/abc")",
       "cachedContent(Gemini 服务端缓存的内容): 该渠道没有这份缓存,请发送完整的 contents"},
      {false, R"("generationConfig":{"candidateCount":2})",
       "generationConfig.candidateCount 大于 1: 转换协议后的回答只能有一个候选"},
      {false, R"("generationConfig":{"responseLogprobs":true,"logprobs":3})",
       "generationConfig.responseLogprobs(token 概率): 转换协议后的回答不带 token 概率"},
      {false, R"("generationConfig":{"responseModalities":["TEXT","IMAGE"]})",
       "generationConfig.responseModalities 含 IMAGE: chat completions 渠道只能输出文本"},
      {true, R"("generationConfig":{"speechConfig":{"voiceConfig":{}}})",
       "generationConfig.speechConfig(语音输出): Anthropic 渠道不支持"},
      {false, R"("generationConfig":{"responseMimeType":"text/x.enum"})",
       "generationConfig.responseMimeType \"text/x.enum\": chat completions 渠道无法表达"},
      {true, R"("generationConfig":{"responseMimeType":"application/json"})",
       "generationConfig.responseMimeType \"application/json\": Anthropic 渠道不支持约束 JSON 输出"},
      {false, R"("generationConfig":{"maxOutputTokens":0})", "generationConfig.maxOutputTokens 必须是正整数"},
      {false,
       R"("tools":[{"functionDeclarations":[{"name":"f"}]}],"toolConfig":{"functionCallingConfig":{"mode":"SOMETIMES"}})",
       "toolConfig.functionCallingConfig.mode 的取值 \"SOMETIMES\" 无法识别"},
      {false,
       R"("tools":[{"functionDeclarations":[{"name":"f"}]}],)"
       R"("toolConfig":{"functionCallingConfig":{"mode":"ANY","allowedFunctionNames":["g"]}})",
       "toolConfig.functionCallingConfig.allowedFunctionNames 中的 \"g\" 不是声明过的函数"},
      {false, R"("contents":[])", "请求缺少 contents 数组"},
      {false, R"("contents":null,"systemInstruction":{"parts":[{"text":"hi"}]})", "请求缺少 contents 数组"},
      {false, R"("contents":[{"role":"system","parts":[{"text":"x"}]}])", "contents[0] 的角色 \"system\" 无法识别"},
      {false, R"("contents":[{"parts":[{"inlineData":{"mimeType":"video/mp4","data":"AA"}}]}])",
       "contents[0].parts[0] 的 inlineData(video/mp4): chat completions 渠道无法接收这种内容"},
      {true, R"("contents":[{"parts":[{"text":"x"},{"inlineData":{"mimeType":"audio/wav","data":"AA"}}]}])",
       "contents[0].parts[1] 的 inlineData(audio/wav): Anthropic 渠道无法接收这种内容"},
      {true, R"("contents":[{"parts":[{"inlineData":{"mimeType":"application/pdf","data":"AA"}}]}])",
       "contents[0].parts[0] 的 inlineData(application/pdf): Anthropic 渠道无法接收这种内容"},
      {false, R"("contents":[{"parts":[{"inlineData":{"mimeType":"image/png"}}]}])",
       "contents[0].parts[0] 的 inlineData 没有数据"},
      {false,
       R"("contents":[{"parts":[{"fileData":{"mimeType":"image/png",)"
       R"("fileUri":"https://generativelanguage.googleapis.com/v1beta/files/abc"}}]}])",
       "contents[0].parts[0] 的 fileData 引用了 Gemini "
       "的文件(https://generativelanguage.googleapis.com/v1beta/files/abc): "
       "chat completions 渠道读不到"},
      {false, R"("contents":[{"parts":[{"fileData":{"mimeType":"image/png","fileUri":"gs://bucket/a.png"}}]}])",
       "contents[0].parts[0] 的 fileData 引用了 Gemini 的文件(gs://bucket/a.png): chat completions 渠道读不到"},
      {false, R"("contents":[{"parts":[{"fileData":{"mimeType":"video/mp4","fileUri":"https://x.example/v.mp4"}}]}])",
       "contents[0].parts[0] 的 fileData(video/mp4): chat completions 渠道只能按地址接收图片"},
      {false,
       R"("contents":[{"parts":[{"text":"x"}]},{"role":"model","parts":[{"inlineData":{"mimeType":"image/png","data":"AA"}}]}])",
       "contents[1].parts[0] 的 inlineData: chat completions 渠道无法表达"},
      {false, R"("contents":[{"parts":[{"text":"x"}]},{"role":"model","parts":[{"executableCode":{"code":"1"}}]}])",
       "contents[1].parts[0] 的 executableCode: chat completions 渠道无法表达"},
      {false, R"("contents":[{"parts":[{"text":"x"},{"functionCall":{"name":"f"}}]}])",
       "contents[0].parts[1] 的 functionCall: chat completions 渠道无法表达"},
      {false, R"("contents":[{"parts":[{"functionResponse":{"name":"f","response":{}}}]}])",
       "contents[0].parts[0] 的 functionResponse(\"f\") 找不到对应的 functionCall"},
      {false,
       R"("contents":[{"parts":[{"text":"x"}]},)" + call +
           R"(,{"parts":[{"functionResponse":{"name":"f"}},{"functionResponse":{"name":"f"}}]}])",
       "contents[2].parts[1] 的 functionResponse(\"f\") 找不到对应的 functionCall"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    // The row's fields come first, and a one-text contents is appended unless the row supplies its
    // own. Every other refusal is therefore caused by the row's field alone.
    std::string body = "{" + c.fields;
    if (!c.fields.starts_with(R"("contents")")) body += R"(,"contents":[{"parts":[{"text":"hi"}]}])";
    body += "}";
    auto t = c.anthropic ? geminiRequestToAnthropic(body, "m", false, kAnthropic)
                         : geminiRequestToChat(body, "m", false, {});
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error().kind, ErrorKind::InvalidInput);
    EXPECT_EQ(t.error().message, c.message);
  }
  // Text that is not a JSON object fails at parsing. Only the fixed prefix is checked, since the
  // rest comes from the parser.
  for (std::string_view bad : {"[1]", "{", ""}) {
    auto t = geminiRequestToChat(bad, "m", false, {});
    ASSERT_FALSE(t.ok());
    EXPECT_TRUE(t.error().message.starts_with("解析 Gemini 请求失败: ")) << t.error().message;
  }
}

TEST(GeminiRequests, RefusalsNameTheChatField) {
  struct Case {
    std::string fields;  // replacing the one user message when they bring their own messages
    std::string message;
  };
  // The single user message used by rows that only add a field. Rows without it bring their own
  // messages, or none at all, as in the model-only row.
  const std::string user = R"("messages":[{"role":"user","content":"hi"}])";
  // Image addresses need a type Gemini can infer, so the extension must end the path: both a.png/b
  // and an address without an extension are refused, and data addresses must be base64. A tool
  // message needs the function name from a matching earlier assistant call, so an id with no such
  // call is refused.
  const Case cases[] = {
      {user + R"(,"n":2)", "n 大于 1: 转换协议后的回答只能有一个候选"},
      {user + R"(,"audio":{"voice":"alloy","format":"mp3"})", "audio(音频输出): Gemini 渠道经转换不支持"},
      {user + R"(,"modalities":["text","audio"])", "modalities 含 audio: Gemini 渠道经转换不支持音频输出"},
      {user + R"(,"logprobs":true)", "logprobs: 转换协议后的回答不带 token 概率"},
      {user + R"(,"logit_bias":{"50256":-100})", "logit_bias: Gemini 渠道不支持"},
      {user + R"(,"functions":[{"name":"f"}])", "functions / function_call(旧式函数调用): 请改用 tools / tool_choice"},
      {user + R"(,"web_search_options":{})", "web_search_options(内置网页搜索): Gemini 渠道经转换不支持"},
      {user + R"(,"tools":[{"type":"custom","custom":{"name":"g"}}])",
       "tools[0] 的类型 \"custom\": Gemini 渠道只支持 function 工具"},
      {user + R"(,"tool_choice":{"type":"allowed_tools","allowed_tools":{}})",
       "tool_choice 的类型 \"allowed_tools\": Gemini 渠道只能指定 function 工具"},
      {user + R"(,"tool_choice":"sometimes")", "tool_choice 的取值 \"sometimes\" 无法识别"},
      {user + R"(,"max_tokens":0)", "max_tokens 必须是正整数"},
      {user + R"(,"max_completion_tokens":"many")", "max_completion_tokens 必须是正整数"},
      {user + R"(,"response_format":{"type":"grammar"})", "response_format 的类型 \"grammar\" 无法识别"},
      {R"("model":"m")", "请求缺少 messages 数组"},
      {R"("messages":[{"role":"function","name":"f","content":"x"}])",
       "messages[0] 的角色 function(旧式函数结果): 请改用 tool 消息"},
      {R"("messages":[{"role":"critic","content":"x"}])", "messages[0] 的角色 \"critic\" 无法识别"},
      {R"("messages":[{"role":"user","content":"a"},{"role":"tool","tool_call_id":"zz","content":"r"}])",
       "messages[1] 的 tool_call_id \"zz\" 找不到对应的工具调用: Gemini 渠道需要函数名"},
      {R"("messages":[{"role":"user","content":[{"type":"image_url","image_url":{"url":"https://x.example/photo"}}]}])",
       "messages[0] 的图片地址看不出图片类型(png、jpg、webp、gif、heic): Gemini 渠道按地址取图需要类型,请改用 data: "
       "地址"},
      {R"("messages":[{"role":"user","content":[{"type":"image_url","image_url":{"url":"https://x.example/a.png/b"}}]}])",
       "messages[0] 的图片地址看不出图片类型(png、jpg、webp、gif、heic): Gemini 渠道按地址取图需要类型,请改用 data: "
       "地址"},
      {R"("messages":[{"role":"user","content":[{"type":"image_url","image_url":{"url":"data:image/png,abc"}}]}])",
       "messages[0] 的 image_url 是未经 base64 编码的 data 地址"},
      {R"("messages":[{"role":"user","content":[{"type":"image_url","image_url":{"url":"ftp://x/y.png"}}]}])",
       "messages[0] 的 image_url 既不是 data: 地址也不是 http(s) 地址"},
      {R"("messages":[{"role":"user","content":[{"type":"input_audio","input_audio":{"data":"AA","format":"flac"}}]}])",
       "messages[0] 的 input_audio 格式 \"flac\" 无法识别"},
      {R"("messages":[{"role":"user","content":[{"type":"file","file":{"file_id":"file-1"}}]}])",
       "messages[0] 的文件(file)没有 data: 地址的内容(file_id 引用的文件无法转发)"},
      {R"("messages":[{"role":"system","content":[{"type":"image_url","image_url":{"url":"https://x/y.png"}}]}])",
       "messages[0] 含 Gemini 渠道无法表达的内容类型 \"image_url\""},
      {R"("messages":[{"role":"assistant","tool_calls":[{"id":"c","type":"function","function":{"name":"f"}}]},)"
       R"({"role":"tool","tool_call_id":"c","content":[{"type":"image_url","image_url":{"url":"https://x/y.png"}}]}])",
       "messages[1] 含 Gemini 渠道无法表达的内容类型 \"image_url\""},
      {R"("messages":[{"role":"assistant","tool_calls":[{"id":"1","type":"function",)"
       R"("function":{"name":"f","arguments":"{\"a\":"}}]}])",
       "messages[0].tool_calls[0] 的 arguments 不是 JSON 对象"},
      {R"("messages":[{"role":"assistant","tool_calls":[{"id":"1","type":"custom","custom":{"name":"g","input":"x"}}]}])",
       "messages[0].tool_calls[0] 的类型 \"custom\": Gemini 渠道只支持 function 工具调用"},
      {R"("messages":[{"role":"assistant","content":"x","audio":{"id":"a1"}}])",
       "messages[0] 含音频(audio): Gemini 渠道不支持"},
      {R"("messages":[{"role":"assistant","function_call":{"name":"f","arguments":"{}"}}])",
       "messages[0] 含旧式 function_call: 请改用 tool_calls"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    // Each body is the row's fields wrapped in braces, sent to a default Gemini channel.
    auto t = chatRequestToGemini("{" + c.fields + "}", channel());
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error().kind, ErrorKind::InvalidInput);
    EXPECT_EQ(t.error().message, c.message);
  }
  // A JSON value that is not an object gets the full message, while malformed text is checked by
  // its prefix only.
  EXPECT_EQ(chatRequestToGemini("[1]", channel()).error().message, "解析 OpenAI 请求失败: 请求体不是 JSON 对象");
  EXPECT_TRUE(chatRequestToGemini("{", channel()).error().message.starts_with("解析 OpenAI 请求失败: "));
}

// Gemini CLI's requests (captured from the CLI, long texts shortened) as chat and Anthropic channels take them.
TEST(GeminiRequests, GeminiCliToolTurn) {
  // A gemini_cli fixture whose conversion the assertions below pin down: a system text, a user
  // turn, a model call and its response.
  const object in = fixture("gemini_cli", "tool_result_turn.json");
  auto t = geminiRequestToChat(json::serialize(in), "deepseek-chat", true, {});
  const object out = bodyOf(t);
  ASSERT_TRUE(t.ok());
  expectValidChat(out);
  const array& m = out.at("messages").as_array();
  // The four messages are the system text, the merged user text, the assistant call and its tool
  // result.
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0].at("role"), "system");
  EXPECT_EQ(str(m[0].at("content")), str(in.at("systemInstruction").at("parts").at(0).at("text")));
  // The session context and the prompt, one user text.
  EXPECT_TRUE(str(m[1].at("content")).starts_with("<session_context>"));
  // The two user text parts become one string, with the prompt after a newline.
  EXPECT_TRUE(str(m[1].at("content")).ends_with("\nWhat does notes.txt say?"));
  // The fixture's call carries its own id, so no call_ id is generated and the tool message must
  // reuse that id.
  const std::string id = str(in.at("contents").at(1).at("parts").at(0).at("functionCall").at("id"));
  EXPECT_EQ(str(m[2].at("tool_calls").at(0).at("id")), id);
  EXPECT_EQ(*json::parse(str(m[2].at("tool_calls").at(0).at("function").at("arguments"))),
            *json::parse(R"({"file_path":"notes.txt"})"));
  // The result arrives as plain text rather than JSON, and the tool message carries no other keys.
  EXPECT_EQ(sorted(m[3]), R"({"content":"hello world\n","role":"tool","tool_call_id":")" + id + "\"}");
  std::set<std::string> names;
  for (const value& tool : out.at("tools").as_array()) {
    names.insert(str(tool.at("function").at("name")));
    // Each tool's parameters come out with the lower-case JSON Schema type object, whatever casing
    // the client declared.
    EXPECT_EQ(tool.at("function").at("parameters").at("type"), "object");
  }
  // Eight distinct names, so no declaration was lost or duplicated when the declarations were
  // merged.
  EXPECT_EQ(names.size(), 8u);
  EXPECT_TRUE(names.contains("read_file"));
  EXPECT_EQ(out.at("reasoning_effort"), "high");
  EXPECT_EQ(t->note, "reasoning_effort=high(来自 thinkingLevel=HIGH)");
  EXPECT_FALSE(out.contains("top_k"));  // OpenAI refuses it

  // The pending tool result keeps Anthropic's thinking off; the call and its result keep their id.
  auto a = geminiRequestToAnthropic(json::serialize(in), "claude-sonnet-4-5", true, kAnthropic);
  const object anthropic = bodyOf(a);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->note, "thinking.type=disabled(工具调用进行中,缺少上游要求的先前思考块)(来自 effort=high)");
  const array& am = anthropic.at("messages").as_array();
  // Three messages: the user text, the assistant call at index 1 and its result at index 2, both
  // keyed by the client's id.
  ASSERT_EQ(am.size(), 3u);
  EXPECT_EQ(str(am[1].at("content").at(0).at("id")), id);
  EXPECT_EQ(str(am[2].at("content").at(0).at("tool_use_id")), id);
  // stream is true because the third argument asked for streaming.
  EXPECT_EQ(anthropic.at("stream"), true);
  EXPECT_EQ(anthropic.at("top_k"), 64);  // Anthropic samples by it too
}

TEST(GeminiRequests, GeminiCliImageFromATool) {
  const object out =
      bodyOf(geminiRequestToChat(json::serialize(fixture("gemini_cli", "image_result_turn.json")), "gpt-up", true, {}));
  expectValidChat(out);
  const array& m = out.at("messages").as_array();
  ASSERT_GE(m.size(), 2u);
  // The tool message holds only text, ending in kToolMediaFollows. The image moves to the last
  // message, a user turn whose first part is toolMediaLabel for the same call id.
  const object& tool = m[m.size() - 2].as_object();
  EXPECT_EQ(tool.at("role"), "tool");
  EXPECT_EQ(str(tool.at("content")), "Binary content provided (1 item(s)).\n" + std::string(kToolMediaFollows));
  EXPECT_EQ(m.back().at("role"), "user");
  const array& parts = m.back().at("content").as_array();
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(str(parts[0].at("text")), toolMediaLabel(str(tool.at("tool_call_id"))));
  // Only the start of the URL is checked: the image arrives as a base64 data URL of type
  // image/png.
  EXPECT_TRUE(str(parts[1].at("image_url").at("url")).starts_with("data:image/png;base64,iVBORw0KGgo"));
}

// The CLI picks its model with a call for JSON by a schema it writes in Gemini's capitals.
TEST(GeminiRequests, GeminiCliRouterCall) {
  const std::string in = json::serialize(fixture("gemini_cli", "router_turn.json"));
  const object out = bodyOf(geminiRequestToChat(in, "gpt-up", false, {}));
  EXPECT_EQ(out.at("messages").as_array().size(), 3u);  // the system text and two user turns
  // Gemini's capital type names are lower-cased and the descriptions are kept. The schema is named
  // response in both conversions shown here.
  EXPECT_EQ(sorted(out.at("response_format")),
            R"({"json_schema":{"name":"response","schema":{"properties":{)"
            R"("complexity_reasoning":{"description":"Brief explanation for the score.","type":"string"},)"
            R"("complexity_score":{"description":"Complexity score from 1-100.","type":"integer"}},)"
            R"("required":["complexity_reasoning","complexity_score"],"type":"object"}},"type":"json_schema"})");
  // Anthropic has no constrained JSON output, so the same request is refused rather than sent
  // without its schema.
  auto a = geminiRequestToAnthropic(in, "claude-up", false, kAnthropic);
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().message,
            "generationConfig.responseMimeType \"application/json\": Anthropic 渠道不支持约束 JSON 输出");
}

// Claude Code's real turns reach a Gemini channel whole, its thinking by the budget it asked for.
TEST(GeminiRequests, ClaudeCodeTurnsForAGeminiChannel) {
  struct Case {
    const char* fixture;
    std::string thinking;  // generationConfig.thinkingConfig
  };
  // An empty thinking string skips the thinkingConfig check for that fixture. The others state the
  // exact budget the converted body must carry.
  const Case cases[] = {
      {"first_turn.json", ""},
      {"tool_result_turn.json", R"({"includeThoughts":true,"thinkingBudget":8192})"},
      {"tool_search_turn.json", ""},
      {"image_result_turn.json", ""},
      {"custom_model_turn.json", ""},
      {"thinking_budget.json", R"({"includeThoughts":true,"thinkingBudget":4000})"},
      {"no_thinking.json", R"({"includeThoughts":true,"thinkingBudget":24576})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const object in = fixture("claude_code", c.fixture);
    auto t = anthropicRequestToGemini(json::serialize(in), channel());
    const object out = bodyOf(t);
    ASSERT_TRUE(t.ok());
    expectValidGemini(out);
    const object& g = out.at("generationConfig").as_object();
    // Every fixture's output limit must fit within Gemini's 65536, whatever max_tokens the client
    // asked for.
    EXPECT_LE(g.at("maxOutputTokens").to_number<int64_t>(), 65536);
    if (!c.thinking.empty()) {
      EXPECT_EQ(sorted(g.at("thinkingConfig")), c.thinking);
    }
    // Claude Code's billing line is no instruction to any model.
    EXPECT_EQ(sorted(out.at("systemInstruction")).find("x-anthropic-billing-header"), std::string::npos);
    // Channel settings switch thinking off.
    const object off = bodyOf(anthropicRequestToGemini(json::serialize(in), channel("off")));
    // An off channel drops thinkingConfig even for fixtures whose default conversion carries one.
    EXPECT_FALSE(off.at("generationConfig").as_object().contains("thinkingConfig"));
  }
  // A tool's picture reaches Gemini as inline data of the user's turn.
  const object image =
      bodyOf(anthropicRequestToGemini(json::serialize(fixture("claude_code", "image_result_turn.json")), channel()));
  // Only the presence of an inlineData part in contents is checked, not its bytes.
  EXPECT_NE(sorted(image.at("contents")).find(R"({"inlineData":{"data":")"), std::string::npos);
}

// Codex's turns reach a Gemini channel as they reach a chat channel: the same tools under the same names, its
// built-in tools left out and said so.
TEST(GeminiRequests, CodexTurnsForAGeminiChannel) {
  for (const char* name :
       {"first_turn.json", "namespaced_call_turn.json", "freeform_call_turn.json", "view_image_turn.json"}) {
    SCOPED_TRACE(name);
    const std::string body = json::serialize(fixture("codex", name));
    // The same fixture goes through the chat translator first, and its results are the reference
    // the Gemini path must match.
    auto chat = responsesRequestToChat(body, "m");
    ASSERT_TRUE(chat.ok()) << chat.error().message;
    auto t = responsesRequestToGemini(body, channel());
    const object out = bodyOf(t);
    ASSERT_TRUE(t.ok());
    expectValidGemini(out);
    // The Gemini path must leave out the same items and report the same client_tools as the chat
    // path does for this body.
    EXPECT_EQ(t->omitted, chat->omitted);
    EXPECT_EQ(t->client_tools, chat->client_tools);
    std::set<std::string> chat_names, gemini_names;
    const value chat_body = *json::parse(chat->body);
    for (const value& tool : chat_body.at("tools").as_array()) {
      chat_names.insert(str(tool.at("function").at("name")));
    }
    // Gemini names are read from tools[0] only, which is also where expectValidGemini looks for
    // duplicates.
    for (const value& d : out.at("tools").at(0).at("functionDeclarations").as_array()) {
      gemini_names.insert(str(d.at("name")));
    }
    EXPECT_EQ(gemini_names, chat_names);
  }
  // A refusal of the Gemini step names the Responses field.
  auto t = responsesRequestToGemini(R"({"input":"hi","max_output_tokens":0})", channel());
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().message, "max_output_tokens 必须是正整数");
}

}  // namespace
}  // namespace corvane::translate
