// The OpenClaw file reader on any text: no crash, no sanitizer report, stripping never grows the text, and on
// plain JSON it agrees with the project's JSON parser: stripping leaves the text as it is (unless a string holds a
// comma before a closing bracket, which the comma pass is known to take), the reader gives the same object, and
// the same document with comments and trailing commas added everywhere reads as the same object too.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "toolcfg/json5.hpp"

using namespace corvane;
using namespace corvane::toolcfg;

namespace {

bool commaBeforeClose(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != ',') continue;
    size_t j = i + 1;
    while (j < text.size() && (text[j] == ' ' || text[j] == '\t' || text[j] == '\r' || text[j] == '\n')) ++j;
    if (j < text.size() && (text[j] == '}' || text[j] == ']')) return true;
  }
  return false;
}

// Comments with the characters that could fool the stripper: quotes, the other comment form, commas, brackets.
constexpr std::string_view kLineComment = "// it's \"quoted\" /* not a block, } ]\n";
constexpr std::string_view kBlockComment = "/* a // b ' \" , } ] * / */";

// `json` (valid JSON) with a comment after every opening bracket, colon and comma, a trailing comma in every
// non-empty container, and every comma inside a string written as the escape \u002c (the comma pass does not
// look at strings, and the escape reads back as the same comma).
std::string commented(std::string_view json) {
  std::string out;
  std::vector<bool> filled;  // per open container: holds a value
  bool in_string = false;
  int n = 0;
  auto comment = [&] { out += (n++ % 2) ? kLineComment : kBlockComment; };
  for (size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (in_string) {
      if (c == '\\') {
        out += c;
        out += json[++i];
      } else if (c == ',') {
        out += "\\u002c";
      } else {
        if (c == '"') in_string = false;
        out += c;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        if (!filled.empty()) filled.back() = true;
        out += c;
        break;
      case '{':
      case '[':
        if (!filled.empty()) filled.back() = true;
        filled.push_back(false);
        out += c;
        comment();
        break;
      case '}':
      case ']':
        if (filled.back()) {
          out += ',';
          comment();
        }
        filled.pop_back();
        out += c;
        break;
      case ':':
      case ',':
        out += c;
        comment();
        break;
      case ' ':
      case '\t':
      case '\r':
      case '\n':
        out += c;
        break;
      default:  // numbers, true, false, null
        if (!filled.empty()) filled.back() = true;
        out += c;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string stripped = stripJSON5(text);
  if (stripped.size() > text.size()) std::abort();
  const auto read = parseJSON5(text);

  const auto plain = json::parse(text);
  if (!plain) return 0;
  if (!commaBeforeClose(text) && stripped != text) std::abort();
  if (!plain->is_object()) {
    if (read) std::abort();
    return 0;
  }
  if (!read || *read != plain->as_object()) std::abort();

  const auto again = parseJSON5(commented(text));
  if (!again || *again != plain->as_object()) std::abort();
  return 0;
}
