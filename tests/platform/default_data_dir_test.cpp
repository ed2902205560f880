#include "platform/default_data_dir.hpp"

#include <cstdlib>
#include <filesystem>

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;
using corvane::testing::TempDir;

class DefaultDataDirTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("XDG_DATA_HOME", (home_ / "share").c_str(), 1); }
  void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }
  std::string xdg() const { return (home_ / "share" / "corvane").string(); }

  TempDir home_;
};

TEST_F(DefaultDataDirTest, APortableCopyKeepsItsDataBesideTheProgram) {
  const fs::path portable = home_ / "corvane-portable";
  fs::create_directories(portable);
  EXPECT_TRUE(portableDataDir(portable));
  EXPECT_EQ(defaultDataDir(portable.string()), portable.string());
  EXPECT_FALSE(fs::exists(xdg()));
}

TEST_F(DefaultDataDirTest, AnInstalledOrSharedProgramDirectoryIsNeverTheDataDirectory) {
  const fs::path open_to_all = home_ / "open";
  fs::create_directories(open_to_all);
  fs::permissions(open_to_all, fs::perms::all);
  const fs::path link_to_system = home_ / "bin-link";
  fs::create_directory_symlink("/usr/bin", link_to_system);
  const fs::path someone_elses = home_ / "theirs";
  fs::create_directories(someone_elses);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(someone_elses.c_str(), 65534, 65534), 0);
  }
  struct Case {
    fs::path dir;
    const char* why;
  } cases[] = {
      // Writable when run as root: the program put its data into /usr/bin.
      {"/usr/bin", "installed"},
      {"/usr/local/bin", "installed by hand"},
      {"/opt", "a system directory"},
      {"/", "the root"},
      {link_to_system, "a link into a system directory"},
      {open_to_all, "everyone may write there"},
      {home_ / "missing", "not there"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_FALSE(portableDataDir(c.dir)) << c.dir;
    EXPECT_EQ(defaultDataDir(c.dir.string()), xdg());
  }
  if (root) {
    EXPECT_FALSE(portableDataDir(someone_elses)) << "another user's directory";
  }
  EXPECT_TRUE(fs::is_directory(xdg()));
}

}  // namespace
}  // namespace corvane::platform
