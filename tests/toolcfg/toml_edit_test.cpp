/*
 * Tests editTOML, which applies a TOMLEdit to TOML text and returns the new text. top_level maps
 * root keys to raw TOML value text, and table names a table path whose keys table_values sets in
 * table_key_order while table_remove deletes keys from it. Lines the edit does not own must
 * survive byte for byte, except that CRLF becomes LF. Existing keys are replaced where they stand,
 * and missing ones go before the first header, at the end of their section or at the end of the
 * file. The table is edited in whatever form the file already gives it, and every edit is checked
 * to change nothing when applied a second time.
 */
#include "toolcfg/toml_edit.hpp"

#include <gtest/gtest.h>

namespace corvane::toolcfg {
namespace {

// The edit codexContent makes for provider "corvane".
TOMLEdit corvaneEdit(bool with_model = true) {
  TOMLEdit e;
  // Values are TOML source text, hence the embedded quotes. with_model=false leaves model out, so
  // the expected output shows no inserted model line.
  if (with_model) e.top_level["model"] = "\"gpt-5\"";
  e.top_level["model_provider"] = "\"corvane\"";
  e.table = {"model_providers", "corvane"};
  e.table_values = {{"name", "\"Corvane\""},
                    {"base_url", "\"http://127.0.0.1:8787/v1\""},
                    {"wire_api", "\"responses\""},
                    {"requires_openai_auth", "true"}};
  // Keys the edit has to add are written in this order, both in a new table and when appended to
  // an existing one.
  e.table_key_order = {"name", "base_url", "wire_api", "requires_openai_auth"};
  // env_key is removed only from the edited table; the same key in other tables stays, as the
  // in-place test shows.
  e.table_remove = {"env_key"};
  return e;
}

// The table as written from scratch. When appended after other content it is preceded by one blank
// line.
constexpr std::string_view kNewTable =
    "[model_providers.corvane]\n"
    "name = \"Corvane\"\n"
    "base_url = \"http://127.0.0.1:8787/v1\"\n"
    "wire_api = \"responses\"\n"
    "requires_openai_auth = true\n";

TEST(EditTOML, EmptyFileGetsSortedTopLevelKeysThenTheTable) {
  // With no input, the top-level keys come out in sorted order, "model" before "model_provider",
  // followed by a blank line and the table.
  EXPECT_EQ(editTOML("", corvaneEdit()),
            "model = \"gpt-5\"\nmodel_provider = \"corvane\"\n\n" + std::string(kNewTable));
}

TEST(EditTOML, UserFileKeepsEveryLineItDoesNotOwn) {
  // The indented top-level key is replaced whole, its trailing comment included. Lines inside the
  // ''' string that look like a key and a header are left alone, as are the model keys under
  // [mcp_servers.docs] and [[profiles]]. The last line has no line break, so one is added before
  // the appended table.
  const std::string in =
      "# my codex config\n"
      "  model = \"o3\"   # old\n"
      "approval_policy = \"on-request\"\n"
      "notes = '''\n"
      "model = \"inside a string\"\n"
      "[fake.header]\n"
      "'''\n"
      "\n"
      "[mcp_servers.docs]\n"
      "command = \"npx\"\n"
      "args = [\"-y\", \"docs-mcp\"]\n"
      "model = \"mcp-owned\"\n"
      "\n"
      "[model_providers.openrouter]\n"
      "name = \"OpenRouter\"\n"
      "base_url = \"https://openrouter.ai/api/v1\"\n"
      "env_key = \"OPENROUTER_API_KEY\"\n"
      "\n"
      "[[profiles]]\n"
      "name = \"deep\"\n"
      "model = \"o3-pro\"\n"
      "\n"
      "[plugins.\"x@y\"]\n"
      "enabled = true";  // no final line break
  // The missing model_provider goes just before the first real header, after the blank line that
  // precedes it.
  const std::string want =
      "# my codex config\n"
      "model = \"gpt-5\"\n"
      "approval_policy = \"on-request\"\n"
      "notes = '''\n"
      "model = \"inside a string\"\n"
      "[fake.header]\n"
      "'''\n"
      "\n"
      "model_provider = \"corvane\"\n"
      "[mcp_servers.docs]\n"
      "command = \"npx\"\n"
      "args = [\"-y\", \"docs-mcp\"]\n"
      "model = \"mcp-owned\"\n"
      "\n"
      "[model_providers.openrouter]\n"
      "name = \"OpenRouter\"\n"
      "base_url = \"https://openrouter.ai/api/v1\"\n"
      "env_key = \"OPENROUTER_API_KEY\"\n"
      "\n"
      "[[profiles]]\n"
      "name = \"deep\"\n"
      "model = \"o3-pro\"\n"
      "\n"
      "[plugins.\"x@y\"]\n"
      "enabled = true\n"
      "\n" +
      std::string(kNewTable);
  EXPECT_EQ(editTOML(in, corvaneEdit()), want);
}

TEST(EditTOML, ExistingTableIsEditedInPlace) {
  // The table header occurs twice, and each key is edited where it occurs: name in the first
  // section, wire_api in the second, and env_key removed from both. Only the env_key under
  // [mcp_servers.x] is kept.
  const std::string in =
      "model_provider = \"corvane\"\n"
      "[model_providers.corvane]\n"
      "# kept: the user's note\n"
      "name = \"Old\"   # renamed\n"
      "env_key = \"CORVANE_KEY\"\n"
      "\n"
      "[mcp_servers.x]\n"
      "env_key = \"NOT_OURS\"\n"
      "[model_providers.corvane]\n"
      "wire_api = \"chat\"\n"
      "env_key = \"AGAIN\"\n";
  // Keys still missing are appended at the end of the first occurrence's section, after its blank
  // line and before the next header.
  const std::string want =
      "model_provider = \"corvane\"\n"
      "model = \"gpt-5\"\n"  // missing top-level keys go just before the first header
      "[model_providers.corvane]\n"
      "# kept: the user's note\n"
      "name = \"Corvane\"\n"
      "\n"
      "base_url = \"http://127.0.0.1:8787/v1\"\n"  // wire_api is done further down, in a second occurrence
      "requires_openai_auth = true\n"
      "[mcp_servers.x]\n"
      "env_key = \"NOT_OURS\"\n"
      "[model_providers.corvane]\n"
      "wire_api = \"responses\"\n";
  EXPECT_EQ(editTOML(in, corvaneEdit()), want);
}

TEST(EditTOML, HeaderWithACommentIsTheTable) {
  // Not found, the table would be appended a second time: a duplicate table Codex refuses to load.
  const std::string in = "model_provider = \"corvane\"\n[model_providers.corvane]  # the relay\nname = \"Old\"\n";
  // The comment after the closing bracket stays on the header line.
  EXPECT_EQ(editTOML(in, corvaneEdit(false)),
            "model_provider = \"corvane\"\n"
            "[model_providers.corvane]  # the relay\n"
            "name = \"Corvane\"\n"
            "base_url = \"http://127.0.0.1:8787/v1\"\n"
            "wire_api = \"responses\"\n"
            "requires_openai_auth = true\n");
}

TEST(EditTOML, TableThatIsTheLastSectionGetsItsKeysAtTheEnd) {
  const std::string in = "[model_providers.corvane]\nname = \"Corvane\"\n";
  // The table is the last section, so its missing keys go at the end of the file, while
  // model_provider still goes before the header with no blank line.
  EXPECT_EQ(editTOML(in, corvaneEdit(false)),
            "model_provider = \"corvane\"\n"
            "[model_providers.corvane]\n"
            "name = \"Corvane\"\n"
            "base_url = \"http://127.0.0.1:8787/v1\"\n"
            "wire_api = \"responses\"\n"
            "requires_openai_auth = true\n");
}

TEST(EditTOML, CRLFBecomesLFAndOtherBytesStay) {
  // The lone \r inside the quoted value is no line break and stays as it is.
  const std::string in = "model = \"o3\"\r\n[tui]\r\nnotifications = true\r\nodd = \"cr\ronly\"\r\n";
  EXPECT_EQ(editTOML(in, corvaneEdit()),
            "model = \"gpt-5\"\n"
            "model_provider = \"corvane\"\n"
            "[tui]\n"
            "notifications = true\n"
            "odd = \"cr\ronly\"\n"
            "\n" +
                std::string(kNewTable));
}

TEST(EditTOML, KeysOnlyAtTopLevelWhenNoHeaderGoToTheEnd) {
  // With no header at all, the missing top-level keys follow the existing lines at the end.
  EXPECT_EQ(editTOML("# only a comment\n", corvaneEdit()),
            "# only a comment\nmodel = \"gpt-5\"\nmodel_provider = \"corvane\"\n\n" + std::string(kNewTable));
}

TEST(EditTOML, OwnedKeyTakesItsMultiLineValueWithIt) {
  // Left behind, the closing quotes would open a string running to the end of the file, the appended table
  // inside it: invalid TOML, and a second apply would append the table again.
  const std::string in =
      "model = \"\"\"\n"
      "o3\"\"\"\n"
      "[model_providers.corvane]\n"
      "env_key = '''\n"
      "[x]\n"
      "''' # gone too\n"
      "name = \"Corvane\"\n"
      "[mcp_servers.a]\n"
      "args = \"\"\"\n"
      "model = \"\"\"\n";  // not owned: inside the value of a key in another table
  // The whole ''' value of env_key, the line holding "[x]" and the trailing comment included, goes
  // away with the key.
  const std::string want =
      "model = \"gpt-5\"\n"
      "model_provider = \"corvane\"\n"
      "[model_providers.corvane]\n"
      "name = \"Corvane\"\n"
      "base_url = \"http://127.0.0.1:8787/v1\"\n"
      "wire_api = \"responses\"\n"
      "requires_openai_auth = true\n"
      "[mcp_servers.a]\n"
      "args = \"\"\"\n"
      "model = \"\"\"\n";
  EXPECT_EQ(editTOML(in, corvaneEdit()), want);
  // Applying the edit to its own output must give the same text, so that no second table is
  // appended.
  EXPECT_EQ(editTOML(want, corvaneEdit()), want);

  // A value that never closes takes nothing: the lines after it stay the user's.
  EXPECT_EQ(editTOML("model = '''\nkept\n", corvaneEdit()),
            "model = \"gpt-5\"\nkept\nmodel_provider = \"corvane\"\n\n" + std::string(kNewTable));
}

TEST(EditTOML, IsStableWhenAppliedTwice) {
  // The input includes a section after the top-level keys, so the second run must find both the
  // inserted model_provider and the appended table.
  const std::string once = editTOML("model = \"o3\"\n[mcp_servers.a]\ncommand = \"a\"\n", corvaneEdit());
  EXPECT_EQ(editTOML(once, corvaneEdit()), once);
}

// A provider that the file already defines in another form is edited in that form: a second definition (a table
// appended after an inline table or dotted keys) is a file every TOML parser, and Codex, refuses.
TEST(EditTOML, TableIsEditedInTheFormTheFileGivesIt) {
  struct Case {
    std::string_view name, in, want;
  };
  // An inline table keeps its trailing comment and its other members, with new members appended
  // inside the braces. Dotted keys are replaced in place, and new ones are added after the last
  // remaining dotted line of the table. An unrelated subkey such as http_headers stays. An inline
  // table left empty, or a plain value where the table belongs, becomes an inline table holding
  // all the wanted keys. A quoted header names the same table.
  const Case cases[] = {
      {"inline_under_parent",
       "model = \"o3\"\n"
       "[model_providers]\n"
       "corvane = { name = \"Old\", base_url = \"http://old/v1\", env_key = \"CORVANE_KEY\" }  # mine\n"
       "openrouter = { name = \"OpenRouter\", base_url = \"https://openrouter.ai/api/v1\" }\n"
       "[mcp_servers.docs]\n"
       "command = \"npx\"\n",
       "model = \"gpt-5\"\n"
       "model_provider = \"corvane\"\n"
       "[model_providers]\n"
       "corvane = { name = \"Corvane\", base_url = \"http://127.0.0.1:8787/v1\", wire_api = \"responses\", "
       "requires_openai_auth = true }  # mine\n"
       "openrouter = { name = \"OpenRouter\", base_url = \"https://openrouter.ai/api/v1\" }\n"
       "[mcp_servers.docs]\n"
       "command = \"npx\"\n"},
      {"dotted_at_root",
       "model_provider = \"corvane\"\n"
       "model_providers.corvane.name = \"Old\"\n"
       "  model_providers.corvane.env_key = \"K\"\n"
       "model_providers.corvane.http_headers.X-Team = \"a\"\n"
       "[tui]\n"
       "notifications = true\n",
       "model_provider = \"corvane\"\n"
       "model_providers.corvane.name = \"Corvane\"\n"
       "model_providers.corvane.http_headers.X-Team = \"a\"\n"
       "model_providers.corvane.base_url = \"http://127.0.0.1:8787/v1\"\n"
       "model_providers.corvane.wire_api = \"responses\"\n"
       "model_providers.corvane.requires_openai_auth = true\n"
       "model = \"gpt-5\"\n"
       "[tui]\n"
       "notifications = true\n"},
      {"dotted_under_parent",
       "[model_providers]\n"
       "corvane.base_url = \"http://old/v1\"\n"
       "corvane.env_key = \"K\"\n"
       "other.name = \"x\"\n",
       "model = \"gpt-5\"\n"
       "model_provider = \"corvane\"\n"
       "[model_providers]\n"
       "corvane.base_url = \"http://127.0.0.1:8787/v1\"\n"
       "corvane.name = \"Corvane\"\n"
       "corvane.wire_api = \"responses\"\n"
       "corvane.requires_openai_auth = true\n"
       "other.name = \"x\"\n"},
      {"inline_table_of_providers",
       "model_providers = { openrouter = { name = \"OpenRouter\" } }\n"
       "[tui]\n",
       "model_providers = { openrouter = { name = \"OpenRouter\" }, corvane = { name = \"Corvane\", base_url = "
       "\"http://127.0.0.1:8787/v1\", wire_api = \"responses\", requires_openai_auth = true } }\n"
       "model = \"gpt-5\"\n"
       "model_provider = \"corvane\"\n"
       "[tui]\n"},
      {"dotted_inside_an_inline_table", "model_providers = { corvane.name = \"Old\", corvane.env_key = \"K\" }\n",
       "model_providers = { corvane.name = \"Corvane\", corvane.base_url = \"http://127.0.0.1:8787/v1\", "
       "corvane.wire_api = \"responses\", corvane.requires_openai_auth = true }\n"
       "model = \"gpt-5\"\n"
       "model_provider = \"corvane\"\n"},
      {"empty_inline_table", "[model_providers]\ncorvane = {}\nx = { env_key = \"K\" }\n",
       "model = \"gpt-5\"\n"
       "model_provider = \"corvane\"\n"
       "[model_providers]\n"
       "corvane = { name = \"Corvane\", base_url = \"http://127.0.0.1:8787/v1\", wire_api = \"responses\", "
       "requires_openai_auth = true }\n"
       "x = { env_key = \"K\" }\n"},
      {"inline_table_left_without_members", "[model_providers]\ncorvane = { env_key = \"K\" }\n",
       "model = \"gpt-5\"\n"
       "model_provider = \"corvane\"\n"
       "[model_providers]\n"
       "corvane = { name = \"Corvane\", base_url = \"http://127.0.0.1:8787/v1\", wire_api = \"responses\", "
       "requires_openai_auth = true }\n"},
      {"a_value_where_the_table_belongs", "[model_providers]\ncorvane = \"typo\"\n",
       "model = \"gpt-5\"\n"
       "model_provider = \"corvane\"\n"
       "[model_providers]\n"
       "corvane = { name = \"Corvane\", base_url = \"http://127.0.0.1:8787/v1\", wire_api = \"responses\", "
       "requires_openai_auth = true }\n"},
      {"quoted_header", "[model_providers.\"corvane\"]\nname = \"Old\"\n",
       "model = \"gpt-5\"\n"
       "model_provider = \"corvane\"\n"
       "[model_providers.\"corvane\"]\n"
       "name = \"Corvane\"\n"
       "base_url = \"http://127.0.0.1:8787/v1\"\n"
       "wire_api = \"responses\"\n"
       "requires_openai_auth = true\n"},
      // An array element on a line of its own that begins with "[" is no header: the table goes on after it.
      {"array_lines_beginning_with_a_bracket",
       "[model_providers.corvane]\n"
       "name = \"Old\"\n"
       "header_pairs = [\n"
       "  [\"X-A\", \"1\"],\n"
       "]\n"
       "env_key = \"K\"\n",
       "model = \"gpt-5\"\n"
       "model_provider = \"corvane\"\n"
       "[model_providers.corvane]\n"
       "name = \"Corvane\"\n"
       "header_pairs = [\n"
       "  [\"X-A\", \"1\"],\n"
       "]\n"
       "base_url = \"http://127.0.0.1:8787/v1\"\n"
       "wire_api = \"responses\"\n"
       "requires_openai_auth = true\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is checked for its expected output and then for giving the same text when applied
    // again.
    const std::string once = editTOML(c.in, corvaneEdit());
    EXPECT_EQ(once, c.want);
    EXPECT_EQ(editTOML(once, corvaneEdit()), once);
  }
}

TEST(EditTOML, KeysWrittenAnewAreQuotedWhenTheyAreNotBare) {
  TOMLEdit e = corvaneEdit(false);
  // The table name holds "]" and a line break, which written bare would close the header and open
  // a new one.
  e.table = {"model_providers", "x]\n[mcp_servers.evil]"};
  e.top_level["odd key"] = "1";
  const std::string out = editTOML("", e);
  EXPECT_EQ(out,
            "model_provider = \"corvane\"\n"
            "\"odd key\" = 1\n"
            "\n"
            "[model_providers.\"x]\\u000A[mcp_servers.evil]\"]\n"
            "name = \"Corvane\"\n"
            "base_url = \"http://127.0.0.1:8787/v1\"\n"
            "wire_api = \"responses\"\n"
            "requires_openai_auth = true\n");
  // The second run must recognise the quoted header and the quoted key as the ones it wrote,
  // adding nothing.
  EXPECT_EQ(editTOML(out, e), out);
}

}  // namespace
}  // namespace corvane::toolcfg
