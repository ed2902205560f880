#include "api/channel_input.hpp"

#include "api/body_fields.hpp"
#include "core/ids.hpp"
#include "core/strings.hpp"
#include "core/time.hpp"
#include "core/url_userinfo.hpp"

namespace corvane::api {
namespace {

bool isMask(std::string_view key) {
  return key.find("****") != std::string_view::npos;
}

// The pool a list from the console stands for: new keys as given, masks replaced by the stored keys they show.
// Keys can share a mask (short ones all show as "****"): each stored key stands for one mask line at most, taken
// in stored order, so that a list sent back unchanged is the same pool. A mask that matches no key left is
// dropped: it cannot be a key.
std::vector<std::string> keysFrom(const std::vector<std::string>& given, const config::Channel& stored) {
  std::vector<std::string> out;
  std::vector<bool> used(stored.KeyCount());
  for (const auto& k : given) {
    if (!isMask(k)) {
      out.push_back(k);
      continue;
    }
    for (size_t i = 0; i < stored.KeyCount(); ++i) {
      if (!used[i] && !stored.Key(i).empty() && config::keyMask(stored.Key(i)) == core::trimSpace(k)) {
        used[i] = true;
        out.push_back(stored.Key(i));
        break;
      }
    }
  }
  return out;
}

void setKeys(config::Channel& ch, std::vector<std::string> keys) {
  ch.api_key = keys.empty() ? std::string() : keys.front();
  ch.api_keys = std::move(keys);
}

}  // namespace

Result<ChannelInput> decodeChannelInput(const json::value& body) {
  auto f = BodyFields::of(body);
  if (!f.ok()) return f.error();
  ChannelInput in;
  for (Status st :
       {f->text("name", in.name), f->text("kind", in.kind), f->text("base_url", in.base_url),
        f->text("api_key", in.api_key), f->text("auth_mode", in.auth_mode),
        f->text("reasoning_param", in.reasoning_param), f->text("responses_api", in.responses_api),
        f->texts("api_keys", in.api_keys), f->texts("models", in.models), f->boolean("catch_all", in.catch_all),
        f->boolean("enabled", in.enabled), f->integer("priority", in.priority), f->integer("weight", in.weight),
        f->integer("timeout_sec", in.timeout_sec), f->integer("first_output_timeout_ms", in.first_output_timeout_ms),
        f->text("note", in.note)}) {
    if (!st.ok()) return st.error();
  }
  return in;
}

config::Channel newChannel(const ChannelInput& in) {
  config::Channel ch;
  ch.id = core::NewID();
  ch.name = in.name.value_or("");
  ch.kind = in.kind.value_or("");
  ch.base_url = in.base_url.value_or("");
  ch.api_key = in.api_key.value_or("");
  if (in.api_keys) setKeys(ch, keysFrom(*in.api_keys, config::Channel{}));
  ch.auth_mode = in.auth_mode.value_or("");
  ch.reasoning_param = core::trimmed(in.reasoning_param.value_or(""));
  ch.responses_api = in.responses_api.value_or("");
  ch.models = in.models.value_or(std::vector<std::string>{});
  ch.catch_all = in.catch_all.value_or(false);
  ch.enabled = in.enabled.value_or(true);
  ch.priority = in.priority.value_or(10);
  ch.weight = in.weight.value_or(1);
  ch.timeout_sec = in.timeout_sec.value_or(900);
  ch.first_output_timeout_ms = in.first_output_timeout_ms.value_or(config::kDefaultFirstOutputTimeoutMs);
  ch.note = in.note.value_or("");
  ch.created_at = core::nowStr();
  return ch;
}

void mergeChannel(config::Channel& ch, const ChannelInput& in) {
  auto replaceIfSet = [](std::string& dst, const std::optional<std::string>& v) {
    if (v && !v->empty()) dst = *v;
  };
  replaceIfSet(ch.name, in.name);
  replaceIfSet(ch.kind, in.kind);
  // The console shows a password in the address only as its mask: sent back so, it keeps the stored one.
  if (in.base_url && !in.base_url->empty()) ch.base_url = core::keepMaskedUserinfo(*in.base_url, ch.base_url);
  replaceIfSet(ch.auth_mode, in.auth_mode);
  // The console shows the key only as its mask and sends that back unchanged: it must not replace the key.
  if (in.api_keys) {
    setKeys(ch, keysFrom(*in.api_keys, ch));
  } else if (in.api_key && !in.api_key->empty() && !isMask(*in.api_key)) {
    setKeys(ch, {*in.api_key});
  }
  if (in.reasoning_param) ch.reasoning_param = *in.reasoning_param;
  if (in.responses_api) ch.responses_api = *in.responses_api;
  if (in.models) ch.models = *in.models;
  if (in.catch_all) ch.catch_all = *in.catch_all;
  if (in.enabled) ch.enabled = *in.enabled;
  if (in.priority) ch.priority = *in.priority;
  if (in.weight) ch.weight = *in.weight;
  if (in.timeout_sec) ch.timeout_sec = *in.timeout_sec;
  if (in.first_output_timeout_ms) ch.first_output_timeout_ms = *in.first_output_timeout_ms;
  ch.note = in.note.value_or("");
}

}  // namespace corvane::api
