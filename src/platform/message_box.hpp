#pragma once
// A message the user must see even without a log: start-up failures and the "already running" notice. It always
// goes to standard error; on a desktop it is also shown as a modal error dialog, which the program waits for.

#include <functional>
#include <string_view>

namespace corvane::platform {

void messageBox(std::string_view title, std::string_view text);

// How a desktop shows the message: returns once the user has closed it, false when there is no desktop to show
// it on. The program installs one at start (the build without desktop libraries has none).
using MessageDialog = std::function<bool(std::string_view title, std::string_view text)>;
void setMessageDialog(MessageDialog dialog);

}  // namespace corvane::platform
