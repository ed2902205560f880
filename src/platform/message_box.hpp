#pragma once
// A message the user must see even without a log: start-up failures and the "already running" notice.

#include <string_view>

namespace corvane::platform {

void messageBox(std::string_view title, std::string_view text);

}  // namespace corvane::platform
