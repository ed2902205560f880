// The App's own duties: publishing and writing the configuration.

#include "app.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "config/codec.hpp"
#include "config/config.hpp"
#include "core/json.hpp"
#include "support/temp_dir.hpp"

namespace corvane {
namespace {

using corvane::testing::TempDir;

TEST(SaveConfig, OverlappingSavesLeaveOneWholeFileThatIsTheLiveOne) {
  TempDir dir;
  const auto path = dir / "config.json";
  auto app = App::New(config::Config{}, path);
  // Fifty writers at once, each with a configuration of its own size, so that a mix of two shows.
  std::vector<std::thread> writers;
  for (int i = 0; i < 50; ++i) {
    writers.emplace_back([&, i] {
      config::Config c;
      c.access_key = "key-" + std::to_string(i);
      for (int k = 0; k <= i; ++k) {
        c.channels.push_back({.id = fmt::format("c{}-{}", i, k),
                              .name = fmt::format("w{}", i),
                              .base_url = "https://api.example.com/v1",
                              .api_key = "sk",
                              .models = {"m"},
                              .enabled = true});
      }
      EXPECT_TRUE(app->SaveConfig(std::move(c)).ok());
    });
  }
  for (auto& t : writers) t.join();

  auto stored = config::Load(path);
  ASSERT_TRUE(stored.ok()) << stored.error().message;
  const auto live = app->Config();
  EXPECT_EQ(stored->access_key, live->access_key);
  ASSERT_EQ(stored->channels.size(), live->channels.size());
  const std::string key = live->access_key;
  EXPECT_EQ(stored->channels.size(), std::stoul(key.substr(4)) + 1);  // one writer's channels, all of them
  for (const auto& ch : stored->channels) EXPECT_EQ(ch.name, "w" + key.substr(4));

  // Nothing but the configuration (and the data files beside it) is left: no temporary file of any writer.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

TEST(SaveConfig, AFailedWriteLeavesNoTemporaryFileBehind) {
  TempDir dir;
  // The configuration's name is taken by a directory: the rename fails.
  std::filesystem::create_directories(dir / "config.json" / "inside");
  auto app = App::New(config::Config{}, dir / "config.json");
  config::Config c;
  c.access_key = "kept-live";
  EXPECT_FALSE(app->SaveConfig(c).ok());
  EXPECT_EQ(app->Config()->access_key, "kept-live");
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace corvane
