#include <gtest/gtest.h>

#include "config/config.hpp"
#include "core/crypto.hpp"

namespace corvane::config {
namespace {

PrivacyItem item(std::string name, std::string value, std::string type, std::string mode = "",
                 std::string replacement = "") {
  return {std::move(name), std::move(value), std::move(type), std::move(mode), std::move(replacement), true};
}

TEST(NormPrivacy, FillsAbsentSwitchesAndCleansItems) {
  Privacy p;
  p.items = {item(" a ", " v ", " Key "), item("b", "w", "weird", "MANUAL", "abc"), item("c", "x", "other", "zip")};
  normPrivacy(p);
  EXPECT_TRUE(p.HintOn());
  EXPECT_FALSE(p.AutoOn());
  EXPECT_EQ(p.items[0].name, "a");
  EXPECT_EQ(p.items[0].value, "v");
  EXPECT_EQ(p.items[0].type, "key");
  EXPECT_EQ(p.items[0].replacement, core::md5Hex("v"));
  EXPECT_EQ(p.items[1].type, "other");
  EXPECT_EQ(p.items[1].replace_mode, "manual");
  EXPECT_EQ(p.items[1].replacement, "abc");
  EXPECT_EQ(p.items[2].replace_mode, "md5");
}

TEST(NormPrivacy, ServerAddressesNumberedAroundTakenOnes) {
  Privacy p;
  p.items = {item("m", "secret", "other", "manual", "192.0.2.2"), item("s1", "10.0.0.1", "server_ip"),
             item("s2", "10.0.0.2", "server_ip"), item("s1again", "10.0.0.1", "server_ip"),
             item("s3", "10.0.0.3", "server_ip")};
  normPrivacy(p);
  EXPECT_EQ(p.items[1].replacement, "192.0.2.1");
  EXPECT_EQ(p.items[2].replacement, "192.0.2.3");
  EXPECT_EQ(p.items[3].replacement, "192.0.2.1");  // same value, same replacement
  EXPECT_EQ(p.items[4].replacement, "192.0.2.4");
}

TEST(ValidatePrivacy, FirstFailureWithItsMessage) {
  struct Case {
    const char* name;
    std::vector<PrivacyItem> items;
    std::string_view want;
  };
  const Case cases[] = {
      {"blank_name", {item(" ", "v", "key")}, "存在未填名称的条目,请检查后重试"},
      {"duplicate_name", {item("a", "v", "key"), item("a", "w", "key")}, "条目名称重复: \"a\""},
      {"blank_value", {item("a", " ", "key")}, "条目 \"a\" 未填写敏感值"},
      {"duplicate_value", {item("a", "v", "key"), item("b", "v", "key")}, "敏感值重复登记:条目 \"a\" 与 \"b\" 的真实值相同"},
      {"type_checked_before_normalising", {item("a", "v", "Key ")}, "条目 \"a\" 的类型不合法: Key "},
      {"manual_missing", {item("a", "v", "other", "manual")}, "条目 \"a\" 选择了手动替换值,但未填写"},
      {"manual_too_short", {item("a", "v", "other", "manual", "ab")},
       "条目 \"a\" 的手动替换值字符集不合法,只允许字母/数字/._-,长度 3-64"},
      {"manual_with_space", {item("a", "v", "other", "manual", "a b c")},
       "条目 \"a\" 的手动替换值字符集不合法,只允许字母/数字/._-,长度 3-64"},
      {"manual_equals_value", {item("a", "abc", "other", "manual", "abc")}, "条目 \"a\" 的替换值不能与真实值相同"},
      {"replacement_conflict",
       {item("A", "x", "other", "manual", "abc"), item("B", "y", "other", "manual", "abc")},
       "替换值冲突:\"abc\" 已被条目 \"A\" 使用,条目 \"B\" 请调整"},
      {"valid", {item("a", "v", "key"), item("b", "10.0.0.1", "server_ip")}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Privacy p;
    p.items = c.items;
    Status st = ValidatePrivacy(p);
    if (c.want.empty()) {
      EXPECT_TRUE(st.ok());
    } else {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().message, c.want);
    }
  }
}

}  // namespace
}  // namespace corvane::config
