/*
 * Tests the .env helpers: dotenvValue looks up a key in file text, dotenvQuote picks a quoting
 * that reads back as the same value, and editDotenv rewrites the given keys while leaving every
 * other line alone. The quoting test reads each written form back through dotenvValue, and the
 * edit test checks its output the same way, so all three must agree on one grammar.
 */
#include "toolcfg/dotenv.hpp"

#include <gtest/gtest.h>

namespace corvane::toolcfg {
namespace {

// Each value is what the npm dotenv package's parse gives for the text (checked against it).
TEST(Dotenv, ValuesAreReadAsDotenvReadsThem) {
  struct Case {
    std::string text, key;
    std::optional<std::string> want;
  };
  // A nullopt want means the key is absent, which is distinct from an empty value.
  const Case cases[] = {
      {"A=1", "A", "1"},
      {"export A=1", "A", "1"},
      {"A: 1", "A", "1"},
      {"A:1", "A", std::nullopt},  // a colon needs a blank after it
      {"  A = 1  # c", "A", "1"},
      {"A=a#b", "A", "a"},  // # starts a comment even without a blank before it
      {"A='x y'", "A", "x y"},
      {"A=\"l1\\nl2\"", "A", "l1\nl2"},  // only double quotes turn \n into a line break
      {"A='l1\\nl2'", "A", "l1\\nl2"},
      {"A=`b`", "A", "b"},
      {"A=\"multi\nline\"\nB=2", "A", "multi\nline"},
      {"A=\"multi\nline\"\nB=2", "B", "2"},
      {"A=1\nA=2", "A", "2"},  // the last one wins
      {"A='it\\'s'", "A", "it\\'s"},
      {"# A=1", "A", std::nullopt},
      {"A='open\nB=2", "A", "'open"},  // an unclosed quote is part of a bare value
      {"A='open\nB=2", "B", "2"},
      {"A=\"x\" trailing", "A", "\"x\" trailing"},
      {"A=\n'q'", "A", "q"},
      {"exportA=1", "exportA", "1"},
      {"export=1", "export", "1"},
      {"A=\"x\"  # c\nB=\"y\"", "B", "y"},
      {"A=\"a\" \"b\"", "A", "a\" \"b"},
      {"A= \"sp\" ", "A", "sp"},
      {"A.B-C=1", "A.B-C", "1"},
      {"A='a\\'\nB='c'", "A", "a\\"},
      {"A='a\\'\nB='c'", "B", "c"},
      {"A=1\r\nB=2\r\n", "B", "2"},
      {"A=", "A", ""},
      {"A=\"x\nB=2\"", "B", std::nullopt},  // inside A's value
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dotenvValue(c.text, c.key), c.want) << c.text;
  }
}

TEST(Dotenv, QuotingReadsBackAsTheSameValue) {
  struct Case {
    std::string value, written;
  };
  // Quoting escalates: bare when safe; single quotes for blanks, #, backslashes and non-ASCII;
  // double quotes when the value holds a single quote; backticks when double quotes would turn a
  // backslash-n into a line break, or when the value holds both other quote marks.
  const Case cases[] = {
      {"http://127.0.0.1:8787", "http://127.0.0.1:8787"},
      {"cv-abc_DEF.123", "cv-abc_DEF.123"},
      {"has space", "'has space'"},
      {"a#b", "'a#b'"},
      {" padded ", "' padded '"},
      {"back\\slash", "'back\\slash'"},
      {"it's", "\"it's\""},
      {"it's \\n", "`it's \\n`"},
      {"\"q\"", "'\"q\"'"},
      {"'\"", "`'\"`"},
      {"密钥", "'密钥'"},
  };
  for (const auto& c : cases) {
    auto q = dotenvQuote(c.value);
    ASSERT_TRUE(q) << c.value;
    EXPECT_EQ(*q, c.written) << c.value;
    // The NEXT line means a quote that failed to close would swallow it and change the value read
    // back.
    EXPECT_EQ(dotenvValue("K=" + *q + "\nNEXT=1", "K"), c.value) << *q;
  }
  // No quoting can hold all three quote marks, a line feed or a carriage return, so these return
  // an error.
  for (std::string_view bad : {"'\"`", "line\nbreak", "cr\r"}) {
    EXPECT_FALSE(dotenvQuote(bad)) << bad;
  }
}

TEST(Dotenv, EditRewritesOnlyTheGivenKeys) {
  const std::vector<std::pair<std::string, std::string>> ours = {{"GEMINI_API_KEY", "sk-new"},
                                                                 {"GOOGLE_GEMINI_BASE_URL", "http://127.0.0.1:8787"}};
  struct Case {
    std::string name, before, after;
  };
  // A key already present is rewritten in place at its first occurrence, keeping an export prefix
  // and replacing a colon form, the old value (multi-line values whole) and its trailing comment;
  // later duplicates are dropped. Missing keys are appended in the given order, after a line feed
  // is added to a file lacking one. Text inside another value or a commented line never matches,
  // and CRLF endings come out as LF.
  const Case cases[] = {
      {"empty", "", "GEMINI_API_KEY=sk-new\nGOOGLE_GEMINI_BASE_URL=http://127.0.0.1:8787\n"},
      {"others_and_comments_kept", "# my keys\nGOOGLE_CLOUD_PROJECT=proj # work\n\nDEBUG=1",
       "# my keys\nGOOGLE_CLOUD_PROJECT=proj # work\n\nDEBUG=1\nGEMINI_API_KEY=sk-new\n"
       "GOOGLE_GEMINI_BASE_URL=http://127.0.0.1:8787\n"},
      {"old_values_in_place_export_kept",
       "export GEMINI_API_KEY=\"AIza-old\" # google\nX=1\nGOOGLE_GEMINI_BASE_URL: https://proxy\n",
       "export GEMINI_API_KEY=sk-new\nX=1\nGOOGLE_GEMINI_BASE_URL=http://127.0.0.1:8787\n"},
      {"later_duplicates_dropped", "GEMINI_API_KEY=a\nX=1\nGEMINI_API_KEY=b\n",
       "GEMINI_API_KEY=sk-new\nX=1\nGOOGLE_GEMINI_BASE_URL=http://127.0.0.1:8787\n"},
      {"multiline_old_value_replaced_whole", "GEMINI_API_KEY=\"first\nsecond\"\nY=2\n",
       "GEMINI_API_KEY=sk-new\nY=2\nGOOGLE_GEMINI_BASE_URL=http://127.0.0.1:8787\n"},
      {"lookalike_inside_another_value_untouched", "NOTE='GEMINI_API_KEY=inside\nstill note'\n",
       "NOTE='GEMINI_API_KEY=inside\nstill note'\nGEMINI_API_KEY=sk-new\n"
       "GOOGLE_GEMINI_BASE_URL=http://127.0.0.1:8787\n"},
      {"commented_out_line_is_not_ours", "# GEMINI_API_KEY=old\r\nGOOGLE_GEMINI_BASE_URL=x\r\n",
       "# GEMINI_API_KEY=old\nGOOGLE_GEMINI_BASE_URL=http://127.0.0.1:8787\nGEMINI_API_KEY=sk-new\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = editDotenv(c.before, ours);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(*out, c.after);
    EXPECT_EQ(dotenvValue(*out, "GEMINI_API_KEY"), "sk-new");
    EXPECT_EQ(dotenvValue(*out, "GOOGLE_GEMINI_BASE_URL"), "http://127.0.0.1:8787");
  }
  // A value no quoting can hold fails the whole edit and names the key.
  auto refused = editDotenv("A=1\n", {{"GEMINI_API_KEY", "'\"`"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "GEMINI_API_KEY: 值同时含单引号、双引号和反引号,.env 无法原样保存");
}

}  // namespace
}  // namespace corvane::toolcfg
