#pragma once
// The data directory when nothing chooses one. The program's own directory keeps a copy portable; an installed
// program (in /usr/bin, say) cannot write there, so on Linux its data goes to $XDG_DATA_HOME/corvane
// (~/.local/share/corvane) instead.

#include <string>

namespace corvane::platform {

std::string defaultDataDir(const std::string& exe_dir);

}  // namespace corvane::platform
