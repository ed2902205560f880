#include "toolcfg/toml.hpp"

#include <fmt/format.h>

#include "core/strings.hpp"

namespace corvane::toolcfg {

using core::trimSpace;

std::string quoteTOML(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      // TOML forbids control characters in a basic string, and a raw line break would end the value early: the
      // rest of a model name would be written as lines of the user's file.
      out += fmt::format("\\u{:04X}", static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

std::string unquoteTOML(std::string_view text) {
  std::string_view t = trimSpace(text);
  if (t.size() >= 2 && ((t.front() == '"' && t.back() == '"') || (t.front() == '\'' && t.back() == '\''))) {
    t = t.substr(1, t.size() - 2);
  }
  return std::string(t);
}

KeyValue splitTOMLKV(std::string_view line) {
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos || eq == 0) return {};
  KeyValue kv;
  kv.key = std::string(trimSpace(line.substr(0, eq)));
  std::string_view value = trimSpace(line.substr(eq + 1));
  if (size_t hash = value.find(" #"); hash != std::string_view::npos) value = trimSpace(value.substr(0, hash));
  kv.value = std::string(value);
  kv.ok = true;
  return kv;
}

namespace {

// A trimmed header line without the comment after its closing bracket: "[x]  # note" is the header of x. Without
// this the table would not be found and a second one of the same name appended, which Codex rejects.
std::string_view withoutHeaderComment(std::string_view t) {
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] != ']') continue;
    size_t end = i + 1;
    if (end < t.size() && t[end] == ']') ++end;
    const std::string_view rest = trimSpace(t.substr(end));
    if (rest.empty() || rest.front() == '#') return t.substr(0, end);
  }
  return t;
}

}  // namespace

std::string headerName(std::string_view line) {
  std::string_view t = withoutHeaderComment(trimSpace(line));
  for (int round = 0; round < 2; ++round) {
    if (!t.empty() && t.front() == '[') t.remove_prefix(1);
    if (!t.empty() && t.back() == ']') t.remove_suffix(1);
  }
  return std::string(trimSpace(t));
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    const size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
}

MultiLine multiLineAfter(std::string_view line, MultiLine state) {
  size_t i = 0;
  while (i < line.size()) {
    switch (state) {
      case MultiLine::Basic:
        if (line[i] == '\\') {
          i += 2;  // an escaped quote does not close the string
        } else if (line.substr(i, 3) == "\"\"\"") {
          state = MultiLine::None;
          i += 3;
        } else {
          ++i;
        }
        break;
      case MultiLine::Literal:
        if (line.substr(i, 3) == "'''") {
          state = MultiLine::None;
          i += 3;
        } else {
          ++i;
        }
        break;
      case MultiLine::None: {
        const char c = line[i];
        if (c == '#') return state;
        if (line.substr(i, 3) == "\"\"\"") {
          state = MultiLine::Basic;
          i += 3;
        } else if (line.substr(i, 3) == "'''") {
          state = MultiLine::Literal;
          i += 3;
        } else if (c == '"') {
          for (++i; i < line.size() && line[i] != '"'; ++i) {
            if (line[i] == '\\') ++i;
          }
          ++i;
        } else if (c == '\'') {
          const size_t close = line.find('\'', i + 1);
          i = close == std::string_view::npos ? line.size() : close + 1;
        } else {
          ++i;
        }
        break;
      }
    }
  }
  return state;
}

namespace {

std::string_view stripBrackets(std::string_view t) {
  t = withoutHeaderComment(t);
  while (!t.empty() && (t.front() == '[' || t.front() == ']')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == '[' || t.back() == ']')) t.remove_suffix(1);
  return t;
}

// Calls `on_line(trimmed)` for every line that is a header or a key line candidate: not blank, not a comment, not
// inside a multi-line string.
template <class F>
void forEachSettingLine(std::string_view text, F&& on_line) {
  MultiLine state = MultiLine::None;
  for (std::string_view raw : splitLines(text)) {
    const MultiLine before = state;
    state = multiLineAfter(raw, before);
    if (before != MultiLine::None) continue;
    std::string_view line = trimSpace(raw);
    if (line.empty() || line.front() == '#') continue;
    on_line(line);
  }
}

}  // namespace

TOMLValues scanTOMLTopLevel(std::string_view text) {
  TOMLValues out;
  bool top = true;
  forEachSettingLine(text, [&](std::string_view line) {
    if (line.front() == '[') {
      top = trimSpace(stripBrackets(line)).empty();
      return;
    }
    if (!top) return;
    if (KeyValue kv = splitTOMLKV(line); kv.ok) out[kv.key] = unquoteTOML(kv.value);
  });
  return out;
}

TOMLValues scanTOMLTable(std::string_view text, std::string_view table) {
  TOMLValues out;
  std::string_view section;
  forEachSettingLine(text, [&](std::string_view line) {
    if (line.front() == '[') {
      section = stripBrackets(line);
      return;
    }
    if (section != table) return;
    if (KeyValue kv = splitTOMLKV(line); kv.ok) out[kv.key] = unquoteTOML(kv.value);
  });
  return out;
}

}  // namespace corvane::toolcfg
