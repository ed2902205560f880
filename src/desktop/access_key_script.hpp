#pragma once

#include <filesystem>
#include <string>

namespace corvane::desktop {

// The start-up script that hands the configured access key to the console; empty when the configuration has no
// key or cannot be read (the console then asks for the key itself).
std::string accessKeyScript(const std::filesystem::path& cfg_path);

}  // namespace corvane::desktop
