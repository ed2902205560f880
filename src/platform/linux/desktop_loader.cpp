// The desktop of a build with the desktop libraries: first the checks that need none of them, then the desktop
// module, loaded on first use. A module that is missing or cannot be loaded (the GTK libraries are not installed)
// leaves the program headless, as a build without the desktop is.
#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "platform/desktop_module.hpp"
#include "platform/desktop_shell.hpp"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;

// Why this session has no desktop, decided without loading anything.
Status displayNamed() {
  if (const char* h = std::getenv("CORVANE_HEADLESS"); h && *h && std::string_view(h) != "0") {
    return Error("CORVANE_HEADLESS 已设置");
  }
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!x11 || !*x11) && (!wayland || !*wayland)) {
    return Error("没有图形显示(DISPLAY 与 WAYLAND_DISPLAY 均未设置)");
  }
  return Ok();
}

// Where the module may be, as absolute paths found from the program's own file, never through a search path the
// environment could redirect: beside the program in a build tree, in the private library directory of an
// installed one.
std::vector<fs::path> modulePlaces() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.is_absolute()) return {};
  const fs::path dir = exe.parent_path();
  return {dir / CORVANE_DESKTOP_MODULE_NAME,
          (dir / CORVANE_DESKTOP_MODULE_FROM_BIN / CORVANE_DESKTOP_MODULE_NAME).lexically_normal()};
}

Result<const DesktopModule*> loadModule() {
  const std::vector<fs::path> places = modulePlaces();
  if (places.empty()) return Error("无法确定程序所在目录,找不到桌面组件");
  const fs::path* found = nullptr;
  for (const fs::path& place : places) {
    std::error_code ec;
    if (fs::is_regular_file(place, ec)) {
      found = &place;
      break;
    }
  }
  if (!found) {
    return Error(fmt::format("找不到桌面组件 {}(已查找 {} 与 {})", CORVANE_DESKTOP_MODULE_NAME, places[0].string(),
                             places[1].string()));
  }
  // Never unloaded: the shell's code and the GTK libraries stay until the process ends. RTLD_NOW: a missing
  // library or symbol shows here, not in the middle of the run.
  void* handle = dlopen(found->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    return Error(fmt::format("无法加载桌面组件 {}: {}", found->string(), why ? why : "未知原因"));
  }
  using Entry = const DesktopModule* (*)();
  auto entry = reinterpret_cast<Entry>(dlsym(handle, kDesktopModuleEntry));
  if (!entry) {
    return Error(fmt::format("桌面组件 {} 与本程序不是同一版本(缺少 {})", found->string(), kDesktopModuleEntry));
  }
  return entry();
}

// Tried at most once: a module that failed to load is not tried again.
const Result<const DesktopModule*>& desktopModule() {
  static const Result<const DesktopModule*> module = loadModule();
  return module;
}

}  // namespace

Result<std::unique_ptr<DesktopShell>> openDesktopShell() {
  if (Status st = displayNamed(); !st.ok()) return st.error();
  const Result<const DesktopModule*>& module = desktopModule();
  if (!module.ok()) return module.error();
  return (*module)->open_shell();
}

bool showMessageDialog(std::string_view title, std::string_view text) {
  if (!displayNamed().ok()) return false;
  const Result<const DesktopModule*>& module = desktopModule();
  return module.ok() && (*module)->show_message(title, text);
}

}  // namespace corvane::platform
