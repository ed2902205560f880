#pragma once
// What a tool's files say now: the address, model and key they use.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "toolcfg/options.hpp"

namespace corvane::toolcfg {

struct Current {
  std::string base_url;
  std::string model;
  bool key_set = false;
  bool points_here = false;
  // The model each slot of the files holds, named as the tools API's requests name them ("model", "opus_model",
  // "sonnet_model", "small_model", "fable_model", "sub_model"), so that the console can start from what the file
  // says and a second write keeps it: Claude Code's slots, and for OpenClaw and opencode the "model" when their
  // "provider/model" default names Corvane's provider. Claude Code only: the key variable the file uses.
  std::map<std::string, std::string> slots;
  std::string key_var;
};

// Reads the tool's files (from toolPaths, in that order). Missing, unreadable or malformed files leave the values
// empty; detection never fails. `points_here` is left false: only the caller knows the server's address.
// `provider` is the name Corvane's provider entry has in the files (Options::provider()).
Current detectCurrent(std::string_view id, const std::vector<std::filesystem::path>& paths,
                      std::string_view provider = kDefaultProvider);

// {"base_url"?, "model"?, "key_set", "points_here", "slots"?, "key_var"?}.
json::object currentJSON(const Current& current);

}  // namespace corvane::toolcfg
