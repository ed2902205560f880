#pragma once
// The new content of each tool file, computed from its present content: only the settings that point the tool at
// Corvane change; everything else the file holds is kept. Generators never write.

#include <filesystem>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "toolcfg/options.hpp"

namespace corvane::toolcfg {

struct Generated {
  std::string content;
  std::vector<std::string> warnings;
};

// ~/.claude/settings.json: the env members for address, key and tier models.
Result<Generated> claudeContent(const std::filesystem::path& path, const Options& options);
// ~/.codex/config.toml: model, model_provider and the provider's table; never rejects the text.
Result<Generated> codexContent(const std::filesystem::path& path, const Options& options);
// ~/.codex/auth.json: OPENAI_API_KEY.
Result<Generated> codexAuthContent(const std::filesystem::path& path, const Options& options);
// ~/.openclaw/openclaw.json: the provider entry and the default model; JSON5 comes back as plain JSON.
Result<Generated> openClawContent(const std::filesystem::path& path, const Options& options);

// The generator of the file named `path` (by file name); nullptr for another file.
using Generator = Result<Generated> (*)(const std::filesystem::path&, const Options&);
Generator generatorFor(const std::filesystem::path& path);

// The tool files' JSON form: sorted member names, <, > and & escaped, two-space indent, final line feed.
std::string marshalJSON(const json::value& value);

// Every integer of a parsed document as a double, so that numbers come out as the tools' own JSON writers (and the
// earlier versions of these files) would write them after a round trip through double precision.
void numbersAsDoubles(json::value& value);

// The object a tool's existing JSON file holds, its numbers as doubles; empty when the file is absent or blank. A
// file that is not a JSON object gives its error, worded by `refusal` from the file's display path and the cause.
Result<json::object> existingJSONObject(const std::filesystem::path& path, const Options& options,
                                        fmt::format_string<std::string, const std::string&> refusal);

}  // namespace corvane::toolcfg
