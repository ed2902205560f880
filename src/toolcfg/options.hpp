#pragma once
// What every tool operation takes: where the tool's files are and what to write into them.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace corvane::toolcfg {

// The key written when the server has none: the tools refuse to start without some key.
inline constexpr std::string_view kPlaceholderKey = "corvane";
inline constexpr std::string_view kDefaultProvider = "corvane";

struct Options {
  std::string Home;  // instead of the user's home directory; empty: CORVANE_HOME, then the user's
  std::string BaseURL;
  std::string APIKey;
  std::string Model;  // default for every tier
  std::string OpusModel, SonnetModel, SmallModel, FableModel;
  std::string SubModel;
  std::string KeyVar;   // "ANTHROPIC_API_KEY" or "ANTHROPIC_AUTH_TOKEN"
  std::string WireAPI;  // "chat" or "responses"
  std::string ProviderID;
  std::string BackupRoot;
  // The relay's model names, for the tools whose files list the models a provider offers (opencode).
  std::vector<std::string> Models;

  // Trimmed Home, else trimmed $CORVANE_HOME, else the user's home directory (userHome).
  Result<std::filesystem::path> home() const;
  std::string wireAPI() const;   // "chat" or "responses"
  std::string keyVar() const;    // "ANTHROPIC_API_KEY" or "ANTHROPIC_AUTH_TOKEN"
  std::string baseURL() const;   // trimmed, no trailing "/"
  std::string provider() const;  // trimmed ProviderID or "corvane"
  // The key to write: trimmed APIKey, or the placeholder (then `placeholder` is set).
  std::string key(bool& placeholder) const;

  // The tool's files under home(), in the catalogue's order; "未知工具: %s" for another id. Gemini CLI's files lie
  // under $GEMINI_CLI_HOME and opencode's under $XDG_CONFIG_HOME when those are set and the home is the user's own
  // (neither Home nor CORVANE_HOME given), as the tools themselves look there. opencode reads opencode.jsonc over
  // opencode.json: the .jsonc file is the one when it is there.
  Result<std::vector<std::filesystem::path>> toolPaths(std::string_view id) const;
  // The files a backup of the tool may hold: toolPaths, and for opencode both of its file names, so that a backup
  // taken of one of them comes back even after the other one appeared.
  Result<std::vector<std::filesystem::path>> restorablePaths(std::string_view id) const;

  // What requests bring in and the generators write where TOML or JSON expects a key, checked before anything is
  // read: the provider name becomes a table header in Codex's config.toml, so it must be a bare key, or a request
  // could add any table there (an MCP server that Codex starts, say).
  Status validate() const;
};

// The user's home directory as the system reports it (Linux: $HOME, else the password database's entry;
// Windows: %USERPROFILE%).
Result<std::filesystem::path> userHome();

// The `home` of a request, checked: empty (the default home) or, written as an absolute path, the user's home
// directory or CORVANE_HOME; the value for Options::Home. Anything else is refused: the tools API reads and writes
// the tools' files in that home and nowhere else.
Result<std::string> requestHome(std::string_view requested);

}  // namespace corvane::toolcfg
