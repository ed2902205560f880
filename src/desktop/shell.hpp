#pragma once
// The desktop form of a run: the console in a window, the tray menu, and a second start that brings the window
// back. Without a desktop (no display, CORVANE_HEADLESS set, a build without the desktop libraries, or a desktop
// module that cannot be loaded) the caller runs headless.

#include <filesystem>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "desktop/app_state.hpp"
#include "platform/desktop_shell.hpp"
#include "platform/show_request.hpp"

namespace corvane::desktop {

class Shell {
 public:
  // The tray, then the window on the server's address, kept on that origin. An error: no desktop, or no window
  // could be made. `state` outlives the shell.
  static Result<std::unique_ptr<Shell>> open(const AppState& state);
  ~Shell();  // stops taking show requests, removes the window and the tray

  // The UI loop on the calling thread, until "退出" or quit().
  void run();
  // From any thread, for instance on a stop signal.
  void quit();

 private:
  explicit Shell(std::unique_ptr<platform::DesktopShell> ui);

  std::unique_ptr<platform::DesktopShell> ui_;
  std::unique_ptr<platform::ShowRequests> show_requests_;
};

}  // namespace corvane::desktop
