#include "desktop/access_key_script.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace corvane::desktop {
namespace {

using corvane::testing::TempDir;
using corvane::testing::writeText;

TEST(ConfiguredAccessKey, IsReadFromTheFileEachTime) {
  TempDir dir;
  struct Case {
    const char* name;
    const char* config;  // nullptr: no file
    std::string want;
  };
  const Case cases[] = {
      {"plain_key", R"({"access_key":"cv-abc123"})", "cv-abc123"},
      {"no_key", R"({"port":8787})", ""},
      {"unparsable_file", "{not json", ""},
      {"missing_file", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / (std::string(c.name) + ".json");
    if (c.config) writeText(path, c.config);
    EXPECT_EQ(configuredAccessKey(path), c.want);
  }
  // A key changed on the settings page is what the next load gets, not the one of the window's first load.
  const auto path = dir / "config.json";
  writeText(path, R"({"access_key":"cv-old"})");
  EXPECT_EQ(configuredAccessKey(path), "cv-old");
  writeText(path, R"({"access_key":"cv-new"})");
  EXPECT_EQ(configuredAccessKey(path), "cv-new");
}

TEST(AccessKeyScript, StoresTheKeyInTheCheckedOriginOnly) {
  struct Case {
    const char* name;
    std::string key;
    std::string origin;
    std::string want;
  };
  const Case cases[] = {
      {"plain_key", "cv-abc123", "http://127.0.0.1:8787",
       R"(if(location.origin==="http://127.0.0.1:8787"){try{localStorage.setItem("relayKey","cv-abc123");}catch(e){}})"},
      {"key_that_tries_to_end_the_literal", "a\");alert(1);//\\\n</script>", "http://127.0.0.1:8788",
       R"(if(location.origin==="http://127.0.0.1:8788"){try{localStorage.setItem("relayKey","a\");alert(1);//\\\n</script>");}catch(e){}})"},
      {"no_key", "", "http://127.0.0.1:8787", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(accessKeyScript(c.key, c.origin), c.want);
  }
}

}  // namespace
}  // namespace corvane::desktop
