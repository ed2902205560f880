// The Codex configuration editor on any text: no crash, no sanitizer report, the result ends with a line feed,
// and, when every line of the text could be read:
//   - applying twice changes nothing (unless a lone CR of the text turned into a line end);
//   - the result's readers find the edit's values, and no env_key is left in the provider's table;
//   - every pair the edit does not own is still there, with its key and its value as written, and every line
//     outside the pairs it owns comes out unchanged and in order;
//   - the provider's table is not defined a second time: a header of it is added only when nothing defined it
//     and no inline table above it can take it.
// Input up to a first NUL byte is the model name, so that names with quotes, backslashes, line breaks and other
// control bytes are written too; the seeds are plain files and keep a fixed name.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/strings.hpp"
#include "toolcfg/toml_edit.hpp"
#include "toolcfg/toml_outline.hpp"

using namespace corvane;
using namespace corvane::toolcfg;

namespace {

const TOMLPath kTable = {"model_providers", "corvane"};

TOMLEdit codexEdit(std::string_view model) {
  TOMLEdit edit;
  edit.top_level = {{"model", quoteTOML(model)}, {"model_provider", quoteTOML("corvane")}};
  edit.table = kTable;
  edit.table_values = {{"name", quoteTOML("Corvane")},
                       {"base_url", quoteTOML("http://127.0.0.1:8787/v1")},
                       {"wire_api", quoteTOML("responses")},
                       {"requires_openai_auth", "true"}};
  edit.table_key_order = {"name", "base_url", "wire_api", "requires_openai_auth"};
  edit.table_remove = {"env_key"};
  return edit;
}

[[noreturn]] void fail(std::string_view why, std::string_view in, std::string_view out) {
  fmt::print(stderr, "{}\n--- input\n{}\n--- output\n{}\n", why, in, out);
  std::abort();
}

bool startsWith(const TOMLPath& path, const TOMLPath& prefix) {
  return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// A pair the edit may change: a root key it writes, a key of the table it writes or drops, or a pair that holds
// (or is) the table, whose text changes when the table inside it does.
bool touched(const TOMLEntry& e, const TOMLEdit& edit) {
  if (e.path.size() == 1 && e.header < 0 && edit.top_level.count(e.path[0])) return true;
  if (startsWith(kTable, e.path)) return true;
  if (e.path.size() == kTable.size() + 1 && startsWith(e.path, kTable)) {
    const std::string& k = e.path.back();
    return edit.table_values.count(k) ||
           std::find(edit.table_remove.begin(), edit.table_remove.end(), k) != edit.table_remove.end();
  }
  return false;
}

// Every pair's key and value as written, the touched ones and those inside them left out.
std::multiset<std::string> untouchedPairs(const TOMLOutline& doc, const TOMLEdit& edit) {
  std::multiset<std::string> out;
  forEachTOMLEntry(doc.entries, [&](const TOMLEntry& e, const TOMLEntry*) {
    if (!touched(e, edit)) out.insert(tomlKey(e.path) + " = " + e.text);
  });
  return out;
}

size_t tableHeaders(const TOMLOutline& doc) {
  return static_cast<size_t>(std::count_if(doc.headers.begin(), doc.headers.end(),
                                           [](const TOMLHeader& h) { return h.named && h.path == kTable; }));
}

// Whether the text defines the table already, so that no header of it may be added: a header of its own, or a
// pair at or below it reached from a table above it (dotted keys, inline tables). Pairs under a header below the
// table (a sub-table) do not define it.
bool tableDefined(const TOMLOutline& doc) {
  if (tableHeaders(doc) > 0) return true;
  bool defined = false;
  for (const auto& e : doc.entries) {
    const size_t above = e.header < 0 ? 0 : doc.headers[static_cast<size_t>(e.header)].path.size();
    if (above >= kTable.size()) continue;
    forEachTOMLEntry(std::vector<TOMLEntry>{e},
                     [&](const TOMLEntry& m, const TOMLEntry*) { defined |= startsWith(m.path, kTable); });
  }
  return defined;
}

std::string normalized(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string_view model = nul == std::string_view::npos ? std::string_view("gpt-5") : input.substr(0, nul);
  const std::string_view text = nul == std::string_view::npos ? input : input.substr(nul + 1);

  const TOMLEdit edit = codexEdit(model);
  const std::string out = editTOML(text, edit);
  if (out.empty() || out.back() != '\n') fail("no final line feed", text, out);

  const std::string in = normalized(text);
  const TOMLOutline before = outlineTOML(in);
  if (before.unread_lines != 0) return 0;
  const TOMLOutline after = outlineTOML(out);

  // A CR that only the final line feed brought next to an LF becomes a line end in the second run.
  if (in.find("\r\n") == std::string::npos && editTOML(out, edit) != out) {
    fail("a second run changed the result", text, out);
  }
  if (after.unread_lines != 0) fail("the result has unreadable lines", text, out);

  const TOMLValues root = scanTOMLTopLevel(out);
  const auto value = [](const TOMLValues& values, const std::string& key) {
    auto it = values.find(key);
    return it == values.end() ? std::string("(missing)") : it->second;
  };
  if (core::validUTF8(model) && value(root, "model") != model) fail("model not found", text, out);
  if (value(root, "model_provider") != "corvane") fail("model_provider not found", text, out);
  const TOMLValues table = scanTOMLTable(out, kTable);
  const std::map<std::string, std::string> want = {{"name", "Corvane"},
                                                   {"base_url", "http://127.0.0.1:8787/v1"},
                                                   {"wire_api", "responses"},
                                                   {"requires_openai_auth", "true"}};
  for (const auto& [k, v] : want) {
    if (value(table, k) != v) fail("table value " + k + " not found", text, out);
  }
  if (table.count("env_key")) fail("env_key left", text, out);

  const auto kept = untouchedPairs(before, edit), now = untouchedPairs(after, edit);
  if (!std::includes(now.begin(), now.end(), kept.begin(), kept.end())) fail("a pair not owned changed", text, out);

  // Where an inline table above it holds the providers, the table goes in there; elsewhere a header is added.
  bool inline_above = false;
  forEachTOMLEntry(before.entries, [&](const TOMLEntry& e, const TOMLEntry*) {
    inline_above |= e.value_ok && e.kind == TOMLEntry::Kind::InlineTable && e.path.size() < kTable.size() &&
                    startsWith(kTable, e.path);
  });
  const size_t added = tableDefined(before) || inline_above ? 0 : 1;
  if (tableHeaders(after) != tableHeaders(before) + added) fail("table defined twice, or not at all", text, out);

  // Lines outside the touched pairs, in order.
  std::vector<bool> owned(in.size() + 1, false);
  for (const auto& e : before.entries) {
    if (touched(e, edit)) std::fill(owned.begin() + e.line_begin, owned.begin() + e.line_end + 1, true);
  }
  const std::vector<std::string_view> written = splitLines(out);
  size_t at = 0, line_begin = 0;
  for (std::string_view line : splitLines(in)) {
    const bool skip = owned[line_begin];
    line_begin += line.size() + 1;
    if (skip || (line.empty() && line_begin > in.size())) continue;
    while (at < written.size() && written[at] != line) ++at;
    if (at == written.size()) fail(fmt::format("line {} lost", core::quote(line)), text, out);
    ++at;
  }
  return 0;
}
