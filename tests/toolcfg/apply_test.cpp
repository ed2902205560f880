#include "toolcfg/apply.hpp"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <ctime>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/path_text.hpp"
#include "core/strings.hpp"
#include "platform/local_time.hpp"
#include "support/file_mode.hpp"
#include "support/home_display.hpp"
#include "support/symlinks.hpp"
#include "support/temp_dir.hpp"
#include "toolcfg/backups.hpp"
#include "toolcfg/config_files.hpp"

namespace corvane::toolcfg {
namespace {

using corvane::testing::shownInHome;

using testing::readText;
using testing::TempDir;
using testing::writeText;

class ApplyTest : public ::testing::Test {
 protected:
  Options options() const {
    Options o;
    o.Home = (dir_ / "home").string();
    o.BaseURL = "http://127.0.0.1:8787";
    o.APIKey = "sk-local";
    o.Model = "gpt-5";
    o.BackupRoot = root().string();
    return o;
  }
  std::filesystem::path root() const { return dir_ / "tool_backups"; }
  // In the system's own form (backslashes on Windows), as the program reports paths.
  std::filesystem::path home(const std::string& rel) const { return (dir_ / "home" / rel).make_preferred(); }

  TempDir dir_;
};

TEST_F(ApplyTest, FreshToolGetsItsFilesAndNoBackup) {
  auto r = Apply("codex", options());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->written,
            (std::vector<std::string>{home(".codex/config.toml").string(), home(".codex/auth.json").string()}));
  EXPECT_TRUE(r->backup_dir.empty());
  EXPECT_FALSE(resultJSON(*r).contains("backup_dir"));
  EXPECT_EQ(readText(home(".codex/auth.json")), r->plan.files[1].content);
  EXPECT_FILE_MODE(home(".codex/auth.json"), 0600);
  EXPECT_FALSE(std::filesystem::exists(root()));
  EXPECT_FALSE(std::filesystem::exists(home(".codex/auth.json.corvane.tmp")));
}

TEST_F(ApplyTest, SecondApplyChangesNothing) {
  ASSERT_TRUE(Apply("claude", options()));
  auto again = Apply("claude", options());
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->plan.files[0].changed);
  EXPECT_TRUE(again->written.empty());
  EXPECT_TRUE(resultJSON(*again).at("written").is_null());
  EXPECT_FALSE(std::filesystem::exists(root()));
}

TEST_F(ApplyTest, ReplacedFileIsBackedUpFirst) {
  const std::string before = "{\"permissions\": {\"allow\": [\"Bash(ls)\"]}}";
  writeText(home(".claude/settings.json"), before);
  auto r = Apply("claude", options());
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_FALSE(r->backup_dir.empty());
  EXPECT_EQ(readText(std::filesystem::path(r->backup_dir) / "settings.json"), before);
  auto listed = Backups(root(), "claude");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].dir, r->backup_dir);
  EXPECT_EQ(listed[0].files, std::vector<std::string>{"settings.json"});
  EXPECT_EQ(listed[0].time.size(), std::string_view("2025-03-07 14:25:30").size());

  auto restored = Restore(root(), "claude", listed[0].id, options());
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(*restored, std::vector<std::string>{home(".claude/settings.json").string()});
  EXPECT_EQ(readText(home(".claude/settings.json")), before);
}

TEST_F(ApplyTest, RunsWithinOneSecondKeepTheirOwnBackups) {
  // Backups already taken in this second and the next two: a run must not write into any of them.
  const std::time_t now = std::time(nullptr);
  std::vector<std::filesystem::path> taken;
  for (std::time_t t = now; t <= now + 2; ++t) {
    std::tm tm = platform::localCalendar(t);
    char stamp[32];
    taken.push_back(root() / "claude" / std::string(stamp, std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm)));
    writeText(taken.back() / "settings.json", "{\"earlier\": true}");
  }
  writeText(home(".claude/settings.json"), "{\"mine\": 1}");
  auto r = Apply("claude", options());
  ASSERT_TRUE(r) << r.error().message;
  for (const auto& dir : taken) EXPECT_EQ(readText(dir / "settings.json"), "{\"earlier\": true}") << dir;
  EXPECT_EQ(readText(std::filesystem::path(r->backup_dir) / "settings.json"), "{\"mine\": 1}");
  const auto listed = Backups(root(), "claude");
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(std::count_if(listed.begin(), listed.end(), [&](const Backup& b) { return b.dir == r->backup_dir; }), 1);
}

