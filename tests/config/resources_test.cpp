#include <gtest/gtest.h>

#include "config/config.hpp"
#include "core/crypto.hpp"

namespace corvane::config {
namespace {

TEST(ExpandResources, ServerAssetGivesItsSensitiveFields) {
  Config cfg;
  cfg.resources = {{.kind = "server", .name = "web",
                    .fields = {{"host", "10.0.0.5"}, {"port", "22"}, {"user", "root"}, {"password", "p"}},
                    .enabled = true}};
  normalize(cfg);
  const auto& d = cfg.privacy.Derived;
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0].name, "web · IP / 域名");
  EXPECT_EQ(d[0].type, "server_ip");
  EXPECT_EQ(d[0].replacement, "192.0.2.1");
  EXPECT_EQ(d[1].name, "web · 账号");
  EXPECT_EQ(d[1].replace_mode, "md5");
  EXPECT_EQ(d[1].replacement, core::md5Hex("root"));
  EXPECT_EQ(d[2].name, "web · 密码");
  EXPECT_EQ(d[2].type, "server_password");
  EXPECT_EQ(d[2].replacement, core::md5Hex("p"));
}

TEST(ExpandResources, SkipsDisabledAndRepeatedValues) {
  std::vector<Resource> rs = {
      {.kind = "server", .name = "a", .fields = {{"host", "10.0.0.5"}}, .enabled = true},
      {.kind = "database", .name = "b", .fields = {{"host", "10.0.0.5"}}, .enabled = true},
      {.kind = "apikey", .name = "off", .fields = {{"key", "sk-x"}}, .enabled = false},
      {.kind = "custom", .name = "same", .fields = {{"value", "v1"}, {"replacement", "v1"}}, .enabled = true},
      {.kind = "custom", .name = "own", .fields = {{"value", "v2"}, {"replacement", "zz-top"}}, .enabled = true},
  };
  auto items = ExpandResources(rs);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].name, "a · IP / 域名");
  EXPECT_EQ(items[1].replace_mode, "md5");  // a replacement equal to the value is ignored
  EXPECT_EQ(items[2].replace_mode, "manual");
  EXPECT_EQ(items[2].replacement, "zz-top");
}

TEST(ResourceNormalize, KeepsOnlySchemaFields) {
  Resource r = Resource{.kind = " Mystery ", .name = " n ", .fields = {{"value", " v "}, {"junk", "x"}, {"key", " "}}}
                   .Normalize();
  EXPECT_EQ(r.kind, "custom");
  EXPECT_EQ(r.name, "n");
  EXPECT_EQ(r.fields, (std::map<std::string, std::string>{{"value", "v"}}));
}

TEST(ValidateResource, Messages) {
  EXPECT_EQ(ValidateResource({.kind = "server", .name = " "}).error().message, "资产名称不能为空");
  EXPECT_EQ(ValidateResource({.kind = "ssh", .name = "x"}).error().message, "资产类型不合法: ssh");
  EXPECT_EQ(ValidateResource({.kind = "apikey", .name = " k ", .fields = {{"provider", "p"}}}).error().message,
            "资产 \"k\" 的「API Key」为必填");
  EXPECT_TRUE(ValidateResource({.kind = "apikey", .name = "k", .fields = {{"key", "sk"}}}).ok());
}

TEST(MigrateLegacyItems, SkipsValuesAlreadyAssetsAndEmptiesTheList) {
  Config cfg;
  cfg.resources = {{.kind = "custom", .name = "old", .fields = {{"value", "dup"}}, .enabled = false}};
  cfg.privacy.items = {{"x", " dup ", "other", "", "", true},
                       {"m", "secret", "other", "manual", " abc ", true},
                       {"", " ", "key", "", "", true}};
  EXPECT_EQ(MigrateLegacyItems(cfg), 1);
  EXPECT_TRUE(cfg.privacy.items.empty());
  ASSERT_EQ(cfg.resources.size(), 2u);
  EXPECT_EQ(cfg.resources[1].kind, "custom");
  EXPECT_EQ(cfg.resources[1].fields.at("value"), "secret");
  EXPECT_EQ(cfg.resources[1].fields.at("replacement"), "abc");
  EXPECT_EQ(MigrateLegacyItems(cfg), 0);
}

}  // namespace
}  // namespace corvane::config
