#pragma once
// Request bodies shaped like what coding tools send: a long conversation about code, so that its strings are full
// of \n, \t, \" and \\ escapes and some Chinese, with tool definitions (nested schemas) and the model named last,
// after everything a scanner has to walk past. A body of all 'x' would flatter every JSON reader.

#include <string>

#include <fmt/format.h>

#include "core/json.hpp"

namespace corvane::bench {

inline const std::string kSmallChat =
    R"({"model":"small","messages":[{"role":"user","content":"Say hello in one short sentence."}]})";

// A chat-completions body of at least `min_bytes`, built from whole turns.
inline std::string codingConversation(size_t min_bytes, const std::string& model = "small") {
  static constexpr const char* kCode = R"(```cpp
#include "relay/pipeline.hpp"

// Returns the index of the "model" key, or -1.
int findModel(const std::string& body) {
	if (body.empty()) return -1;
	const auto pos = body.find("\"model\"");
	std::printf("%s: %zu\n", body.c_str(), pos);
	return pos == std::string::npos ? -1 : static_cast<int>(pos);  // see C:\src\relay\body.cpp
}
```)";
  static constexpr const char* kAsk =
      "这段代码在 Windows 上为什么会报错?路径是 C:\\Users\\dev\\project\\src。\n"
      "The test prints \"expected 3, got -1\" when the body starts with a BOM.\nHere is the function:\n";
  static constexpr const char* kAnswer =
      "The lookup fails because `find` matches the first \"model\" anywhere, even inside a message.\n"
      "Walk the top level instead:\n";
  std::string body = R"({"messages":[{"role":"system","content":)";
  json::appendQuoted(body, "You are a careful coding assistant.\nAnswer with code blocks.\n\tBe brief.");
  body += "}";
  for (int turn = 0; body.size() < min_bytes; ++turn) {
    body += fmt::format(R"(,{{"role":"{}","content":)", turn % 2 == 0 ? "user" : "assistant");
    json::appendQuoted(body, fmt::format("{}(turn {})\n{}", turn % 2 == 0 ? kAsk : kAnswer, turn, kCode));
    body += "}";
  }
  body += R"(],"tools":[)";
  for (int t = 0; t < 8; ++t) {
    if (t > 0) body += ",";
    body += fmt::format(
        R"({{"type":"function","function":{{"name":"tool_{}","description":"Reads a file.\nReturns its text.",)"
        R"("parameters":{{"type":"object","properties":{{"path":{{"type":"string","description":"A \"path\""}},)"
        R"("model":{{"type":"string"}},"limit":{{"type":"integer","minimum":1,"maximum":2000}}}},)"
        R"("required":["path"]}}}}}})",
        t);
  }
  body += R"(],"temperature":0.2,"max_tokens":1024,"stream":false,"model":)";
  json::appendQuoted(body, model);
  body += "}";
  return body;
}

}  // namespace corvane::bench
