#include "desktop/window_policy.hpp"

#include <gtest/gtest.h>

namespace corvane::desktop {
namespace {

using platform::WindowNavigation;

TEST(OriginOf, SchemeHostAndPortOfWebAddresses) {
  struct Case {
    const char* url;
    const char* origin;
  } cases[] = {
      {"http://127.0.0.1:8787/", "http://127.0.0.1:8787"},
      {"HTTP://LocalHost:8787/a?b#c", "http://localhost:8787"},
      {"http://127.0.0.1:80/", "http://127.0.0.1"},  // the default port is no part of it
      {"https://example.com:443/x", "https://example.com"},
      {"blob:http://127.0.0.1:8787/6f1c", "http://127.0.0.1:8787"},
      {"file:///etc/passwd", ""},
      {"about:blank", ""},
      {"data:text/html,<b>x</b>", ""},
      {"javascript:alert(1)", ""},
      {"not a url", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(originOf(c.url), c.origin) << c.url;
}

TEST(NavigationFor, TheWindowStaysOnTheCheckedOriginAndNothingElseIsShownInIt) {
  const std::string ours = "http://127.0.0.1:8787";
  struct Case {
    const char* url;
    WindowNavigation want;
  } cases[] = {
      {"http://127.0.0.1:8787/", WindowNavigation::Stay},
      {"http://127.0.0.1:8787/usage?from=2025-01-01#top", WindowNavigation::Stay},
      {"blob:http://127.0.0.1:8787/6f1c", WindowNavigation::Stay},  // the usage page's CSV export
      {"http://127.0.0.1:8788/", WindowNavigation::Browser},        // another port: another origin
      {"http://localhost:8787/", WindowNavigation::Browser},        // another host name: another origin
      {"https://127.0.0.1:8787/", WindowNavigation::Browser},
      {"https://docs.example.com/guide", WindowNavigation::Browser},
      {"http://user:pw@127.0.0.1:8787/", WindowNavigation::Browser},  // looks like ours, is not shown as ours
      {"blob:https://evil.example/1", WindowNavigation::Refuse},
      {"file:///etc/passwd", WindowNavigation::Refuse},
      {"about:blank", WindowNavigation::Refuse},
      {"data:text/html,<script>1</script>", WindowNavigation::Refuse},
      {"ftp://127.0.0.1:8787/", WindowNavigation::Refuse},
  };
  for (const auto& c : cases) EXPECT_EQ(navigationFor(c.url, ours), c.want) << c.url;
}

}  // namespace
}  // namespace corvane::desktop
