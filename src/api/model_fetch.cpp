/*
 * Fetches a channel's model list over HTTP and reduces it to distinct names. fetchChannelModels
 * builds the models URL for the channel's kind and sends a GET with the channel's credential under
 * a CancelWatch that enforces both the time limit and the caller's cancel flag. It reads at most 4
 * MiB of body and hands it to the Gemini decoder or the OpenAI-style one. Both decoders and
 * mergeModels pass names through DistinctNames, which trims them and drops empties and
 * case-insensitive repeats.
 */
#include "api/model_fetch.hpp"

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "core/json.hpp"
#include "core/strings.hpp"
#include "http/helpers.hpp"
#include "upstream/cancel_watch.hpp"
#include "upstream/relay_request.hpp"

namespace corvane::api {
namespace {

constexpr size_t kMaxBody = 4 << 20;
constexpr size_t kMaxModels = 500;
constexpr size_t kShownBody = 160;

// Keeps names whose lower-cased form is new; the first spelling wins.
class DistinctNames {
 public:
  bool add(std::string_view raw) {
    std::string name = core::trimmed(raw);
    // seen_ holds lower-cased forms while names_ keeps the trimmed original, so "GPT-4" followed
    // by "gpt-4" keeps only GPT-4.
    if (name.empty() || !seen_.insert(core::toLowerUnicode(name)).second) return false;
    names_.push_back(std::move(name));
    return true;
  }
  size_t size() const { return names_.size(); }
  std::vector<std::string> take() { return std::move(names_); }

 private:
  std::unordered_set<std::string> seen_;
  std::vector<std::string> names_;
};

// An Anthropic channel pages its list at 20 by default.
Result<std::string> modelsURL(const config::Channel& ch) {
  auto url = ch.Endpoint("models");
  if (!url.ok()) return url;
  // A URL that already carries a query is left as it is, so a configured page size is not
  // overridden.
  if (ch.kind == "anthropic" && url->find('?') == std::string::npos) *url += "?limit=100";
  // Gemini's pages hold 50 by default; 1000 is its most, and more than it offers.
  if (ch.kind == "gemini" && url->find('?') == std::string::npos) *url += "?pageSize=1000";
  return url;
}

Result<std::string> readUpTo(upstream::Response& res, size_t limit) {
  std::string body;
  char buf[16384];
  // The body is read in chunks of up to 16 KiB until the limit or the end of the stream; a longer
  // body is cut at limit bytes, and the decoder then sees the truncated text.
  while (body.size() < limit) {
    auto n = res.read(buf, std::min(sizeof buf, limit - body.size()));
    if (!n.ok()) return n.error();
    if (*n == 0) break;
    body.append(buf, *n);
  }
  res.close();
  return body;
}

// Cut on a character boundary, so that the message stays valid text.
std::string shortened(std::string_view body) {
  if (body.size() <= kShownBody) return std::string(body);
  size_t end = kShownBody;
  while (end > 0 && (static_cast<unsigned char>(body[end]) & 0xC0) == 0x80) --end;
  return std::string(body.substr(0, end)) + "…";
}

Error notModelList(std::string_view why) {
  return Error(fmt::format("响应不是 OpenAI /v1/models 格式: {}", why));
}

Error notGeminiList(std::string_view why) {
  return Error(fmt::format("响应不是 Gemini /v1beta/models 格式: {}", why));
}

// Gemini's `models[].name` ("models/gemini-2.5-pro") without its prefix, for the models that generate content (the
// list also holds embedding models, which a chat call cannot use).
Result<std::vector<std::string>> decodeGeminiModelList(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc.ok()) return notGeminiList(doc.error().message);
  if (!doc->is_object()) return notGeminiList(fmt::format("顶层是{},应为对象", json::kindName(*doc)));
  const json::value* models = doc->get_object().if_contains("models");
  // A missing or null models member gives an empty list, not an error.
  if (!models || models->is_null()) return std::vector<std::string>{};
  if (!models->is_array()) return notGeminiList(fmt::format("models 是{},应为数组", json::kindName(*models)));
  DistinctNames names;
  for (const auto& entry : models->get_array()) {
    const json::object* m = entry.if_object();
    // Entries that are not objects or lack a string name are skipped here, whereas the
    // OpenAI-style decoder rejects such entries.
    if (!m) continue;
    const json::value* name = m->if_contains("name");
    if (!name || !name->is_string()) continue;
    // An entry without supportedGenerationMethods is kept; an entry that lists methods is kept
    // only if generateContent is among them.
    if (const json::value* methods = m->if_contains("supportedGenerationMethods"); methods && methods->is_array()) {
      const auto& list = methods->get_array();
      if (std::none_of(list.begin(), list.end(),
                       [](const json::value& v) { return v.is_string() && v.get_string() == "generateContent"; })) {
        continue;
      }
    }
    std::string_view id = name->get_string();
    if (id.starts_with("models/")) id.remove_prefix(7);
    // Past 500 names the remaining entries are still scanned but no longer added.
    if (names.size() < kMaxModels) names.add(id);
  }
  return names.take();
}

// Only `data[].id` is read; other members are ignored, as is an answer without `data`.
Result<std::vector<std::string>> decodeModelList(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc.ok()) return notModelList(doc.error().message);
  if (doc->is_null()) return std::vector<std::string>{};
  if (!doc->is_object()) return notModelList(fmt::format("顶层是{},应为对象", json::kindName(*doc)));
  const json::value* data = doc->get_object().if_contains("data");
  if (!data || data->is_null()) return std::vector<std::string>{};
  if (!data->is_array()) return notModelList(fmt::format("data 是{},应为数组", json::kindName(*data)));
  DistinctNames names;
  for (const auto& entry : data->get_array()) {
    if (entry.is_null()) continue;
    // One malformed entry fails the whole list, and the message names that entry's JSON kind.
    if (!entry.is_object()) return notModelList(fmt::format("data 的元素是{},应为对象", json::kindName(entry)));
    const json::value* id = entry.get_object().if_contains("id");
    if (!id || id->is_null()) continue;
    if (!id->is_string()) return notModelList(fmt::format("id 是{},应为字符串", json::kindName(*id)));
    if (names.size() < kMaxModels) names.add(id->get_string());
  }
  return names.take();
}

}  // namespace

