// The Codex configuration editor on any text: no crash, no sanitizer report, every line the editor does not own
// comes out unchanged and in order, and a second run on its own output changes nothing (apply twice, nothing
// changes). Input up to a first NUL byte is the model name, so that names with quotes, backslashes, line breaks
// and other control bytes are written too; the seeds are plain files and keep a fixed name.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/strings.hpp"
#include "toolcfg/toml_edit.hpp"

using namespace corvane;
using namespace corvane::toolcfg;

namespace {

TOMLEdit codexEdit(std::string_view model) {
  TOMLEdit edit;
  edit.top_level = {{"model", quoteTOML(model)}, {"model_provider", quoteTOML("corvane")}};
  edit.table = "model_providers.corvane";
  edit.table_values = {{"name", quoteTOML("Corvane")},
                       {"base_url", quoteTOML("http://127.0.0.1:8787/v1")},
                       {"wire_api", quoteTOML("responses")},
                       {"requires_openai_auth", "true"}};
  edit.table_key_order = {"name", "base_url", "wire_api", "requires_openai_auth"};
  edit.table_remove = {"env_key"};
  return edit;
}

// The input's lines as the editor sees them: split at LF, the CR of each CR LF dropped, no empty last line.
std::vector<std::string> inputLines(std::string_view text) {
  std::vector<std::string> lines;
  for (std::string_view l : splitLines(text)) lines.emplace_back(l);
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (!lines[i].empty() && lines[i].back() == '\r') lines[i].pop_back();
  }
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

bool isOwnedKey(const TOMLEdit& edit, std::string_view key) {
  if (edit.top_level.count(std::string(key)) || edit.table_values.count(std::string(key))) return true;
  for (const auto& k : edit.table_remove) {
    if (k == key) return true;
  }
  return false;
}

// Lines the editor may rewrite or drop, judged without its notion of sections: every line shaped like a key line
// of an owned key, with the lines of a multi-line value that such a line opens and that closes later.
std::vector<bool> mayChange(const std::vector<std::string>& lines, const TOMLEdit& edit) {
  std::vector<bool> owned(lines.size(), false);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view t = core::trimSpace(lines[i]);
    if (t.empty() || t.front() == '#' || t.front() == '[') continue;
    const KeyValue kv = splitTOMLKV(t);
    if (!kv.ok || !isOwnedKey(edit, kv.key)) continue;
    owned[i] = true;
    MultiLine state = multiLineAfter(lines[i], MultiLine::None);
    size_t end = i + 1;
    while (state != MultiLine::None && end < lines.size()) state = multiLineAfter(lines[end++], state);
    if (state == MultiLine::None) {
      for (size_t j = i + 1; j < end; ++j) owned[j] = true;
    }
  }
  return owned;
}

bool endsInsideString(const std::vector<std::string>& lines) {
  MultiLine state = MultiLine::None;
  for (const auto& l : lines) state = multiLineAfter(l, state);
  return state != MultiLine::None;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string_view model = nul == std::string_view::npos ? std::string_view("gpt-5") : input.substr(0, nul);
  const std::string_view text = nul == std::string_view::npos ? input : input.substr(nul + 1);

  const TOMLEdit edit = codexEdit(model);
  const std::string out = editTOML(text, edit);
  if (out.empty() || out.back() != '\n') std::abort();

  // Every line not owned is found again, in order, among the output lines.
  const std::vector<std::string> in = inputLines(text);
  const std::vector<bool> owned = mayChange(in, edit);
  const std::vector<std::string_view> written = splitLines(out);
  size_t at = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    if (owned[i]) continue;
    while (at < written.size() && written[at] != in[i]) ++at;
    if (at == written.size()) std::abort();
    ++at;
  }

  // Applying again changes nothing, unless the user's text leaves a string open (lines after it change meaning
  // once a table is appended) or holds a CR that only the first run brought next to an LF.
  if (!endsInsideString(in) && out.find("\r\n") == std::string::npos && editTOML(out, edit) != out) std::abort();
  return 0;
}
