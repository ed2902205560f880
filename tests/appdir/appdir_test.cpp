#include "appdir/appdir.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace corvane::appdir {
namespace {

using corvane::testing::TempDir;
using corvane::testing::writeText;

// Points the environment at a temporary home for the duration of a test.
class AppdirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", (home_ / "xdg").c_str(), 1);
    ::unsetenv("CORVANE_DATA_DIR");
  }
  void TearDown() override {
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("CORVANE_DATA_DIR");
  }
  void setSetting(const std::string& v) { writeText(home_ / "xdg/corvane/data-dir", v); }

  TempDir home_;
};

TEST(TrimOption, BlanksAndTrailingQuotes) {
  EXPECT_EQ(trimOption(" \t/data/dir\" \t"), "/data/dir");
  EXPECT_EQ(trimOption("\"/a\""), "\"/a");  // only trailing quotes go
  EXPECT_EQ(trimOption(" \" "), "");
}

TEST_F(AppdirTest, OptionWinsAndIsCreated) {
  setSetting("/nowhere");
  ::setenv("CORVANE_DATA_DIR", "/nowhere-either", 1);
  const std::string want = (home_ / "opt/data").string();
  EXPECT_EQ(Resolve("/exe", " " + want + "\""), want);
  EXPECT_TRUE(std::filesystem::is_directory(want));
}

TEST_F(AppdirTest, EnvironmentBeforeSetting) {
  setSetting((home_ / "setting").string());
  ::setenv("CORVANE_DATA_DIR", (home_ / "env").c_str(), 1);
  EXPECT_EQ(Resolve("/exe", ""), (home_ / "env").string());
  EXPECT_TRUE(std::filesystem::is_directory(home_ / "env"));
}

TEST_F(AppdirTest, SettingBeforeExecutableDirectory) {
  setSetting("  " + (home_ / "setting").string() + "  \n");
  EXPECT_EQ(Resolve("/exe", ""), (home_ / "setting").string());
  EXPECT_TRUE(std::filesystem::is_directory(home_ / "setting"));
}

TEST_F(AppdirTest, BlankSettingCountsAsAbsent) {
  setSetting("   ");
  const auto exe = home_ / "exe-dir";
  EXPECT_EQ(Resolve(exe.string(), ""), exe.string());
  EXPECT_FALSE(std::filesystem::exists(exe));  // the executable's directory is not created
}

}  // namespace
}  // namespace corvane::appdir
