#include "toolcfg/toml.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "toolcfg/toml_outline.hpp"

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
      // Codex refuses a file that is not UTF-8, and a lone surrogate (from a JSON escape) is not UTF-8 either.
      {"a\xff\xc3"
       "b\xed\xa0\x80\xe6\xa8\xa1",
       "\"a\\uFFFD\\uFFFDb\\uFFFD\\uFFFD\\uFFFD\xe6\xa8\xa1\""},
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

// The outline as text: every header as "[a.b]" and every pair as "a.b=value" (its value as a reader gets it), the
// members of an inline table right after it, in the order of the file.
std::vector<std::string> outlined(std::string_view text) {
  const TOMLOutline doc = outlineTOML(text);
  std::vector<std::pair<size_t, std::string>> items;
  for (const auto& h : doc.headers) items.emplace_back(h.line_begin, h.named ? "[" + tomlKey(h.path) + "]" : "[?]");
  forEachTOMLEntry(doc.entries, [&](const TOMLEntry& e, const TOMLEntry* container) {
    items.emplace_back(container == nullptr ? e.line_begin : e.key_begin,
                       tomlKey(e.path) + "=" + tomlValueText(e) + (e.value_ok ? "" : " (unread)"));
  });
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (auto& item : items) out.push_back(std::move(item.second));
  return out;
}

