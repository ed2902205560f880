#pragma once
// A line-oriented reader of the few TOML settings Corvane looks at in Codex's config.toml.
//
// This is deliberately not a TOML parser: a user's file may hold anything (plugins, MCP servers, invalid lines),
// and the readers must never reject it. A line is a header ("[...]"), a key line ("key = value"), a comment or
// blank. Lines inside a multi-line string (""" or ''') are text, never headers or keys, so an instruction block
// that happens to contain "model = ..." is not mistaken for the setting.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::toolcfg {

// A TOML basic string: backslashes doubled, then double quotes escaped, control characters as \uXXXX, in
// double quotes.
std::string quoteTOML(std::string_view text);

// Trims, then drops one pair of matching double or single quotes around the text. Escapes are not interpreted.
std::string unquoteTOML(std::string_view text);

struct KeyValue {
  std::string key;
  std::string value;
  bool ok = false;  // false: not a key line (no "=", or "=" first)
};
// Splits at the first "="; both sides trimmed; a " #" comment after the value is cut off.
KeyValue splitTOMLKV(std::string_view line);

// The name of a table header; "[x]", "[[x]]" and "[x] # note" all give "x".
std::string headerName(std::string_view line);

using TOMLValues = std::map<std::string, std::string>;

// Key → unquoted value of the key lines before the first named header (a later duplicate wins).
TOMLValues scanTOMLTopLevel(std::string_view text);

// Key → unquoted value of the key lines under every header whose bracket-stripped name equals `table`.
TOMLValues scanTOMLTable(std::string_view text, std::string_view table);

// Where a line leaves an open multi-line string, for walkers that go line by line.
enum class MultiLine { None, Basic, Literal };
// The state after `line`, given the state before it. Comments and one-line strings are skipped over.
MultiLine multiLineAfter(std::string_view line, MultiLine before);

// The lines of a text split at LF (a trailing CR stays on its line).
std::vector<std::string_view> splitLines(std::string_view text);

}  // namespace corvane::toolcfg
