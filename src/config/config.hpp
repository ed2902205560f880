#pragma once
// Loading, normalising and saving config.json, and the rules for privacy items and assets.

#include <filesystem>
#include <string_view>
#include <vector>

#include "config/records.hpp"
#include "core/result.hpp"

namespace corvane::config {

// The record used when the file is missing or unreadable.
Config defaults();

// Reads and normalises the file. A missing file yields the defaults without error; a file that is not JSON or
// has a value of the wrong type yields "解析配置 <path> 失败: <cause>".
Result<Config> Load(const std::filesystem::path& path);

// Brings every value into range, trims texts, fills ids and times, recomputes the derived privacy items.
// Idempotent except for the updated_at stamps of channels and resources.
void normalize(Config& cfg);
void normVerify(Verify& v);

// Writes the record, indented, through "<path>.tmp" (mode 0600: it holds keys) and a rename. `cfg` must be
// normalised already (App::SaveConfig normalises before it publishes); this function does not change it.
Status SaveAtomic(const std::filesystem::path& path, const Config& cfg);

// ---- privacy items ----

void normPrivacy(Privacy& p);
Status ValidatePrivacy(const Privacy& p);

// ---- assets ----

struct ResField {
  std::string_view Key;
  std::string_view Label;
  std::string_view Type;  // item type of the value; empty when the field is not a sensitive value
  bool Secret = false;
  bool Required = false;
};

// The form of an asset kind ("server", "apikey", "database", "custom"); empty for any other kind.
const std::vector<ResField>& ResourceSchema(std::string_view kind);
Status ValidateResource(const Resource& r);
std::vector<PrivacyItem> ExpandResources(const std::vector<Resource>& resources);
// Moves the flat privacy.items list into assets; returns how many assets were appended.
int MigrateLegacyItems(Config& cfg);

}  // namespace corvane::config