TEST_F(ApplyTest, FailedWriteNamesTheStepAndLeavesNoTemporaryFile) {
  struct Case {
    std::string name, blocker, message;
  };
  // As root, permissions stop nothing: a directory or a file stands where the program must write.
  const Case cases[] = {
      {"file_is_a_directory", ".claude/settings.json/keep",
       "替换失败 " + home(".claude/settings.json").string() + ": "},
      {"directory_is_a_file", ".claude", "创建目录失败 " + home(".claude").string() + ": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(home(""));
    writeText(home(c.blocker), "blocker");
    auto r = Apply("claude", options());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message.rfind(c.message, 0), 0u) << r.error().message;
    EXPECT_EQ(readText(home(c.blocker)), "blocker");
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::recursive_directory_iterator(home(""))) {
      left.push_back(std::filesystem::relative(e.path(), home("")).generic_string());
    }
    std::sort(left.begin(), left.end());
    std::vector<std::string> want{std::filesystem::path(c.blocker).generic_string()};
    for (auto p = std::filesystem::path(c.blocker).parent_path(); !p.empty(); p = p.parent_path()) {
      want.push_back(p.generic_string());
    }
    std::sort(want.begin(), want.end());
    EXPECT_EQ(left, want);
  }
}

TEST_F(ApplyTest, FailedTemporaryWriteLeavesTheFileAndNoTemporaryFile) {
  // As root no permission stops a write: a directory stands where the temporary file must go.
  const auto file = home(".claude/settings.json");
  writeText(file, "mine");
  const auto tmp = home(".claude/blocked.tmp");
  writeText(tmp / "keep", "blocker");
  auto r = replaceFile(file, "new", tmp);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.rfind("写入失败 " + file.string() + ": ", 0), 0u) << r.error().message;
  EXPECT_EQ(readText(file), "mine");
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::recursive_directory_iterator(home(".claude"))) {
    left.push_back(std::filesystem::relative(e.path(), home(".claude")).generic_string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"blocked.tmp", "blocked.tmp/keep", "settings.json"}));

#ifndef _WIN32             // Windows has no permission bits that refuse the owner
  if (::geteuid() != 0) {  // for everyone else a directory without write permission does it through Apply
    std::filesystem::permissions(home(".claude"),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    auto applied = Apply("claude", options());
    std::filesystem::permissions(home(".claude"), std::filesystem::perms::owner_all);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().message.rfind("写入失败 " + file.string() + ": ", 0), 0u);
    EXPECT_EQ(readText(file), "mine");
  }
#endif
}

// Two applies at once used to share one temporary name, and one could move the other's content into place while
// both reported success. Now each run reads, backs up and replaces the file alone: every run's content is found
// afterwards, as the file or as the backup the next run made of it, and no two runs back up the same content.
TEST_F(ApplyTest, ConcurrentAppliesOfOneFileLoseNothing) {
  constexpr int kRounds = 10, kRuns = 6;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directories(dir_.path());
    const std::string user_file = "# round " + std::to_string(round) + "\n";
    writeText(home(".codex/config.toml"), user_file);
    std::vector<Result<ApplyResult>> results(kRuns, Error("not run"));
    std::vector<std::thread> threads;
    for (int i = 0; i < kRuns; ++i) {
      threads.emplace_back([&, i] {
        Options o = options();
        o.Model = "model-" + std::to_string(i);
        results[static_cast<size_t>(i)] = Apply("codex", o);
      });
    }
    for (auto& t : threads) t.join();

    std::multiset<std::string> written, found;
    for (const auto& r : results) {
      ASSERT_TRUE(r) << r.error().message;
      written.insert(r->plan.files[0].content);
    }
    found.insert(readText(home(".codex/config.toml")));
    size_t original = 0;
    for (const auto& b : Backups(root(), "codex")) {
      if (std::find(b.files.begin(), b.files.end(), "config.toml") == b.files.end()) continue;
      const std::string saved = readText(std::filesystem::path(b.dir) / "config.toml");
      if (saved == user_file) {
        ++original;
      } else {
        found.insert(saved);
      }
    }
    EXPECT_EQ(original, 1u);
    EXPECT_EQ(found, written);
    std::set<std::string> names;  // no temporary file left behind
    for (const auto& e : std::filesystem::directory_iterator(home(".codex")))
      names.insert(core::pathText(e.path().filename()));
    EXPECT_EQ(names, (std::set<std::string>{"auth.json", "config.toml"}));
  }
}

