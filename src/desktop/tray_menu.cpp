#include "desktop/tray_menu.hpp"

#include "core/log.hpp"
#include "platform/selfstart.hpp"

namespace corvane::desktop {

namespace selfstart = platform::selfstart;

bool toggleAutostart(bool checked) {
  if (Status st = selfstart::Set(!checked); !st.ok()) {
    log::logf("[desktop] 设置开机自启失败: {}", st.error().message);
    return checked;
  }
  log::write(checked ? "[desktop] 已关闭开机自启" : "[desktop] 已开启开机自启");
  return !checked;
}

std::vector<platform::TrayItem> trayItems(std::function<void()> show, std::function<void()> quit) {
  auto open = [show = std::move(show)](bool) {
    show();
    return false;
  };
  auto leave = [quit = std::move(quit)](bool) {
    log::write("[desktop] 托盘退出被点击");
    quit();
    return false;
  };
  return {
      {.title = "打开主界面", .tooltip = "显示客户端窗口", .on_click = std::move(open)},
      {.title = "开机自动启动",
       .tooltip = "登录后自动在后台启动中转服务",
       .check = true,
       .checked = selfstart::Enabled(),
       .on_click = toggleAutostart},
      {.title = "退出", .tooltip = "停止本进程服务并退出", .on_click = std::move(leave)},
  };
}

}  // namespace corvane::desktop
