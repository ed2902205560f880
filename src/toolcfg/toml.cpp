/*
 * Text-level TOML helpers for editing config files line by line: quoting and unquoting values,
 * splitting key = value lines, reading table headers, checking bare keys and building dotted keys.
 * It also collects a file's top-level values, or one table's values, through the outline parser.
 */
#include "toolcfg/toml.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/strings.hpp"
#include "toolcfg/toml_outline.hpp"

namespace corvane::toolcfg {

using core::trimSpace;

std::string quoteTOML(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // decodeRune moves i past the whole UTF-8 sequence, and the --i makes up for the loop's own
    // ++i.
    if (static_cast<unsigned char>(c) >= 0x80) {
      const size_t start = i;
      // A U+FFFD result over a single byte (an invalid byte) is written as the escape; a real
      // three-byte U+FFFD is copied as it is.
      if (core::decodeRune(text, i) == 0xFFFD && i == start + 1) {
        out += "\\uFFFD";
      } else {
        out.append(text.substr(start, i - start));
      }
      --i;
    } else if (c == '\\') {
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
  // Only a matching pair of outer quotes is removed and escapes inside are not decoded, so "a\"b"
  // keeps its backslash.
  if (t.size() >= 2 && ((t.front() == '"' && t.back() == '"') || (t.front() == '\'' && t.back() == '\''))) {
    t = t.substr(1, t.size() - 2);
  }
  return std::string(t);
}

KeyValue splitTOMLKV(std::string_view line) {
  const size_t eq = line.find('=');
  // A line with no '=' or starting with '=' yields a KeyValue whose ok is false.
  if (eq == std::string_view::npos || eq == 0) return {};
  KeyValue kv;
  kv.key = std::string(trimSpace(line.substr(0, eq)));
  std::string_view value = trimSpace(line.substr(eq + 1));
  // Only " #" (space, then hash) starts a comment, so the '#' in a value like a#b stays.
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
    // The "]]" that closes an array-of-tables header is kept together.
    if (end < t.size() && t[end] == ']') ++end;
    const std::string_view rest = trimSpace(t.substr(end));
    // A ']' followed by more than a comment is skipped and the search goes on to the next one.
    if (rest.empty() || rest.front() == '#') return t.substr(0, end);
  }
  return t;
}

}  // namespace

std::string headerName(std::string_view line) {
  std::string_view t = withoutHeaderComment(trimSpace(line));
  // Two rounds strip both [[x]] and [x] down to x.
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
      // A trailing newline yields a final empty line, so "a\nb\n" gives "a", "b", "". The '\r' of
      // CRLF lines stays at the end of each line.
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
}

bool bareTOMLKey(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    // Only ASCII letters, digits, '_' and '-' count.
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) {
      return false;
    }
  }
  return true;
}

std::string tomlKey(const TOMLPath& path) {
  std::string out;
  for (const auto& part : path) {
    if (!out.empty()) out += '.';
    // For example, {"model_providers", "my.relay"} gives model_providers."my.relay".
    out += bareTOMLKey(part) ? part : quoteTOML(part);
  }
  return out;
}

TOMLValues scanTOMLTopLevel(std::string_view text) {
  TOMLValues out;
  for (const auto& e : outlineTOML(text).entries) {
    // Only entries before any header with a one-part key count, so a top-level a.b = 1 is left
    // out. A later duplicate overwrites an earlier one.
    if (e.header < 0 && e.path.size() == 1) out[e.path[0]] = tomlValueText(e);
  }
  return out;
}

TOMLValues scanTOMLTable(std::string_view text, const TOMLPath& table) {
  TOMLValues out;
  forEachTOMLEntry(outlineTOML(text).entries, [&](const TOMLEntry& e, const TOMLEntry*) {
    // Only direct children of the table match; a deeper key under it is skipped.
    if (e.path.size() == table.size() + 1 && std::equal(table.begin(), table.end(), e.path.begin())) {
      out[e.path.back()] = tomlValueText(e);
    }
  });
  return out;
}

TOMLValues scanTOMLTable(std::string_view text, std::string_view table) {
  TOMLPath path;
  // A table name that does not parse as a key gives no values.
  if (!parseTOMLKey(table, path)) return {};
  return scanTOMLTable(text, path);
}

}  // namespace corvane::toolcfg
