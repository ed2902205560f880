#include "desktop/command_line.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace corvane::desktop {
namespace {

Result<CommandLine> parse(std::vector<const char*> args) {
  args.insert(args.begin(), "corvane");
  return parseCommandLine(static_cast<int>(args.size()), args.data());
}

TEST(CommandLine, OneOrTwoDashesBlankOrEquals) {
  const std::vector<std::vector<const char*>> forms = {
      {"--data-dir", "/d", "--config", "/c.json"},
      {"-data-dir", "/d", "-config", "/c.json"},
      {"--data-dir=/d", "--config=/c.json"},
      {"-data-dir=/d", "-config=/c.json"},
  };
  for (const auto& f : forms) {
    auto cl = parse(f);
    ASSERT_TRUE(cl.ok()) << f[0] << ": " << cl.error().message;
    EXPECT_EQ(cl->data_dir, "/d");
    EXPECT_EQ(cl->config, "/c.json");
  }
  auto none = parse({});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->data_dir, "");
}

TEST(CommandLine, UnknownOrAbbreviatedOptionsFailWithUsage) {
  for (auto args : std::vector<std::vector<const char*>>{{"--port", "1"}, {"--data", "/d"}, {"stray"}, {"--config"}}) {
    auto cl = parse(args);
    ASSERT_FALSE(cl.ok()) << args[0];
    EXPECT_NE(cl.error().message.find("数据/日志目录"), std::string::npos) << cl.error().message;
  }
}

}  // namespace
}  // namespace corvane::desktop