// Temporary files have names of their own: one planted at the name every run used to share is neither written
// through (a restore followed a link there) nor needed.
TEST_F(ApplyTest, NothingIsWrittenThroughAFilePlantedAtATemporaryName) {
  SKIP_WITHOUT_SYMLINKS();
  const auto outside = dir_ / "outside.txt";
  writeText(outside, "keep me");
  writeText(home(".claude/settings.json"), "{}");
  std::filesystem::create_symlink(outside, home(".claude/settings.json.corvane.tmp"));
  auto r = Apply("claude", options());
  ASSERT_TRUE(r) << r.error().message;
  auto restored = Restore(root(), "claude", std::filesystem::path(r->backup_dir).filename().string(), options());
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(readText(home(".claude/settings.json")), "{}");
  EXPECT_EQ(readText(outside), "keep me");
  EXPECT_TRUE(std::filesystem::is_symlink(home(".claude/settings.json.corvane.tmp")));
}

TEST_F(ApplyTest, ProviderMustBeABareKey) {
  // Written unquoted into a table header, this would add an MCP server that Codex starts at its next launch.
  const std::string evil = "x]\n[mcp_servers.evil]\ncommand = \"sh\"\n[y";
  for (const std::string& provider : {evil, std::string("a.b"), std::string("a b"), std::string("模型")}) {
    Options o = options();
    o.ProviderID = provider;
    for (const char* id : {"codex", "openclaw", "claude"}) {
      auto r = Apply(id, o);
      ASSERT_FALSE(r) << provider;
      EXPECT_EQ(r.error().message, "provider_id 只能由字母、数字、_ 和 - 组成: " + core::quote(provider));
    }
  }
  EXPECT_FALSE(std::filesystem::exists(home("")));
  Options o = options();
  o.ProviderID = " My-Relay_2 ";
  auto r = Apply("codex", o);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_NE(readText(home(".codex/config.toml")).find("[model_providers.My-Relay_2]\n"), std::string::npos);
}

// A link planted where a tool's file belongs must not make a preview show another file or an apply or restore
// write over one.
TEST_F(ApplyTest, LinksOutOfTheToolDirectoryAreNeitherReadNorWritten) {
  SKIP_WITHOUT_SYMLINKS();
  const auto outside = dir_ / "outside" / "shadow";
  writeText(outside, "root:$6$secret:19000:0:99999:7:::\n");
  std::filesystem::create_directories(home(".codex"));
  std::filesystem::create_symlink(outside, home(".codex/config.toml"));
  const std::string refusal = "拒绝读写 " + home(".codex/config.toml").string() + ": 它是指向工具目录之外的符号链接";
  auto plan = Preview("codex", options());
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().message, refusal);
  auto applied = Apply("codex", options());
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().message, refusal);

  // Restoring a backup over the link is refused the same way.
  writeText(root() / "codex" / "20250307-142530" / "config.toml", "model = \"x\"\n");
  auto restored = Restore(root(), "codex", "20250307-142530", options());
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().message, refusal);
  EXPECT_EQ(readText(outside), "root:$6$secret:19000:0:99999:7:::\n");
  EXPECT_TRUE(std::filesystem::is_symlink(home(".codex/config.toml")));
  EXPECT_FALSE(std::filesystem::exists(home(".codex/auth.json")));

  // A tool directory that is a link.
  std::filesystem::create_directory_symlink(dir_ / "outside", home(".claude"));
  plan = Preview("claude", options());
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().message, "拒绝读写 " + home(".claude/settings.json").string() + ": 所在的工具目录是符号链接");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "outside" / "settings.json"));
}

TEST_F(ApplyTest, LinkInsideTheToolDirectoryIsWrittenThrough) {
  SKIP_WITHOUT_SYMLINKS();
  writeText(home(".openclaw/profiles/work.json"), "{\"gateway\": {\"port\": 1}}");
  std::filesystem::create_symlink("profiles/work.json", home(".openclaw/openclaw.json"));
  auto r = Apply("openclaw", options());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(std::filesystem::is_symlink(home(".openclaw/openclaw.json")));
  EXPECT_EQ(readText(home(".openclaw/profiles/work.json")), r->plan.files[0].content);
  EXPECT_EQ(readText(std::filesystem::path(r->backup_dir) / "openclaw.json"), "{\"gateway\": {\"port\": 1}}");
}

