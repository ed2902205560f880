#pragma once
// Per-user settings kept outside the data directory. On Linux the data-directory setting is the first line of
// $XDG_CONFIG_HOME/corvane/data-dir (or ~/.config/corvane/data-dir).

#include <string>

namespace corvane::platform {

// The raw value, or empty text when there is none.
std::string readDataDirSetting();

}  // namespace corvane::platform