TEST(TOMLOutline, ValuesSpanTheirLinesSoNothingInsideIsAHeaderOrAKey) {
  struct Case {
    std::string_view name, text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"basic_multi_line",
       "x = \"\"\"\nmodel = \"y\"\n[not.a.header]\n\"\"\"\nz = 1",
       {"x=model = \"y\"\n[not.a.header]\n", "z=1"}},
      {"one_line_multi_line", "x = \"\"\"one line\"\"\"\ny = 2", {"x=one line", "y=2"}},
      {"literal_multi_line", "x = '''\n[a]\n'''\n", {"x=[a]\n"}},
      {"quotes_in_a_comment", "x = 1 # \"\"\"\ny = 2", {"x=1", "y=2"}},
      {"escaped_quote_keeps_it_open",
       R"(x = """say \""")"
       "\nstill\"\"\"",
       {"x=say \"\"\"\nstill"}},
      {"up_to_two_quotes_before_the_close", "x = \"\"\"a\"\"\"\"\"\nx2 = '''b''''", {"x=a\"\"", "x2=b'"}},
      {"literal_ignores_basic_close", "x = '''\n\"\"\"\n'''", {"x=\"\"\"\n"}},
      {"line_ending_backslash", "x = \"\"\"a \\\n\n   b\"\"\"", {"x=a b"}},
      {"escapes", R"(x = "tab\t\u00e9\U0001F600\"")", {"x=tab\t\u00e9\U0001F600\""}},
      {"key_inside_a_string_stays_text", "x = \"model = 1\"\n", {"x=model = 1"}},
      // An array's lines that begin with "[" are elements, not headers.
      {"array_of_arrays",
       "args = [\n  [\"a\", \"b\"],  # first\n[\n\"c\"\n  ],\n]\n[t]\nk = 1",
       {"args=[\n  [\"a\", \"b\"],  # first\n[\n\"c\"\n  ],\n]", "[t]", "t.k=1"}},
      {"inline_tables",
       "p = { a = 1, b.c = \"x\", d = { e = [1,\n2] } }",
       {"p={ a = 1, b.c = \"x\", d = { e = [1,\n2] } }", "p.a=1", "p.b.c=x", "p.d={ e = [1,\n2] }", "p.d.e=[1,\n2]"}},
      {"dotted_and_quoted_keys", "a . \"b.c\" . 'd' = 1\n\"\" = 2", {"a.\"b.c\".d=1", "\"\"=2"}},
      {"header_forms",
       "[ model_providers . \"corvane\" ] # c\nk = 1\n[[ profiles ]]\nname = 'x'",
       {"[model_providers.corvane]", "model_providers.corvane.k=1", "[profiles]", "profiles.name=x"}},
      {"date_with_a_space", "when = 1979-05-27 07:32:00Z # c", {"when=1979-05-27 07:32:00Z"}},
      // What cannot be read is passed over line by line; a pair whose value cannot be read keeps the rest of its
      // line as its value, and pairs under a header that cannot be read are left out.
      {"unreadable_lines",
       "= x\nmodel = \"open\n[[\nk = 1\n[t]\nv = 'x' y",
       {"model=\"open (unread)", "[?]", "[t]", "t.v='x' y (unread)"}},
      {"unclosed_multi_line", "model = '''\nkept = 1\n", {"model=' (unread)", "kept=1"}},
      {"empty_brackets_are_no_header", "a = 1\n[]\nb = 2", {"a=1", "b=2"}},
      {"crlf", "a = 1\r\n[t]\r\nb = \"\"\"x\r\ny\"\"\"\r\n", {"a=1", "[t]", "t.b=x\r\ny"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outlined(c.text), c.want);
  }
}

TEST(TOMLScan, TableInEveryFormAFileCanGiveIt) {
  struct Case {
    std::string_view name, text;
  };
  const Case cases[] = {
      {"header", "[model_providers.corvane]\nbase_url = \"http://x\"\n"},
      {"quoted_header", "[model_providers.\"corvane\"]\nbase_url = 'http://x'\n"},
      {"inline_under_parent", "[model_providers]\ncorvane = { name = \"C\", base_url = \"http://x\" }\n"},
      {"dotted_at_root", "model = \"m\"\nmodel_providers.corvane.base_url = \"http://x\"\n"},
      {"dotted_under_parent", "[model_providers]\ncorvane.base_url = \"http://x\"\n"},
      {"inline_at_root", "model_providers = { corvane = { base_url = \"http://x\" } }\n"},
      {"dotted_inline_at_root", R"(model_providers.corvane = { base_url = "http:\u002F/x" })"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scanTOMLTable(c.text, "model_providers.corvane")["base_url"], "http://x");
    EXPECT_EQ(scanTOMLTable(c.text, TOMLPath{"model_providers", "corvane"})["base_url"], "http://x");
  }
  // A dot inside a quoted part belongs to the name.
  const std::string quoted = "[model_providers.\"a.b\"]\nbase_url = \"u\"\n";
  EXPECT_EQ(scanTOMLTable(quoted, TOMLPath{"model_providers", "a.b"})["base_url"], "u");
  EXPECT_TRUE(scanTOMLTable(quoted, TOMLPath{"model_providers", "a", "b"}).empty());
}

TEST(TOMLHelpers, KeysAreWrittenBareOrQuoted) {
  EXPECT_EQ(tomlKey({"model_providers", "corvane-2_x"}), "model_providers.corvane-2_x");
  EXPECT_EQ(tomlKey({"model_providers", "a.b", "x]\n[mcp_servers.evil]", ""}),
            R"(model_providers."a.b"."x]\u000A[mcp_servers.evil]"."")");
  for (std::string_view k : {"corvane", "A-z_09", "-"}) EXPECT_TRUE(bareTOMLKey(k)) << k;
  for (std::string_view k : {"", "a.b", "a b", "evil]\n[mcp_servers.x", "模型", "a\"b"})
    EXPECT_FALSE(bareTOMLKey(k)) << k;
  TOMLPath path;
  ASSERT_TRUE(parseTOMLKey(" a.\"b.c\" . 'd' ", path));
  EXPECT_EQ(path, (TOMLPath{"a", "b.c", "d"}));
  EXPECT_FALSE(parseTOMLKey("a.", path));
  EXPECT_FALSE(parseTOMLKey("a b", path));
}

}  // namespace
}  // namespace corvane::toolcfg
