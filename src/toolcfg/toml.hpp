#pragma once
// Reading the few TOML settings Corvane looks at in Codex's config.toml, and writing TOML keys and strings.
//
// A user's file may hold anything (plugins, MCP servers, invalid lines), and the readers never reject it: they
// work on the outline of the file (toml_outline.hpp), which knows every form a setting can take - a key under a
// table header, a dotted key, a member of an inline table - and passes over lines it cannot read.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::toolcfg {

// A key as its parts: `model_providers.corvane` and `[model_providers."corvane"]` are both
// {"model_providers", "corvane"}.
using TOMLPath = std::vector<std::string>;

// A TOML basic string: backslashes doubled, then double quotes escaped, control characters as \uXXXX, bytes that
// are not UTF-8 as \uFFFD (TOML files are UTF-8; Codex refuses anything else), in double quotes.
std::string quoteTOML(std::string_view text);

// Trims, then drops one pair of matching double or single quotes around the text. Escapes are not interpreted.
std::string unquoteTOML(std::string_view text);

// A bare key: one or more ASCII letters, digits, "_" and "-".
bool bareTOMLKey(std::string_view key);
// The key as written into a file: its parts joined by ".", each bare when it can be, else quoted.
std::string tomlKey(const TOMLPath& path);
// The parts of a written key (`a."b.c".'d'`); false when `key` is not one key.
bool parseTOMLKey(std::string_view key, TOMLPath& path);

struct KeyValue {
  std::string key;
  std::string value;
  bool ok = false;  // false: not a key line (no "=", or "=" first)
};
// Splits at the first "="; both sides trimmed; a " #" comment after the value is cut off. The reading of a line
// whose value is not complete TOML.
KeyValue splitTOMLKV(std::string_view line);

// The name of a table header; "[x]", "[[x]]" and "[x] # note" all give "x".
std::string headerName(std::string_view line);

using TOMLValues = std::map<std::string, std::string>;

// Key → value of the one-part keys of the root table (the key lines before the first table header; a later
// duplicate wins). A string's value is its content with escapes read; any other value is its text as written.
TOMLValues scanTOMLTopLevel(std::string_view text);

// Key → value of the keys of one table, in whatever form the file defines them: under the table's header (or
// every header of that name), as dotted keys from a table above it, or inside an inline table.
TOMLValues scanTOMLTable(std::string_view text, const TOMLPath& table);
// `table` written as a TOML key ("model_providers.corvane").
TOMLValues scanTOMLTable(std::string_view text, std::string_view table);

// The lines of a text split at LF (a trailing CR stays on its line).
std::vector<std::string_view> splitLines(std::string_view text);

}  // namespace corvane::toolcfg
