#include "platform/selfstart.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "desktop/tray_menu.hpp"
#include "platform/linux/autostart_entry.hpp"
#include "support/temp_dir.hpp"

namespace corvane::desktop {
namespace {

namespace fs = std::filesystem;
namespace selfstart = platform::selfstart;
using corvane::testing::readText;
using corvane::testing::TempDir;
using corvane::testing::writeText;

// A fresh XDG_CONFIG_HOME, and the log lines written meanwhile.
class Autostart : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", (home_ / "xdg").c_str(), 1);
    log::setSink([this](std::string_view line) { log_.emplace_back(line); });
  }
  void TearDown() override {
    log::setSink(nullptr);
    ::unsetenv("XDG_CONFIG_HOME");
  }

  fs::path entry() const { return home_ / "xdg" / "autostart" / "corvane.desktop"; }
  bool logged(std::string_view text) const {
    for (const auto& l : log_) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }

  TempDir home_;
  std::vector<std::string> log_;
};

std::string thisExecutable() {
  return fs::canonical("/proc/self/exe").string();
}

TEST_F(Autostart, EnableWritesTheEntryForThisExecutableAndDisableRemovesIt) {
  EXPECT_EQ(selfstart::entryPath(), entry());
  EXPECT_FALSE(selfstart::Enabled());

  ASSERT_TRUE(selfstart::Set(true).ok());
  const std::string text = readText(entry());
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=\"" + thisExecutable() + "\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
  EXPECT_EQ(fs::status(entry()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  EXPECT_TRUE(selfstart::Enabled());

  ASSERT_TRUE(selfstart::Set(false).ok());
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_FALSE(selfstart::Enabled());
  // Nothing left to remove, and no autostart directory at all: still a success.
  EXPECT_TRUE(selfstart::Disable().ok());
  fs::remove(entry().parent_path());
  EXPECT_TRUE(selfstart::Disable().ok());
}

TEST_F(Autostart, EntriesSwitchedOffOrWithoutCommandDoNotCount) {
  struct Case {
    const char* name;
    std::string text;
    bool want;
  };
  const Case cases[] = {
      {"plain", "[Desktop Entry]\nType=Application\nExec=\"/usr/bin/corvane\"\n", true},
      {"hidden", "[Desktop Entry]\nExec=/usr/bin/corvane\nHidden=true\n", false},
      {"gnome_off", "[Desktop Entry]\nExec=/usr/bin/corvane\nX-GNOME-Autostart-enabled=false\n", false},
      {"gnome_on", "[Desktop Entry]\nExec=/usr/bin/corvane\nX-GNOME-Autostart-enabled=true\n", true},
      {"blank_exec", "[Desktop Entry]\nExec=  \n", false},
      {"exec_in_another_group", "[Desktop Entry]\nType=Application\n[Desktop Action x]\nExec=/bin/true\n", false},
      {"empty_file", "", false},
  };
  fs::create_directories(entry().parent_path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeText(entry(), c.text);
    EXPECT_EQ(selfstart::Enabled(), c.want);
  }
}

TEST(ExecQuote, DesktopEntryEscapes) {
  struct Case {
    const char* arg;
    const char* want;
  };
  const Case cases[] = {
      {"/usr/bin/corvane", R"("/usr/bin/corvane")"},
      {"/opt/my apps/corvane", R"("/opt/my apps/corvane")"},
      {"/opt/$HOME`x`/\"q\"", R"("/opt/\\$HOME\\`x\\`/\\"q\\"")"},
      {"/opt/a\\b", R"("/opt/a\\\\b")"},
      {"/opt/100%/c", R"("/opt/100%%/c")"},
      {"/opt/new\nline", R"("/opt/new\nline")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(selfstart::execQuote(c.arg), c.want);
  }
}

TEST_F(Autostart, MenuToggleFlipsTheMarkAndLogs) {
  EXPECT_TRUE(toggleAutostart(false));
  EXPECT_TRUE(fs::exists(entry()));
  EXPECT_TRUE(logged("[desktop] 已开启开机自启"));

  EXPECT_FALSE(toggleAutostart(true));
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_TRUE(logged("[desktop] 已关闭开机自启"));

  // Unticking when the entry is already gone still succeeds and clears the mark.
  log_.clear();
  EXPECT_FALSE(toggleAutostart(true));
  EXPECT_TRUE(logged("[desktop] 已关闭开机自启"));
}

TEST_F(Autostart, UnwritableAutostartDirectoryKeepsTheMark) {
  // A file where the directory should be: no user, root included, can write the entry there.
  fs::create_directories(home_ / "xdg");
  writeText(home_ / "xdg" / "autostart", "not a directory");

  EXPECT_FALSE(toggleAutostart(false));
  EXPECT_TRUE(logged("[desktop] 设置开机自启失败: ")) << (log_.empty() ? "" : log_.back());
  EXPECT_FALSE(logged("已开启"));
  EXPECT_EQ(readText(home_ / "xdg" / "autostart"), "not a directory");
  EXPECT_FALSE(selfstart::Enabled());
}

TEST_F(Autostart, TrayMenuItems) {
  int shown = 0, quit = 0;
  auto items = trayItems([&] { ++shown; }, [&] { ++quit; });
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].title, "打开主界面");
  EXPECT_EQ(items[1].title, "开机自动启动");
  EXPECT_TRUE(items[1].check);
  EXPECT_FALSE(items[1].checked);
  EXPECT_EQ(items[2].title, "退出");

  items[0].on_click(false);
  EXPECT_EQ(shown, 1);
  items[2].on_click(false);
  EXPECT_EQ(quit, 1);
  EXPECT_TRUE(logged("[desktop] 托盘退出被点击"));

  ASSERT_TRUE(selfstart::Enable().ok());
  EXPECT_TRUE(trayItems([] {}, [] {})[1].checked);
}

}  // namespace
}  // namespace corvane::desktop