Result<std::vector<std::string>> fetchChannelModels(upstream::Client& client, const config::Channel& ch,
                                                    const std::atomic<bool>* cancelled,
                                                    std::chrono::milliseconds limit) {
  auto url = modelsURL(ch);
  if (!url.ok()) return url.error();
  upstream::Request req;
  req.method = "GET";
  req.url = std::move(*url);
  req.headers.add("Accept", "application/json");
  upstream::setCredential(req.headers, ch, ch.api_key);
  // Anthropic refuses every call without a version, the model list included.
  if (ch.kind == "anthropic") req.headers.add("anthropic-version", "2023-06-01");
  // A non-positive channel timeout falls back to 900 seconds here; the CancelWatch below can end
  // the call sooner.
  req.timeout = std::chrono::seconds(ch.timeout_sec > 0 ? ch.timeout_sec : 900);
  // The channel's timeout is made for long answers; a list that takes longer than the limit will not come.
  upstream::CancelWatch watch(limit, cancelled);
  req.cancelled = watch.flag();
  auto timedOut = [&] { return Error("超时: " + http::formatDur(limit.count()) + " 内没有回应"); };

  auto res = client.send(req);
  // Once the watch has expired, the client's own error is replaced by a timeout message that
  // states the limit through formatDur.
  if (!res.ok()) return watch.expired() ? timedOut() : res.error();
  auto body = readUpTo(**res, kMaxBody);
  if (!body.ok()) return watch.expired() ? timedOut() : body.error();
  // The status is checked only after the body is read, so the error can quote up to 160 bytes of
  // it; any status below 400 goes on to decoding.
  if (const int status = (*res)->status(); status >= 400) {
    return Error(fmt::format("上游 HTTP {}: {}", status, shortened(*body)));
  }
  return ch.kind == "gemini" ? decodeGeminiModelList(*body) : decodeModelList(*body);
}

std::vector<std::string> mergeModels(const std::vector<std::string>& existing,
                                     const std::vector<std::string>& fetched) {
  DistinctNames names;
  // Fetched names go in first, so when a name is in both lists the fetched spelling wins and the
  // fetched order leads; names only in the existing list follow in their own order.
  for (const auto& m : fetched) names.add(m);
  for (const auto& m : existing) names.add(m);
  return names.take();
}

bool modelsEqual(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // After the sizes are compared, every lower-cased name of a is looked up in the lower-cased set
  // of b, so order is ignored: [A, b] equals [B, a].
  if (a.size() != b.size()) return false;
  std::unordered_set<std::string> in_b;
  for (const auto& m : b) in_b.insert(core::toLowerUnicode(m));
  for (const auto& m : a) {
    if (!in_b.contains(core::toLowerUnicode(m))) return false;
  }
  return true;
}

}  // namespace corvane::api
