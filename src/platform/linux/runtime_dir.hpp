#pragma once
// Per-user files of a running copy (the instance lock, the socket that asks it to show its window): in
// $XDG_RUNTIME_DIR, else in /tmp with the user id in the name.

#include <string>
#include <string_view>

namespace corvane::platform {

std::string runtimeFile(std::string_view stem, std::string_view ext);

}  // namespace corvane::platform