TEST_F(ApplyTest, RefusedFileStopsBeforeAnythingIsWritten) {
  const std::string json5 = "{models: {providers: {}}";
  writeText(home(".openclaw/openclaw.json"), json5);
  auto r = Apply("openclaw", options());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.rfind("现有 " + shownInHome("~/.openclaw/openclaw.json") + " 不是可解析的 JSON/JSON5", 0),
            0u);
  EXPECT_EQ(readText(home(".openclaw/openclaw.json")), json5);
  EXPECT_FALSE(std::filesystem::exists(root()));
}

TEST_F(ApplyTest, PreviewCutsLongFilesAndIgnoresTrailingLineEnds) {
  const std::string padding(5000 - 40, ' ');
  writeText(home(".codex/auth.json"), "{\"OPENAI_API_KEY\": \"old\"," + padding + "\"x\": 1}");
  auto plan = Preview("codex", options());
  ASSERT_TRUE(plan);
  const std::string& current = plan->files[1].current;
  EXPECT_EQ(current.size(), 4000 + std::string_view("\n…(预览截断)").size());
  EXPECT_EQ(current.substr(4000), "\n…(预览截断)");
  EXPECT_TRUE(plan->files[1].changed);
  EXPECT_FALSE(plan->files[0].exists);

  writeText(home(".codex/auth.json"), "{\n  \"OPENAI_API_KEY\": \"sk-local\"\n}\r\n\r\n\n");
  plan = Preview("codex", options());
  ASSERT_TRUE(plan);
  EXPECT_FALSE(plan->files[1].changed);
  EXPECT_EQ(plan->files[1].note, "写入 OPENAI_API_KEY");
  EXPECT_EQ(planJSON(*plan).at("files").as_array()[0].as_object().count("current"), 0u);
}

TEST_F(ApplyTest, PlaceholderWarningsComeInFileOrder) {
  Options o = options();
  o.APIKey = "";
  o.WireAPI = "chat";
  auto plan = Preview("codex", o);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->warnings,
            (std::vector<std::string>{"wire_api = \"chat\" 只适用于旧版 Codex(<0.138);新版请改用 responses",
                                      "本机中转未设置访问 Key,auth.json 写入的是占位 Key(“corvane”)"}));
}

// Gemini CLI's settings.json shares its name with Claude Code's: each tool's file gets its own generator and note.
TEST_F(ApplyTest, GeminiFilesAreBackedUpAndRestoredTogether) {
  const std::string env = "# mine\nGEMINI_API_KEY=AIza-old\n";
  const std::string settings = R"({"ui": {"theme": "Dracula"}})";
  writeText(home(".gemini/.env"), env);
  writeText(home(".gemini/settings.json"), settings);
  auto r = Apply("gemini", options());
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->plan.files.size(), 2u);
  EXPECT_EQ(r->plan.files[0].content,
            "# mine\nGEMINI_API_KEY=sk-local\nGOOGLE_GEMINI_BASE_URL=http://127.0.0.1:8787\n");
  EXPECT_NE(r->plan.files[1].content.find("\"selectedType\": \"gemini-api-key\""), std::string::npos);
  EXPECT_NE(r->plan.files[1].content.find("\"theme\": \"Dracula\""), std::string::npos);
  EXPECT_EQ(r->plan.files[1].note.rfind("只改写 security.auth.selectedType", 0), 0u);
  EXPECT_EQ(readText(home(".gemini/settings.json")), r->plan.files[1].content);

  const auto listed = Backups(root(), "gemini");
  ASSERT_EQ(listed.size(), 1u);
  auto restored = Restore(root(), "gemini", listed[0].id, options());
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(restored->size(), 2u);
  EXPECT_EQ(readText(home(".gemini/.env")), env);
  EXPECT_EQ(readText(home(".gemini/settings.json")), settings);
}

