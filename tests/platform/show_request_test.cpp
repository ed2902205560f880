#include "platform/show_request.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace corvane::platform {
namespace {

TEST(ShowRequests, ReachTheRunningCopyWhileItListens) {
  corvane::testing::TempDir runtime;
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);

  EXPECT_FALSE(requestShow());  // nobody listens: a headless copy, or none
  std::atomic<int> shown{0};
  {
    auto listener = listenForShowRequests([&] { ++shown; });
    ASSERT_NE(listener, nullptr);
    EXPECT_TRUE(requestShow());
    EXPECT_TRUE(requestShow());
    EXPECT_EQ(shown, 2);
  }
  EXPECT_FALSE(std::filesystem::exists(runtime / "corvane.sock"));
  EXPECT_FALSE(requestShow());

  // A socket file left by a copy that died is taken over.
  const std::string stale = (runtime / "corvane.sock").string();
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, stale.c_str(), stale.size() + 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  ASSERT_TRUE(std::filesystem::exists(stale));
  EXPECT_FALSE(requestShow());
  auto listener = listenForShowRequests([&] { ++shown; });
  ASSERT_NE(listener, nullptr);
  EXPECT_TRUE(requestShow());
  EXPECT_EQ(shown, 3);
  ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace corvane::platform
