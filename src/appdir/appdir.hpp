#pragma once
// Where the program keeps its data: the command-line value, else $CORVANE_DATA_DIR, else the per-user setting,
// else the executable's directory.

#include <string>
#include <string_view>

namespace corvane::appdir {

// Creates the chosen directory (errors ignored: they surface later as a log fallback or a failed save), except
// the executable's directory, which is returned as it is.
std::string Resolve(std::string_view exe_dir, std::string_view option);

// The per-user data-directory setting, trimmed; empty when there is none.
std::string registryDataDir();

// Leading blanks and tabs, and trailing blanks, tabs and double quotes, removed: a path pasted into a shortcut's
// command line keeps its closing quote.
std::string trimOption(std::string_view v);

}  // namespace corvane::appdir