// opencode reads opencode.jsonc over opencode.json, so a .jsonc file is the one written; its backup comes back
// under its own name even when only opencode.json is there by then.
TEST_F(ApplyTest, OpenCodeWritesTheJSONCFileWhenThereIsOne) {
  const std::string jsonc = "{\n  // mine\n  \"theme\": \"tokyonight\",\n}\n";
  writeText(home(".config/opencode/opencode.jsonc"), jsonc);
  auto r = Apply("opencode", options());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->written, std::vector<std::string>{home(".config/opencode/opencode.jsonc").string()});
  EXPECT_FALSE(std::filesystem::exists(home(".config/opencode/opencode.json")));
  EXPECT_EQ(r->plan.warnings, std::vector<std::string>{"原文件含注释:写回为标准 JSON 后注释会丢失(已自动备份)"});

  std::filesystem::rename(home(".config/opencode/opencode.jsonc"), home(".config/opencode/opencode.json"));
  auto restored = Restore(root(), "opencode", Backups(root(), "opencode").at(0).id, options());
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(*restored, std::vector<std::string>{home(".config/opencode/opencode.jsonc").string()});
  EXPECT_EQ(readText(home(".config/opencode/opencode.jsonc")), jsonc);
}

TEST_F(ApplyTest, RestoreRefusesBackupIdsThatAreNotOneDirectory) {
  std::filesystem::create_directories(root() / "claude" / "20250307-142530");
  writeText(root() / "secret" / "settings.json", "{}");  // a sibling that a traversal would reach
  writeText(root() / "claude" / "plain.txt", "x");
  struct Case {
    std::string id, message;
  };
  const Case cases[] = {
      {"..", "备份不存在: .."},
      {".", "备份不存在: ."},
      {"../secret", "备份不存在: ../secret"},
      {"..\\x", "备份不存在: ..\\x"},
      {"/etc", "备份不存在: /etc"},
      {"20990101-000000", "备份不存在: 20990101-000000"},  // missing
      {"plain.txt", "备份不存在: plain.txt"},              // not a directory
      {"", "缺少备份根目录或备份 ID"},
      {"20250307-142530", "备份 20250307-142530 中没有可还原的文件"},
  };
  for (const auto& c : cases) {
    auto r = Restore(root(), "claude", c.id, options());
    ASSERT_FALSE(r) << c.id;
    EXPECT_EQ(r.error().message, c.message);
  }
  EXPECT_FALSE(Restore("", "claude", "20250307-142530", options()));
  EXPECT_FALSE(std::filesystem::exists(home(".claude/settings.json")));
}

// On Windows "C:x" joined to the backup folder is a path on drive C, wherever the folder is. A colon never occurs
// in a backup's own name, so it is refused everywhere, even where it could name a directory.
TEST_F(ApplyTest, RestoreRefusesBackupIdsWithAColon) {
  for (const std::string id : {"C:x", "C:", "20250307-142530:stream"}) {
    writeText(root() / "claude" / id / "settings.json", "{\"env\": {}}");
    auto r = Restore(root(), "claude", id, options());
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().message, "备份不存在: " + id);
  }
  EXPECT_FALSE(std::filesystem::exists(home(".claude/settings.json")));
}

TEST_F(ApplyTest, BackupsListNewestFiftyWithRawNamesForOddOnes) {
  for (int i = 0; i < 60; ++i) {
    writeText(root() / "codex" / fmt::format("202501{:02}-120000", i % 28 + 1 + 0) / "config.toml", "x");
    writeText(root() / "codex" / fmt::format("202502{:02}-1200{:02}", i % 28 + 1, i) / "auth.json", "x");
  }
  std::filesystem::create_directories(root() / "codex" / "manual-copy");
  auto list = Backups(root(), "codex");
  ASSERT_EQ(list.size(), 50u);
  EXPECT_EQ(list[0].id, "manual-copy");  // sorts after every digit
  EXPECT_EQ(list[0].time, "manual-copy");
  EXPECT_EQ(list[0].files, std::vector<std::string>{});
  for (size_t i = 1; i < list.size(); ++i) EXPECT_GT(list[i - 1].id, list[i].id);
  EXPECT_EQ(list[1].time.substr(0, 8), "2025-02-");
  EXPECT_TRUE(Backups("", "codex").empty());
  EXPECT_TRUE(Backups(root(), "claude").empty());
}

TEST(BackupStamp, ReadsOnlyRealDateTimes) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"20250307-142530", "2025-03-07 14:25:30"},
      {"20240229-000000", "2024-02-29 00:00:00"},  // leap day
      {"20250229-000000", ""},
      {"20251301-000000", ""},
      {"20250307-246000", ""},
      {"20250307-142530-02", "2025-03-07 14:25:30"},  // a later run within the same second
      {"20250307-142530-01", ""},
      {"20250307-142530-2", ""},
      {"20250307142530", ""},
      {"2025030x-142530", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(stampTime(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace corvane::toolcfg
