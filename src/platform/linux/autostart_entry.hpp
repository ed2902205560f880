#pragma once
// The XDG autostart entry behind the run-at-login switch: $XDG_CONFIG_HOME/autostart/corvane.desktop (or
// ~/.config/autostart/corvane.desktop), a desktop entry whose Exec key names the executable.

#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::platform::selfstart {

// Where the entry lives; empty when neither XDG_CONFIG_HOME nor HOME is set.
std::filesystem::path entryPath();
// The entry's text for an executable.
std::string entryText(std::string_view exe);
// One argument of an Exec key: in double quotes with the Desktop Entry escapes, ready to stand in the file.
std::string execQuote(std::string_view arg);

}  // namespace corvane::platform::selfstart
