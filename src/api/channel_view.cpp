#include "api/channel_view.hpp"

#include "config/records.hpp"
#include "core/url_userinfo.hpp"
#include "upstream/breaker.hpp"

namespace corvane::api {

std::string keyMask(std::string_view key) {
  if (key.empty()) return {};
  // Showing both ends of a short key would show most of it.
  if (key.size() <= 8) return "****";
  return std::string(key.substr(0, 6)) + "****" + std::string(key.substr(key.size() - 4));
}

json::value channelView(const config::Channel& ch, const upstream::breaker& circuit) {
  json::object o{{"id", ch.id},
                 {"name", ch.name},
                 {"kind", ch.kind},
                 {"base_url", core::maskURLUserinfo(ch.base_url)},
                 {"auth_mode", ch.auth_mode}};
  if (!ch.reasoning_param.empty()) o["reasoning_param"] = ch.reasoning_param;
  if (ch.kind == "openai") o["responses_api"] = ch.responses_api.empty() ? "native" : ch.responses_api;
  json::array models;
  for (const auto& m : ch.models) models.emplace_back(m);
  o["models"] = std::move(models);
  o["catch_all"] = ch.catch_all;
  o["enabled"] = ch.enabled;
  o["priority"] = ch.priority;
  o["timeout_sec"] = ch.timeout_sec;
  o["first_output_timeout_ms"] = ch.first_output_timeout_ms;
  o["note"] = ch.note;
  o["key_mask"] = keyMask(ch.api_key);
  o["key_set"] = !ch.api_key.empty();
  o["created_at"] = ch.created_at;
  o["updated_at"] = ch.updated_at;
  const auto st = circuit.status(ch.id);
  if (st.open) o["circuit_open"] = true;
  if (st.remaining_sec != 0) o["circuit_remain_sec"] = st.remaining_sec;
  if (st.failures != 0) o["circuit_fails"] = st.failures;
  return o;
}

}  // namespace corvane::api
