#include "core/log.hpp"

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvane::log {
namespace {

class LogTest : public ::testing::Test {
 protected:
  LogTest() {
    setSink([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    });
  }
  ~LogTest() override { setSink(nullptr); }

  // What the last logged line says after its time stamp.
  std::string lastMessage() {
    std::lock_guard lock(mu_);
    if (lines_.empty()) return {};
    return lines_.back().substr(20);  // "2026/12/16 15:04:05 "
  }
  size_t lineCount() {
    std::lock_guard lock(mu_);
    return lines_.size();
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// Whatever a client puts into a field (a model name, a path) stays inside its line: a call cannot forge a line of
// its own, rewrite the line it is on, or send a terminal escape to whoever reads the log.
TEST_F(LogTest, ControlCharactersInFieldsAreEscaped) {
  struct Case {
    const char* name;
    std::string field, want;
  };
  const Case cases[] = {
      {"forged_line", "gpt\r\n2026/01/01 00:00:00 [desktop] 已在 8787 启动中转服务",
       "gpt\\r\\n2026/01/01 00:00:00 [desktop] 已在 8787 启动中转服务"},
      {"terminal_escape", "\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
      {"nul_and_del", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
      {"tab", "a\tb", "a\\tb"},
      {"c1_csi", "a\u009b31mb", "a\\u009b31mb"},
      {"unicode_line_separators", "a\u2028b\u2029", "a\\u2028b\\u2029"},
      {"plain_text_stays", "模型 claude-3.5 /v1/messages é", "模型 claude-3.5 /v1/messages é"},
      {"other_three_byte_text_stays", "a\u2014b", "a\u2014b"},
      {"cut_sequences_stay", "a\xc2", "a\xc2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logf("[route] model={} n={}", c.field, 7);
    EXPECT_EQ(lastMessage(), "[route] model=" + c.want + " n=7\n");
  }
  EXPECT_EQ(lineCount(), std::size(cases));
}

TEST_F(LogTest, EveryKindOfTextArgumentIsEscapedAndFormatSpecsStillApply) {
  const std::string s = "s\n";
  const std::string_view sv = "v\n";
  const char* cs = "c\n";
  logf("{} {} {} {} {:>4}|", s, sv, cs, "l\n", "x\n");
  EXPECT_EQ(lastMessage(), "s\\n v\\n c\\n l\\n  x\\n|\n");
}

TEST_F(LogTest, VerbatimTextAndTheFormatKeepTheirLineBreaks) {
  logf("[panic] {}\n{}", "boom\n", verbatim("frame 1\nframe 2\n"));
  EXPECT_EQ(lastMessage(), "[panic] boom\\n\nframe 1\nframe 2\n");
}

}  // namespace
}  // namespace corvane::log
