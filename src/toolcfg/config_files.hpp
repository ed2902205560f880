#pragma once
// Reading a tool's file and naming it for the user.

#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace corvane::toolcfg {

// The file's bytes without a leading UTF-8 byte-order mark (Windows editors add one; JSON parsers reject it).
Result<std::string> readConfig(const std::filesystem::path& path);

// The file's text when it has content: readable and not blank after trimming; otherwise empty.
std::string contentOf(const std::filesystem::path& path);

// "~/" + the relative path when `path` lies inside a non-empty `home`; otherwise `path` as it is.
std::string display(const std::filesystem::path& path, const std::filesystem::path& home);

}  // namespace corvane::toolcfg
