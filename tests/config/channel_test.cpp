#include <gtest/gtest.h>

#include "config/records.hpp"

namespace corvane::config {
namespace {

TEST(ChannelNormalize, TrimsLowersAndDefaults) {
  Channel in{.name = " main ",
             .kind = "Anthropic ",
             .base_url = " https://x.example/v1/// ",
             .api_key = " k ",
             .auth_mode = "Bearer",
             .reasoning_param = " Enable_Thinking",
             .models = {" gpt-4o", "GPT-4O", "", "o3"},
             .priority = 0,
             .timeout_sec = -5};
  Channel c = in.Normalize();
  EXPECT_EQ(c.name, "main");
  EXPECT_EQ(c.kind, "anthropic");
  EXPECT_EQ(c.base_url, "https://x.example/v1");
  EXPECT_EQ(c.api_key, "k");
  EXPECT_EQ(c.auth_mode, "bearer");
  EXPECT_EQ(c.reasoning_param, "enable_thinking");
  EXPECT_EQ(c.models, (std::vector<std::string>{"gpt-4o", "o3"}));
  EXPECT_EQ(c.priority, 10);
  EXPECT_EQ(c.timeout_sec, 900);
}

// A pool is one list whose first key is `api_key`: the one-key form is what older files and callers know.
TEST(ChannelNormalize, KeyPoolsFoldIntoOneList) {
  struct Case {
    const char* name;
    std::string key;
    std::vector<std::string> keys;
    std::string want_key;
    std::vector<std::string> want_keys;
  };
  const Case cases[] = {
      {"one key", " k ", {}, "k", {}},
      {"a pool", "a", {"a", " b ", "", "a"}, "a", {"a", "b"}},
      {"a pool of one is the one-key form", "", {" a "}, "a", {}},
      {"a hand-edited first key leads", "z", {"a", "b"}, "z", {"z", "a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Channel n = Channel{.api_key = c.key, .api_keys = c.keys}.Normalize();
    EXPECT_EQ(n.api_key, c.want_key);
    EXPECT_EQ(n.api_keys, c.want_keys);
    EXPECT_EQ(n.KeyCount(), std::max<size_t>(1, c.want_keys.size()));
  }
}

TEST(ChannelNormalize, UnknownValuesFallBack) {
  struct Case {
    std::string_view kind, auth, reasoning;
    std::string_view want_kind, want_auth, want_reasoning;
  };
  const Case cases[] = {
      {"vertex", "token", "effort", "openai", "", ""},
      {"", "X-API-Key", "OFF", "openai", "x-api-key", "off"},
      {"OPENAI", "", "reasoning_effort", "openai", "", "reasoning_effort"},
  };
  for (const auto& c : cases) {
    Channel ch =
        Channel{
            .kind = std::string(c.kind), .auth_mode = std::string(c.auth), .reasoning_param = std::string(c.reasoning)}
            .Normalize();
    EXPECT_EQ(ch.kind, c.want_kind);
    EXPECT_EQ(ch.auth_mode, c.want_auth);
    EXPECT_EQ(ch.reasoning_param, c.want_reasoning);
  }
}

TEST(ChannelValidate, FirstFailureWins) {
  struct Case {
    const char* name;
    Channel ch;
    std::string_view want;  // empty: valid
  };
  const Case cases[] = {
      {"empty_name_first", {.name = "", .base_url = "ftp://x", .api_key = ""}, "渠道名称不能为空"},
      {"empty_base_url", {.name = "a", .base_url = "", .api_key = "k"}, "Base URL 不能为空"},
      {"ftp_scheme", {.name = "a", .base_url = "ftp://x.example", .api_key = "k"}, "Base URL 不合法: ftp://x.example"},
      {"no_host", {.name = "a", .base_url = "http://", .api_key = "k"}, "Base URL 不合法: http://"},
      {"not_a_url", {.name = "a", .base_url = "api.example.com", .api_key = "k"}, "Base URL 不合法: api.example.com"},
      {"empty_key", {.name = "a", .base_url = "https://x.example", .api_key = ""}, "API Key 不能为空"},
      {"valid", {.name = "a", .base_url = "HTTPS://x.example:8443/v1", .api_key = "k"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Status st = c.ch.Validate();
    if (c.want.empty()) {
      EXPECT_TRUE(st.ok());
    } else {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().message, c.want);
      EXPECT_EQ(st.error().kind, ErrorKind::InvalidInput);
    }
  }
}

TEST(ChannelNormalize, AGeminiChannelWithoutBaseURLGetsGooglesAddress) {
  const Channel c = Channel{.name = "g", .kind = " Gemini ", .api_key = "AIza"}.Normalize();
  EXPECT_EQ(c.kind, "gemini");
  EXPECT_EQ(c.base_url, "https://generativelanguage.googleapis.com");
  EXPECT_TRUE(c.Validate().ok());
  // Only Gemini has a default: an OpenAI-style channel still needs its address.
  EXPECT_FALSE((Channel{.name = "o", .api_key = "k"}).Normalize().Validate().ok());
}

TEST(ChannelEndpoint, JoinsUnderV1) {
  struct Case {
    std::string_view base, path, want;
  };
  const Case cases[] = {
      {"https://api.example.com/v1", "/responses", "https://api.example.com/v1/responses"},
      {"https://api.example.com/v1///", "chat/completions", "https://api.example.com/v1/chat/completions"},
      {"https://api.example.com", "chat/completions", "https://api.example.com/v1/chat/completions"},
      {"https://open.example.com/api/v3", "//models", "https://open.example.com/api/v3/v1/models"},
      {"https://api.example.com/V1", "models", "https://api.example.com/V1/v1/models"},  // the check is exact
  };
  for (const auto& c : cases) {
    Channel ch{.base_url = std::string(c.base)};
    auto got = ch.Endpoint(c.path);
    ASSERT_TRUE(got.ok()) << c.base;
    EXPECT_EQ(*got, c.want);
  }
  // Gemini's root is /v1beta; a base that names a version keeps it.
  const Case gemini[] = {
      {"https://generativelanguage.googleapis.com", "models",
       "https://generativelanguage.googleapis.com/v1beta/models"},
      {"https://proxy.example/v1beta/", "models/m:countTokens", "https://proxy.example/v1beta/models/m:countTokens"},
      {"https://proxy.example/v1", "models", "https://proxy.example/v1/models"},
  };
  for (const auto& c : gemini) {
    auto got = Channel{.kind = "gemini", .base_url = std::string(c.base)}.Endpoint(c.path);
    ASSERT_TRUE(got.ok()) << c.base;
    EXPECT_EQ(*got, c.want);
  }
  auto empty = Channel{.base_url = "///"}.Endpoint("models");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message, "Base URL 为空");
  EXPECT_FALSE(Channel{.base_url = "http://a b"}.Endpoint("models").ok());
}

TEST(ChannelHasModel, IgnoresCaseAndBlanks) {
  Channel ch{.models = {"GPT-4o", "o3"}};
  EXPECT_TRUE(ch.HasModel(" gpt-4O "));
  EXPECT_FALSE(ch.HasModel("gpt-4"));
}

}  // namespace
}  // namespace corvane::config
