#pragma once
// The run-at-login switch. On Linux: the XDG autostart entry $XDG_CONFIG_HOME/autostart/corvane.desktop (or
// ~/.config/autostart/...), which starts the executable without options when the user signs in.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace corvane::platform::selfstart {

// Whether the program starts at sign-in: the entry exists, names a command, and the user has not switched it
// off in the desktop's own settings (Hidden=true, X-GNOME-Autostart-enabled=false).
bool Enabled();
// Writes the entry for this executable (symbolic links resolved).
Status Enable();
// Removes the entry; an entry that is not there is no error.
Status Disable();
Status Set(bool on);

// Where the entry lives; empty when neither XDG_CONFIG_HOME nor HOME is set.
std::filesystem::path entryPath();
// The entry's text for an executable.
std::string entryText(std::string_view exe);
// One argument of an Exec key: in double quotes with the Desktop Entry escapes, ready to stand in the file.
std::string execQuote(std::string_view arg);

}  // namespace corvane::platform::selfstart
