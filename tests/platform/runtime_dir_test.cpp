#include "platform/linux/runtime_dir.hpp"

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;
using corvane::testing::TempDir;

mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The lock and the show-request socket must sit where no other local user can have been first.
class RuntimeDirTest : public ::testing::Test {
 protected:
  fs::path mine() const { return base_ / "tmp" / ("corvane-" + std::to_string(::geteuid())); }
  RuntimePlaces places() const { return {.xdg_runtime = xdg_, .temp = base_ / "tmp", .cache = base_ / "cache"}; }
  void SetUp() override {
    fs::create_directories(base_ / "tmp");
    fs::permissions(base_ / "tmp", fs::perms::all | fs::perms::sticky_bit);  // as /tmp is: everyone writes
    fs::create_directories(xdg_);
  }

  TempDir base_;
  fs::path xdg_ = base_ / "xdg";
};

TEST_F(RuntimeDirTest, ThePrivateRuntimeDirectoryIsUsedAsItIs) {
  fs::permissions(xdg_, fs::perms::owner_all, fs::perm_options::replace);
  auto dir = runtimeDirAmong(places());
  ASSERT_TRUE(dir.ok()) << dir.error().message;
  EXPECT_EQ(*dir, xdg_);
  EXPECT_FALSE(fs::exists(mine()));
}

TEST_F(RuntimeDirTest, WithoutOneADirectoryOfOurOwnIsMadeInTheTemporaryDirectory) {
  for (const fs::path& xdg : {fs::path(), xdg_}) {
    SCOPED_TRACE(xdg.string());
    fs::permissions(xdg_, fs::perms::all, fs::perm_options::replace);  // open to everyone: not a private one
    fs::remove_all(mine());
    auto dir = runtimeDirAmong({.xdg_runtime = xdg, .temp = base_ / "tmp", .cache = base_ / "cache"});
    ASSERT_TRUE(dir.ok()) << dir.error().message;
    EXPECT_EQ(*dir, mine());
    EXPECT_EQ(modeOf(mine()), 0700u);
    // The next start finds the same one.
    EXPECT_EQ(*runtimeDirAmong({.xdg_runtime = xdg, .temp = base_ / "tmp", .cache = base_ / "cache"}), mine());
  }
}

TEST_F(RuntimeDirTest, ANameTakenFirstIsPassedOverForOneInTheUsersCache) {
  fs::permissions(xdg_, fs::perms::all, fs::perm_options::replace);
  const fs::path elsewhere = base_ / "elsewhere";
  fs::create_directories(elsewhere);
  fs::permissions(elsewhere, fs::perms::owner_all, fs::perm_options::replace);
  struct Case {
    const char* name;
    std::function<void()> plant;
  } cases[] = {
      {"a directory open to everyone",
       [&] {
         fs::create_directory(mine());
         fs::permissions(mine(), fs::perms::all);
       }},
      {"a symbolic link to a private directory", [&] { fs::create_directory_symlink(elsewhere, mine()); }},
      {"a file", [&] { corvane::testing::writeText(mine(), "x"); }},
      {"another user's directory",
       [&] {
         fs::create_directory(mine());
         fs::permissions(mine(), fs::perms::owner_all, fs::perm_options::replace);
         if (::geteuid() == 0) {
           ASSERT_EQ(::chown(mine().c_str(), 65534, 65534), 0);
         }
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string_view(c.name) == "another user's directory" && ::geteuid() != 0) continue;  // needs root
    fs::remove_all(mine());
    fs::remove_all(base_ / "cache");
    c.plant();
    auto dir = runtimeDirAmong(places());
    ASSERT_TRUE(dir.ok()) << dir.error().message;
    EXPECT_EQ(*dir, base_ / "cache" / "corvane-run");
    EXPECT_EQ(modeOf(*dir), 0700u);
    // Nothing of ours went into what was planted.
    if (fs::is_directory(elsewhere)) {
      EXPECT_TRUE(fs::is_empty(elsewhere));
    }
  }
  fs::remove_all(mine());
}

TEST_F(RuntimeDirTest, NoPrivatePlaceIsAnError) {
  fs::permissions(xdg_, fs::perms::all, fs::perm_options::replace);
  fs::create_directory(mine());
  fs::permissions(mine(), fs::perms::all);
  corvane::testing::writeText(base_ / "cache", "not a directory");
  auto dir = runtimeDirAmong(places());
  ASSERT_FALSE(dir.ok());
  EXPECT_NE(dir.error().message.find("没有可用的私有运行目录"), std::string::npos) << dir.error().message;
  EXPECT_NE(dir.error().message.find("权限过宽"), std::string::npos) << dir.error().message;
  fs::remove_all(mine());
}

TEST(RuntimeFile, TheLockIsNoLongerAPredictableNameInTheSharedTemporaryDirectory) {
  TempDir runtime;
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  EXPECT_EQ(*runtimeFile("corvane", "lock"), (runtime / "corvane.lock").string());
  fs::permissions(runtime.path(), fs::perms::all, fs::perm_options::replace);
  auto lock = runtimeFile("corvane", "lock");
  ASSERT_TRUE(lock.ok());
  EXPECT_NE(*lock, (runtime / "corvane.lock").string()) << "a runtime directory open to others is not used";
  EXPECT_NE(*lock, "/tmp/corvane-" + std::to_string(::geteuid()) + ".lock");
  EXPECT_TRUE(privateDir(fs::path(*lock).parent_path(), false).ok());
  ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace corvane::platform
