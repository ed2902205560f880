#pragma once
// What the tray menu does, apart from how a platform shows it.

#include <functional>
#include <vector>

#include "platform/desktop_shell.hpp"

namespace corvane::desktop {

// "开机自动启动" clicked while its mark showed `checked`: switches run-at-login the other way and returns the
// mark to show afterwards (unchanged when switching failed).
bool toggleAutostart(bool checked);

// "打开主界面", "开机自动启动" (marked when run-at-login is on) and "退出"; `quit` runs after "退出" is logged.
std::vector<platform::TrayItem> trayItems(std::function<void()> show, std::function<void()> quit);

}  // namespace corvane::desktop
