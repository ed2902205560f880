/*
 * Builds the console's JSON view of one channel from its stored record and the relay's live state.
 * Settings are copied as stored, while the base URL and every key appear only masked. Per-key pool
 * state is read from the key pool at one shared instant, suspect models come from the optional
 * callback, and breaker status is added last.
 */
#include "api/channel_view.hpp"

#include "config/records.hpp"
#include "core/url_userinfo.hpp"
#include "upstream/breaker.hpp"
#include "upstream/key_pool.hpp"

namespace corvane::api {

json::value channelView(const config::Channel& ch, const ChannelState& state) {
  json::object o{{"id", ch.id},
                 {"name", ch.name},
                 {"kind", ch.kind},
                 {"base_url", core::maskURLUserinfo(ch.base_url)},
                 {"auth_mode", ch.auth_mode}};
  if (!ch.reasoning_param.empty()) o["reasoning_param"] = ch.reasoning_param;
  // An OpenAI channel always reports responses_api, with native in place of an empty setting;
  // other kinds leave the field out.
  if (ch.kind == "openai") o["responses_api"] = ch.responses_api.empty() ? "native" : ch.responses_api;
  json::array models;
  for (const auto& m : ch.models) models.emplace_back(m);
  o["models"] = std::move(models);
  o["catch_all"] = ch.catch_all;
  o["enabled"] = ch.enabled;
  o["priority"] = ch.priority;
  o["weight"] = ch.weight;
  o["timeout_sec"] = ch.timeout_sec;
  o["first_output_timeout_ms"] = ch.first_output_timeout_ms;
  o["note"] = ch.note;
  o["key_mask"] = config::keyMask(ch.api_key);
  o["key_set"] = !ch.api_key.empty();
  json::array keys;
  // One time point serves every key, so the rest_sec values of different keys are measured from
  // the same instant.
  const auto now = upstream::KeyPool::Clock::now();
  // A channel with an empty api_key lists no keys, whatever KeyCount returns.
  for (size_t i = 0; i < ch.KeyCount() && !ch.api_key.empty(); ++i) {
    const auto v = state.keys.view(ch, i, now);
    json::object k{{"mask", config::keyMask(ch.Key(i))}, {"state", v.state}};
    if (!v.reason.empty()) k["reason"] = v.reason;
    if (v.rest_sec > 0) k["rest_sec"] = v.rest_sec;
    k["calls_today"] = v.calls_today;
    keys.push_back(std::move(k));
  }
  o["keys"] = std::move(keys);
  if (state.suspect_models) {
    if (auto models = state.suspect_models(ch); !models.empty()) {
      json::array list;
      for (auto& m : models) list.emplace_back(std::move(m));
      o["suspect_models"] = std::move(list);
      if (state.demote) o["demoted"] = true;
    }
  }
  o["created_at"] = ch.created_at;
  o["updated_at"] = ch.updated_at;
  const auto st = state.circuit.status(ch.id);
  if (st.open) o["circuit_open"] = true;
  if (st.remaining_sec != 0) o["circuit_remain_sec"] = st.remaining_sec;
  if (st.failures != 0) o["circuit_fails"] = st.failures;
  return o;
}

}  // namespace corvane::api
