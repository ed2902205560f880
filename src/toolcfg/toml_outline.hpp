#pragma once
// The outline of a TOML text: its table headers and its key/value pairs with their absolute keys and where each
// stands in the text, down into inline tables. Values are followed to their end across lines (multi-line strings,
// arrays, inline tables), so that a line inside a value is never taken for a header or a key.
//
// The outline never fails: a line it cannot read (invalid TOML) is passed over and reading goes on at the next
// line. Escapes, numbers and dates are not checked; the outline knows where things are, not whether they are valid.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "toolcfg/toml.hpp"

namespace corvane::toolcfg {

struct TOMLEntry {
  enum class Kind { String, InlineTable, Array, Other };

  TOMLPath path;  // absolute: the table's key, then the key's own parts
  size_t key_begin = 0, key_end = 0;
  // The value as written. When the value could not be read, `value_ok` is false and the rest of its line stands
  // for it (`text` holds that rest as splitTOMLKV reads it).
  size_t value_begin = 0, value_end = 0;
  bool value_ok = false;
  Kind kind = Kind::Other;
  std::string text;  // a string's content with its escapes read; the written text of any other value

  // An inline table's members, and where more would go: just after the last member (after its comma when a
  // trailing comma follows it), or just inside the "{" when there is none.
  std::vector<TOMLEntry> members;
  size_t append_at = 0;
  bool trailing_comma = false;
  // A member's comma after its value; npos when none.
  size_t comma = std::string_view::npos;

  // Pairs of the document (not members): from the start of the first line to the end of the last one, without
  // its line feed, and the index of the header it stands under (-1 before the first header).
  size_t line_begin = 0, line_end = 0;
  int header = -1;
};

struct TOMLHeader {
  TOMLPath path;
  bool array = false;  // [[...]]
  bool named = true;   // false: a line that begins with "[" holding no readable key; pairs under it are left out
  size_t line_begin = 0, line_end = 0;
};

struct TOMLOutline {
  std::vector<TOMLHeader> headers;
  std::vector<TOMLEntry> entries;  // pairs of the document, in order
  size_t unread_lines = 0;         // lines passed over as unreadable
};

TOMLOutline outlineTOML(std::string_view text);

// Calls `f(entry, container)` for every pair: the document's (container nullptr) and, depth first, the members
// of inline tables (container: the inline table). Values inside arrays are not visited.
template <class F>
void forEachTOMLEntry(const std::vector<TOMLEntry>& entries, F&& f, const TOMLEntry* container = nullptr) {
  for (const auto& e : entries) {
    f(e, container);
    if (e.kind == TOMLEntry::Kind::InlineTable) forEachTOMLEntry(e.members, f, &e);
  }
}

// A pair's value as a reader wants it: a string's content, else the written text.
std::string tomlValueText(const TOMLEntry& entry);

}  // namespace corvane::toolcfg
