#include "toolcfg/toml_edit.hpp"

#include <algorithm>
#include <optional>
#include <set>

#include "core/strings.hpp"

namespace corvane::toolcfg {

using core::trimSpace;

namespace {

std::string normalizeLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

bool contains(const std::vector<std::string>& keys, const std::string& key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The index of the line that closes a multi-line value opened on line `at` (`state` is the state after that
// line), or `at` when the value ends on its own line or never closes. A rewritten or dropped key takes its whole
// value with it: a closing """ left behind would open a string that swallows the rest of the file.
size_t valueEnd(const std::vector<std::string_view>& lines, size_t at, MultiLine state) {
  for (size_t i = at + 1; state != MultiLine::None && i < lines.size(); ++i) {
    state = multiLineAfter(lines[i], state);
    if (state == MultiLine::None) return i;
  }
  return at;
}

}  // namespace

std::string editTOML(std::string_view text, const TOMLEdit& edit) {
  const std::string normalized = normalizeLineEnds(text);
  std::vector<std::string_view> in = splitLines(normalized);
  if (!in.empty() && in.back().empty()) in.pop_back();

  std::vector<std::string> out;
  out.reserve(in.size() + 8);
  std::optional<size_t> first_header;  // index in `out`
  std::optional<size_t> after_target;  // index in `out` of the first header following the target header
  bool target_seen = false;
  bool in_header_zone = false;  // a header has been seen
  bool in_target = false;
  std::set<std::string> top_done, table_done;
  MultiLine state = MultiLine::None;

  for (size_t i = 0; i < in.size(); ++i) {
    const std::string_view raw = in[i];
    const MultiLine before = state;
    state = multiLineAfter(raw, before);
    const std::string_view line = trimSpace(raw);
    if (before != MultiLine::None || line.empty() || line.front() == '#') {
      out.emplace_back(raw);
      continue;
    }
    if (line.front() == '[') {
      const std::string name = headerName(line);
      if (!first_header) first_header = out.size();
      if (target_seen && !after_target) after_target = out.size();
      in_header_zone = true;
      in_target = name == edit.table;
      if (in_target) target_seen = true;
      out.emplace_back(raw);
      continue;
    }
    const KeyValue kv = splitTOMLKV(line);
    if (!kv.ok) {
      out.emplace_back(raw);
      continue;
    }
    // An owned key's lines are replaced by one line or none.
    const auto skipValue = [&] {
      if (const size_t end = valueEnd(in, i, state); end != i) {
        i = end;
        state = MultiLine::None;
      }
    };
    if (!in_header_zone) {
      if (auto it = edit.top_level.find(kv.key); it != edit.top_level.end()) {
        out.push_back(kv.key + " = " + it->second);
        top_done.insert(kv.key);
        skipValue();
        continue;
      }
    } else if (in_target) {
      if (auto it = edit.table_values.find(kv.key); it != edit.table_values.end()) {
        out.push_back(kv.key + " = " + it->second);
        table_done.insert(kv.key);
        skipValue();
        continue;
      }
      if (contains(edit.table_remove, kv.key)) {
        skipValue();
        continue;
      }
    }
    out.emplace_back(raw);
  }

  std::vector<std::string> missing_top;  // std::map iterates in ascending byte order
  for (const auto& [key, value] : edit.top_level) {
    if (!top_done.count(key)) missing_top.push_back(key + " = " + value);
  }
  std::vector<std::string> missing_table;
  for (const auto& key : edit.table_key_order) {
    auto it = edit.table_values.find(key);
    if (it != edit.table_values.end() && !table_done.count(key)) missing_table.push_back(key + " = " + it->second);
  }

  // Insert from the back so that the remembered positions stay valid.
  const size_t table_at = after_target.value_or(out.size());
  const size_t top_at = first_header.value_or(out.size());
  if (target_seen)
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(table_at), missing_table.begin(), missing_table.end());
  out.insert(out.begin() + static_cast<std::ptrdiff_t>(top_at), missing_top.begin(), missing_top.end());

  if (!target_seen) {
    if (!out.empty() && !trimSpace(out.back()).empty()) out.emplace_back();
    out.push_back("[" + edit.table + "]");
    for (const auto& key : edit.table_key_order) {
      if (auto it = edit.table_values.find(key); it != edit.table_values.end()) out.push_back(key + " = " + it->second);
    }
  }

  std::string result;
  for (const auto& l : out) {
    result += l;
    result += '\n';
  }
  return result;
}

}  // namespace corvane::toolcfg
