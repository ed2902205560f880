/*
 * Resolves where each tool's config files live and normalizes the request fields that the
 * generators write. home() picks Home, then CORVANE_HOME, then the user's home. toolRoot lets a
 * tool's own directory variable take over only when neither of the first two is set.
 * restorablePaths builds each tool's file list, and toolPaths narrows opencode's list to the one
 * file it reads. requestHome and validate check request input before any file is touched.
 */
#include "toolcfg/options.hpp"

#include <fmt/format.h>

#include "core/path_text.hpp"
#include "core/strings.hpp"
#include "platform/environment.hpp"
#include "toolcfg/toml.hpp"

namespace corvane::toolcfg {

using core::trimmed;

Result<std::filesystem::path> userHome() {
  return platform::userHomeDir();
}

namespace {

// The path without "." elements and trailing separators, for comparing homes as written.
std::filesystem::path plain(const std::filesystem::path& p) {
  // lexically_normal turns "/home/u/./" into "/home/u/", whose filename is empty, so the parent is
  // taken and gives "/home/u". A root such as "/" has no relative path and is kept as it is.
  std::filesystem::path n = p.lexically_normal();
  if (n.has_relative_path() && !n.has_filename()) n = n.parent_path();
  return n;
}

}  // namespace

Result<std::string> requestHome(std::string_view requested) {
  const std::string want = trimmed(requested);
  if (want.empty()) return std::string();
  const Error refused(ErrorKind::InvalidInput,
                      fmt::format("home 只能是当前用户的主目录或 CORVANE_HOME: {}", core::quote(want)));
  const std::filesystem::path asked = core::toPath(want);
  // A relative path is refused before any comparison, so "." or "~" never matches.
  if (!asked.is_absolute()) return refused;
  std::vector<std::filesystem::path> allowed;
  if (auto user = userHome()) allowed.push_back(*user);
  if (const std::string env = trimmed(platform::environmentVariable("CORVANE_HOME")); !env.empty()) {
    std::error_code ec;
    // absolute() makes a relative CORVANE_HOME compare as the path it resolves to; on failure the
    // result is empty and is skipped below.
    allowed.push_back(std::filesystem::absolute(core::toPath(env), ec));
  }
  for (const auto& home : allowed) {
    // The comparison is textual after plain() and resolves no links. The returned text is
    // normalized, so "/home/u/" becomes "/home/u".
    if (!home.empty() && plain(home) == plain(asked)) return core::pathText(plain(asked));
  }
  return refused;
}

Result<std::filesystem::path> Options::home() const {
  // Home wins even when CORVANE_HOME is also set.
  if (std::string h = trimmed(Home); !h.empty()) return core::toPath(h);
  if (std::string h = trimmed(platform::environmentVariable("CORVANE_HOME")); !h.empty()) return core::toPath(h);
  return userHome();
}

std::string Options::wireAPI() const {
  // Any value other than "chat" in some ASCII case, including an empty one, means "responses".
  return core::equalFoldASCII(trimmed(WireAPI), "chat") ? "chat" : "responses";
}

std::string Options::keyVar() const {
  // Anything other than ANTHROPIC_API_KEY, including empty, falls back to ANTHROPIC_AUTH_TOKEN.
  return core::equalFoldASCII(trimmed(KeyVar), "ANTHROPIC_API_KEY") ? "ANTHROPIC_API_KEY" : "ANTHROPIC_AUTH_TOKEN";
}

std::string Options::baseURL() const {
  std::string url = trimmed(BaseURL);
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::string Options::provider() const {
  std::string p = trimmed(ProviderID);
  return p.empty() ? std::string(kDefaultProvider) : p;
}

std::string Options::key(bool& placeholder) const {
  std::string k = trimmed(APIKey);
  // The flag is set on every call and is true only for an empty or blank key.
  placeholder = k.empty();
  return placeholder ? std::string(kPlaceholderKey) : k;
}

Status Options::validate() const {
  // An empty ProviderID passes, because provider() then gives the default.
  if (std::string p = trimmed(ProviderID); !p.empty() && !bareTOMLKey(p)) {
    return Error(ErrorKind::InvalidInput, fmt::format("provider_id 只能由字母、数字、_ 和 - 组成: {}", core::quote(p)));
  }
  return Ok();
}

namespace {

// The directory a tool names by its own variable when the home is the user's (no Home, no CORVANE_HOME) and the
// variable holds an absolute path; else `fallback` under the home.
Result<std::filesystem::path> toolRoot(const Options& o, const char* variable, const std::filesystem::path& fallback) {
  // Any Home, even one equal to the user's home, turns off the tool's own variable.
  const bool own_home = trimmed(o.Home).empty() && trimmed(platform::environmentVariable("CORVANE_HOME")).empty();
  if (own_home) {
    if (const std::string v = trimmed(platform::environmentVariable(variable)); !v.empty()) {
      // A relative value of the variable is ignored and the fallback is used.
      if (std::filesystem::path p = core::toPath(v); p.is_absolute()) return p;
    }
  }
  auto h = o.home();
  if (!h) return h.error();
  // An empty fallback means the home itself, as for GEMINI_CLI_HOME.
  return fallback.empty() ? *h : *h / fallback;
}

bool knownTool(std::string_view id) {
  return id == "claude" || id == "codex" || id == "openclaw" || id == "gemini" || id == "opencode";
}

}  // namespace

Result<std::vector<std::filesystem::path>> Options::toolPaths(std::string_view id) const {
  auto all = restorablePaths(id);
  // Only opencode is narrowed; errors and other tools pass through unchanged.
  if (!all || id != "opencode") return all;
  std::error_code ec;
  const std::filesystem::path& jsonc = all->at(1);
  // symlink_status counts a link, even a dangling one, as present, so the .jsonc name wins
  // whenever it exists. at(1) relies on restorablePaths listing .json before .jsonc.
  if (std::filesystem::exists(std::filesystem::symlink_status(jsonc, ec))) return std::vector{jsonc};
  return std::vector{all->at(0)};
}

Result<std::vector<std::filesystem::path>> Options::restorablePaths(std::string_view id) const {
  // knownTool accepts the five ids handled below, so an id that reaches the last return is
  // openclaw.
  if (!knownTool(id)) return Error(ErrorKind::NotFound, fmt::format("未知工具: {}", id));
  if (id == "gemini") {
    // GEMINI_CLI_HOME stands in for the home directory: the files are still under its .gemini.
    auto root = toolRoot(*this, "GEMINI_CLI_HOME", {});
    if (!root) return root.error();
    const std::filesystem::path dir = *root / ".gemini";
    return std::vector{dir / ".env", dir / "settings.json"};
  }
  if (id == "opencode") {
    auto root = toolRoot(*this, "XDG_CONFIG_HOME", ".config");
    if (!root) return root.error();
    const std::filesystem::path dir = *root / "opencode";
    return std::vector{dir / "opencode.json", dir / "opencode.jsonc"};
  }
  auto h = home();
  if (!h) return h.error();
  const std::filesystem::path& base = *h;
  if (id == "claude") return std::vector{base / ".claude" / "settings.json"};
  if (id == "codex") return std::vector{base / ".codex" / "config.toml", base / ".codex" / "auth.json"};
  return std::vector{base / ".openclaw" / "openclaw.json"};
}

}  // namespace corvane::toolcfg
