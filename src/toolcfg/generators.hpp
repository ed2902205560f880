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
// ~/.gemini/.env: the base URL and key variables Gemini CLI reads; every other line stays as it is.
Result<Generated> geminiEnvContent(const std::filesystem::path& path, const Options& options);
// ~/.gemini/settings.json: the Gemini API key sign-in and the default model.
Result<Generated> geminiSettingsContent(const std::filesystem::path& path, const Options& options);
// opencode's opencode.json or opencode.jsonc: an OpenAI-compatible provider entry with the relay's models, and the
// default model.
Result<Generated> openCodeContent(const std::filesystem::path& path, const Options& options);

// The generator of the tool's file `path` (by tool and file name); nullptr for another file.
using Generator = Result<Generated> (*)(const std::filesystem::path&, const Options&);
Generator generatorFor(std::string_view id, const std::filesystem::path& path);

// The tool files' JSON form: sorted member names, <, > and & escaped, two-space indent, final line feed.
std::string marshalJSON(const json::value& value);

// Every integer of a parsed document as a double, so that numbers come out as the tools' own JSON writers (and the
// earlier versions of these files) would write them after a round trip through double precision.
void numbersAsDoubles(json::value& value);

// The object a tool's existing JSON file holds, its numbers as doubles; empty when the file is absent or blank. A
// file that is not a JSON object gives its error, worded by `refusal` from the file's display path and the cause.
Result<json::object> existingJSONObject(const std::filesystem::path& path, const Options& options,
                                        fmt::format_string<std::string, const std::string&> refusal);

// The same for a file its tool reads with comments and more (JSON5, JSONC): read with the JSON5 reader and written
// back as plain JSON, so comments and JSON5 syntax add their warnings to `warnings` (the file is backed up before
// it is replaced). Infinity and NaN, which plain JSON cannot hold, are refused.
Result<json::object> existingJSON5Object(const std::filesystem::path& path, const Options& options,
                                         fmt::format_string<std::string, const std::string&> refusal,
                                         std::vector<std::string>& warnings);

// The member `name` of `parent` when it is an object, else an empty one.
json::object objectMember(const json::object& parent, std::string_view name);

// The path as the user sees it: "~/..." inside the home.
std::string shownPath(const std::filesystem::path& path, const Options& options);

}  // namespace corvane::toolcfg
