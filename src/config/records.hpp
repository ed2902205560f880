#pragma once
// The records of config.json. Field order follows the file's key order; codec.cpp writes and reads them.
// A published Config is immutable: a change copies it, edits the copy and publishes it (App::SaveConfig).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace corvane::config {

inline constexpr int64_t kDefaultFirstOutputTimeoutMs = 30000;
inline constexpr std::string_view kGeminiBaseURL = "https://generativelanguage.googleapis.com";

struct Channel {
  std::string id;
  std::string name;
  std::string kind = "openai";  // "openai", "anthropic" or "gemini"
  std::string base_url;
  std::string api_key;  // the first key: with a single key, the whole pool
  // The pool when it holds more than one key, starting with `api_key`; empty for a one-key channel. Calls rotate
  // over its usable keys (upstream::KeyPool).
  std::vector<std::string> api_keys;
  std::string auth_mode;        // "bearer", "x-api-key" or empty (by kind; Gemini's is "x-goog-api-key")
  std::string reasoning_param;  // "off", "thinking", "enable_thinking", "reasoning_effort" or empty
  // "chat" for an OpenAI-style channel without the Responses API: Responses calls are translated to chat
  // completions. Empty (stored for "native") when the channel serves them itself.
  std::string responses_api;
  std::vector<std::string> models;
  bool catch_all = false;
  bool enabled = false;
  int64_t priority = 10;
  // The share of new conversations among the channels of the same priority (round robin when all are 1).
  int64_t weight = 1;
  int64_t timeout_sec = 900;
  // How long a streamed answer may go without its first text, reasoning or tool call before the call goes to the
  // next channel instead; whole answers without content go on too. 0: the answer is the client's once its
  // headers arrive.
  int64_t first_output_timeout_ms = kDefaultFirstOutputTimeoutMs;
  std::string note;
  std::string created_at;
  std::string updated_at;

  // Trimmed, lower-cased, defaulted copy; id, note, catch_all, enabled and the times are kept.
  Channel Normalize() const;
  // The first failing check, as an InvalidInput error with the message shown to the user; for a normalised channel.
  Status Validate() const;
  bool HasModel(std::string_view model) const;
  size_t KeyCount() const { return api_keys.empty() ? 1 : api_keys.size(); }
  const std::string& Key(size_t i) const { return api_keys.empty() ? api_key : api_keys[i]; }
  bool ResponsesViaChat() const { return kind == "openai" && responses_api == "chat"; }
  // The address of an API path under the channel's "/v1" root ("/v1beta" for Gemini).
  Result<std::string> Endpoint(std::string_view path) const;
};

// A key as the console and the logs show it: both ends, never most of it.
std::string keyMask(std::string_view key);

struct ModelRoute {
  std::string id;
  std::string name;
  std::string target;
  std::string channel_id;
  bool enabled = false;
  std::string note;
  std::string created_at;
  std::string updated_at;
};

struct PrivacyItem {
  std::string name;
  std::string value;
  std::string type;
  std::string replace_mode;
  std::string replacement;
  bool enabled = false;
};

struct PrivacyAuto {
  bool enabled = false;
  bool ipv4 = true;
  bool ipv6 = true;
  bool email = true;
  bool phone = true;
  bool mac = true;
  bool key = true;
  bool host_port = true;
};

struct Privacy {
  bool enabled = false;
  std::vector<PrivacyItem> items;
  std::optional<bool> hint;
  std::optional<PrivacyAuto> auto_;  // key "auto"
  // In memory only: the items expanded from the assets, recomputed at every normalisation.
  std::vector<PrivacyItem> Derived;

  bool AutoOn() const { return auto_.has_value() && auto_->enabled; }
  bool HintOn() const { return !hint.has_value() || *hint; }
};

struct Resource {
  std::string id;
  std::string kind;
  std::string name;
  std::map<std::string, std::string> fields;
  std::string note;
  bool enabled = false;
  std::string created_at;
  std::string updated_at;

  Resource Normalize() const;
};

struct ProbeQuestion {
  std::string prompt;
  std::vector<std::string> expected;
  std::string note;
};

struct Verify {
  bool passive = true;
  bool probe_on = false;
  int64_t probe_min = 0;
  std::vector<ProbeQuestion> extra_questions;
  // A channel x model pair found suspect goes behind the other candidates for that model ("降级"); false: it is only
  // reported ("仅提示").
  bool demote_suspect = true;
};

struct ModelPrice {
  double in = 0;
  double out = 0;
  double cache_read = 0;
  double cache_write = 0;

  // All four exactly zero: the price is unset. A NaN counts as set.
  bool IsZero() const { return in == 0 && out == 0 && cache_read == 0 && cache_write == 0; }
};

struct Pricing {
  std::string unit;
  std::map<std::string, ModelPrice> models;
  ModelPrice default_;  // key "default"

  // The price of a model: exact key, then the longest key that is a prefix, then the default.
  std::optional<ModelPrice> PriceFor(std::string_view model) const;
};

struct Config {
  int64_t port = 8787;
  std::string access_key;
  std::vector<std::string> allowed_hosts;
  int64_t max_body = 33554432;
  std::vector<Channel> channels;
  std::vector<ModelRoute> routes;
  Privacy privacy;
  Verify verify;
  std::vector<Resource> resources;
  bool auto_fetch_models = true;
  int64_t auto_fetch_minutes = 0;
  bool log_detail_persist = true;
  int64_t log_detail_keep = 100;
  int64_t log_keep = 20000;
  Pricing pricing;

  // Lookups; pure reads of this record.
  const Channel* ChannelByID(std::string_view id) const;
  struct Split {
    std::string model;
    std::string channel_id;
    bool pinned = false;
  };
  Split SplitModelChannel(std::string_view text) const;
  const ModelRoute* ResolveRoute(std::string_view model) const;
  struct Models {
    std::vector<std::string> names;
    std::vector<const Channel*> catch_all;
  };
  Models UniqueModels() const;
};

}  // namespace corvane::config
