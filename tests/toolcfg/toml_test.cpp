#include "toolcfg/toml.hpp"

#include <gtest/gtest.h>

namespace corvane::toolcfg {
namespace {

TEST(TOMLHelpers, QuoteEscapesBackslashesBeforeQuotes) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"gpt-5", R"("gpt-5")"},
      {"", R"("")"},
      {R"(C:\models\x)", R"("C:\\models\\x")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a\"b)", R"("a\\\"b")"},  // the backslash is doubled first, so the quote's escape is not doubled
      {"模型", "\"模型\""},
      // A line break would end the line early and write the rest as a line of its own.
      {"gpt\n[mcp_servers.x]\ncommand = 'sh'", R"("gpt\u000A[mcp_servers.x]\u000Acommand = 'sh'")"},
      {std::string_view("a\0\t\x7f", 4), R"("a\u0000\u0009\u007F")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoteTOML(c.in), c.want) << c.in;
}

TEST(TOMLHelpers, UnquoteDropsOnePairOfMatchingQuotes) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {R"( "gpt-5" )", "gpt-5"},
      {"'literal'", "literal"},
      {R"("a\"b")", R"(a\"b)"},  // escapes are not interpreted
      {R"("mixed')", R"("mixed')"},
      {R"(")", R"(")"},  // one character is not a pair
      {R"("")", ""},
      {"true", "true"},
      {R"(""x"")", R"("x")"},  // only one pair
  };
  for (const auto& c : cases) EXPECT_EQ(unquoteTOML(c.in), c.want) << c.in;
}

TEST(TOMLHelpers, SplitKeyValue) {
  struct Case {
    std::string_view name, line, key, value;
    bool ok;
  };
  const Case cases[] = {
      {"plain", R"(model = "gpt-5")", "model", R"("gpt-5")", true},
      {"indented", "  wire_api=\"chat\"  ", "wire_api", R"("chat")", true},
      {"comment", R"(model = "x" # old one)", "model", R"("x")", true},
      {"hash_without_space", R"(url = "http://h/#frag")", "url", R"("http://h/#frag")", true},
      {"first_equals", "a = b = c", "a", "b = c", true},
      {"no_equals", "[table]", "", "", false},
      {"equals_first", "= value", "", "", false},
      {"empty_value", "key =", "key", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeyValue kv = splitTOMLKV(c.line);
    EXPECT_EQ(kv.ok, c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(kv.key, c.key);
    EXPECT_EQ(kv.value, c.value);
  }
}

TEST(TOMLHelpers, HeaderNameOfTablesAndArraysOfTables) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"[model_providers.corvane]", "model_providers.corvane"},
      {"  [[profiles]]  ", "profiles"},
      {"[ spaced ]", "spaced"},
      {"[[[x]]]", "[x]"},  // only two rounds
      {"[]", ""},
      {"[model_providers.corvane]  # the relay", "model_providers.corvane"},
      {"[[profiles]]# fast", "profiles"},
      {"[\"a]b\"] # c ] d", "\"a]b\""},  // a bracket inside a quoted name or the comment
  };
  for (const auto& c : cases) EXPECT_EQ(headerName(c.in), c.want) << c.in;
}

constexpr std::string_view kCodexConfig =
    "# Codex settings\r\n"
    "model = \"gpt-5-codex\"  # picked by hand\r\n"
    "model_provider = 'corvane'\r\n"
    "developer_instructions = \"\"\"\r\n"
    "model = \"not-a-setting\"\r\n"
    "[not.a.header]\r\n"
    "\"\"\"\r\n"
    "approval_policy = \"on-request\"\r\n"
    "\r\n"
    "[mcp_servers.docs]\r\n"
    "command = \"npx\"\r\n"
    "model = \"mcp-model\"\r\n"
    "\r\n"
    "[model_providers.corvane] # the relay\r\n"
    "name = \"Corvane\"\r\n"
    "base_url = \"http://127.0.0.1:8787/v1\"\r\n"
    "\r\n"
    "[model_providers.other]\r\n"
    "base_url = \"https://api.example.com/v1\"\r\n"
    "\r\n"
    "[[profiles]]\r\n"
    "name = \"fast\"\r\n";

TEST(TOMLScan, TopLevelStopsAtTheFirstNamedHeaderAndSkipsMultiLineStrings) {
  TOMLValues top = scanTOMLTopLevel(kCodexConfig);
  EXPECT_EQ(top["model"], "gpt-5-codex");
  EXPECT_EQ(top["model_provider"], "corvane");
  EXPECT_EQ(top["approval_policy"], "on-request");
  EXPECT_EQ(top.count("command"), 0u);
  EXPECT_EQ(top.count("name"), 0u);
}

TEST(TOMLScan, EmptyHeaderKeepsTheTopLevelAndLaterDuplicateWins) {
  TOMLValues top = scanTOMLTopLevel("a = 1\n[]\na = 2\n[t]\na = 3\n");
  EXPECT_EQ(top["a"], "2");
}

TEST(TOMLScan, TableReadsOnlyTheNamedSection) {
  TOMLValues own = scanTOMLTable(kCodexConfig, "model_providers.corvane");
  EXPECT_EQ(own["base_url"], "http://127.0.0.1:8787/v1");
  EXPECT_EQ(own["name"], "Corvane");
  EXPECT_EQ(own.size(), 2u);
  EXPECT_EQ(scanTOMLTable(kCodexConfig, "model_providers.other")["base_url"], "https://api.example.com/v1");
  EXPECT_EQ(scanTOMLTable(kCodexConfig, "profiles")["name"], "fast");
  EXPECT_TRUE(scanTOMLTable(kCodexConfig, "model_providers.missing").empty());
}

TEST(TOMLScan, MultiLineStringStates) {
  struct Case {
    std::string_view name, line;
    MultiLine before, after;
  };
  const Case cases[] = {
      {"opens_basic", R"(x = """)", MultiLine::None, MultiLine::Basic},
      {"opens_and_closes", R"(x = """one line""")", MultiLine::None, MultiLine::None},
      {"opens_literal", "x = '''", MultiLine::None, MultiLine::Literal},
      {"in_comment", R"(x = 1 # """)", MultiLine::None, MultiLine::None},
      {"in_plain_string", R"(x = "a\"""b")", MultiLine::None, MultiLine::None},
      {"closes_basic", R"(end""")", MultiLine::Basic, MultiLine::None},
      {"escaped_quote_keeps_open", R"(say \""")", MultiLine::Basic, MultiLine::Basic},
      {"literal_ignores_basic_close", R"(""")", MultiLine::Literal, MultiLine::Literal},
      {"key_inside_stays_text", "model = \"x\"", MultiLine::Basic, MultiLine::Basic},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(multiLineAfter(c.line, c.before), c.after);
  }
}

}  // namespace
}  // namespace corvane::toolcfg
