#include "desktop/access_key_script.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace corvane::desktop {
namespace {

using corvane::testing::TempDir;
using corvane::testing::writeText;

TEST(AccessKeyScript, StoresTheConfiguredKeyAsAStringLiteral) {
  TempDir dir;
  struct Case {
    const char* name;
    const char* config;  // nullptr: no file
    std::string want;
  };
  const Case cases[] = {
      {"plain_key", R"({"access_key":"cv-abc123"})", R"(try{localStorage.setItem("relayKey","cv-abc123");}catch(e){})"},
      {"key_that_tries_to_end_the_literal", R"({"access_key":"a\");alert(1);//\\\n</script>"})",
       R"(try{localStorage.setItem("relayKey","a\");alert(1);//\\\n</script>");}catch(e){})"},
      {"no_key", R"({"port":8787})", ""},
      {"unparsable_file", "{not json", ""},
      {"missing_file", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / (std::string(c.name) + ".json");
    if (c.config) writeText(path, c.config);
    EXPECT_EQ(accessKeyScript(path), c.want);
  }
}

}  // namespace
}  // namespace corvane::desktop
