#include "toolcfg/json5.hpp"

namespace corvane::toolcfg {

namespace {

std::string dropComments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  char quote = 0;  // the quote that opened the current string, 0 outside strings
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      out += c;
      if (c == '\\' && i + 1 < text.size()) {
        out += text[++i];
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      out += c;
      continue;
    }
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      const size_t lf = text.find('\n', i + 2);
      out += '\n';
      if (lf == std::string_view::npos) break;
      i = lf;
      continue;
    }
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const size_t end = text.find("*/", i + 2);
      if (end == std::string_view::npos) break;
      i = end + 1;
      continue;
    }
    out += c;
  }
  return out;
}

std::string dropTrailingCommas(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ',') {
      size_t j = i + 1;
      while (j < text.size() && (text[j] == ' ' || text[j] == '\t' || text[j] == '\r' || text[j] == '\n')) ++j;
      if (j < text.size() && (text[j] == '}' || text[j] == ']')) continue;
    }
    out += text[i];
  }
  return out;
}

Result<json::object> parseObject(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return parsed.error();
  if (!parsed->is_object()) return Error(ErrorKind::InvalidInput, "JSON 顶层不是对象");
  return std::move(parsed->as_object());
}

}  // namespace

std::string stripJSON5(std::string_view text) {
  return dropTrailingCommas(dropComments(text));
}

Result<json::object> parseJSON5(std::string_view bytes) {
  if (auto plain = parseObject(bytes)) return plain;
  return parseObject(stripJSON5(bytes));
}

}  // namespace corvane::toolcfg
