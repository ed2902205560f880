#include "core/url_userinfo.hpp"

#include <gtest/gtest.h>

namespace corvane::core {
namespace {

TEST(MaskURLUserinfo, HidesThePasswordOrALoneUserName) {
  struct Case {
    std::string_view url, want;
  };
  constexpr Case kCases[] = {
      {"http://user:pass@host", "http://user:****@host"},
      {"https://user:p@ss:w@host:8443/v1?q=a@b#f@g", "https://user:****@host:8443/v1?q=a@b#f@g"},  // last '@'
      {"http://sk-token@host/v1", "http://****@host/v1"},  // a lone user name is often the credential
      {"http://user:@host", "http://user:****@host"},
      {"http://@host", "http://****@host"},
      {"user:pass@host/v1", "user:****@host/v1"},    // no scheme: a hand-edited file
      {"http://host/v1/a@b", "http://host/v1/a@b"},  // '@' in the path is no userinfo
      {"http://host:8080", "http://host:8080"},
      {"", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(maskURLUserinfo(c.url), c.want) << c.url;
}

TEST(KeepMaskedUserinfo, TheMaskSentBackKeepsTheStoredCredential) {
  struct Case {
    std::string_view name, incoming, stored, want;
  };
  constexpr Case kCases[] = {
      {"as_shown", "http://u:****@h/v1", "http://u:pw@h/v1", "http://u:pw@h/v1"},
      {"host_changed", "http://u:****@new:81", "http://u:pw@old", "http://u:pw@new:81"},
      {"lone_user_as_shown", "http://****@h", "http://tok@h", "http://tok@h"},
      {"new_password", "http://u:pw2@h", "http://u:pw@h", "http://u:pw2@h"},
      {"other_user_with_the_mask", "http://v:****@h", "http://u:pw@h", "http://v:****@h"},
      {"credential_removed", "http://h", "http://u:pw@h", "http://h"},
      {"nothing_stored", "http://u:****@h", "http://h", "http://u:****@h"},
  };
  for (const auto& c : kCases) EXPECT_EQ(keepMaskedUserinfo(c.incoming, c.stored), c.want) << c.name;
}

}  // namespace
}  // namespace corvane::core
