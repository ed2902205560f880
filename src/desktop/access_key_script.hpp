#pragma once
// The console reads the access key from its local storage entry "relayKey"; the window hands it the key with a
// script that runs at the start of each of its top-level documents.

#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::desktop {

// The access key configured in `cfg_path` now; empty when there is none or the file cannot be read.
std::string configuredAccessKey(const std::filesystem::path& cfg_path);

// The script that stores `key` for the console, in a document of `origin` ("http://127.0.0.1:8787") only: a
// document of any other origin that it should ever run in is left alone. Empty for an empty key (the console
// then asks for the key itself).
std::string accessKeyScript(std::string_view key, std::string_view origin);

}  // namespace corvane::desktop
