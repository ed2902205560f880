/*
 * Routes Gemini-shaped requests under the "/v1beta/models" and "/v1/models" prefixes. afterPrefix
 * strips the prefix, isGeminiRequest decides whether the request belongs here, and handleGemini
 * splits what remains into a model and an action. GET and HEAD are answered from listedModels,
 * either as the whole list or as one entry. A POST with an action that isGeminiCall accepts goes
 * to relayJSON, with a PathCall carrying the model, the stream flag and alt=sse taken from the
 * path. Every error here is written in Gemini's error form through fail.
 */
#include "relay/gemini_front.hpp"

#include <optional>

#include "app.hpp"
#include "core/strings.hpp"
#include "http/helpers.hpp"
#include "relay/pipeline.hpp"
#include "translate/gemini_answers.hpp"
#include "upstream/gemini_path.hpp"

namespace corvane::relay {
namespace {

// Writes the error body in Gemini's shape. The content type is set before writeHeader so that it
// goes out with the status.
void fail(http::ResponseWriter& w, int status, std::string_view message) {
  w.header().set("Content-Type", "application/json; charset=utf-8");
  w.writeHeader(status);
  (void)w.write(translate::geminiErrorMessage(status, message));
}

// One model in Gemini's list shape: the id gets a "models/" prefix, so id "gemini-pro" becomes
// name "models/gemini-pro". An alias that points elsewhere shows its target in the description.
json::object modelEntry(const ListedModel& m) {
  json::object entry{{"name", "models/" + m.id},
                     {"displayName", m.id},
                     {"supportedGenerationMethods", json::array{"generateContent", "countTokens"}}};
  if (!m.route_to.empty()) entry["description"] = "→ " + m.route_to;
  return entry;
}

// `one` is the model named in the path, or empty for the whole list. The lookup lowercases both
// sides, so "Gemini-Pro" finds an id "gemini-pro". The first match in listedModels order wins, and
// no match gives 404.
void listModels(App& app, http::ResponseWriter& w, std::string_view one) {
  const auto models = listedModels(*app.Config());
  if (one.empty()) {
    json::array list;
    for (const ListedModel& m : models) list.push_back(modelEntry(m));
    http::writeJSON(w, 200, json::object{{"models", std::move(list)}}, http::KeyOrder::Sorted);
    return;
  }
  const std::string want = core::toLowerUnicode(one);
  for (const ListedModel& m : models) {
    if (core::toLowerUnicode(m.id) == want) {
      http::writeJSON(w, 200, modelEntry(m), http::KeyOrder::Sorted);
      return;
    }
  }
  fail(w, 404, fmt::format("模型 {} 不在任何启用渠道或别名中", core::quote(one)));
}

constexpr std::string_view kBeta = "/v1beta/models", kStable = "/v1/models";

// What follows the models prefix: "" for the list, else "/{model}[:{action}]"; nullopt for another path.
std::optional<std::string_view> afterPrefix(std::string_view path) {
  // The beta prefix is tried first. A prefix only counts when nothing or a '/' follows it, so
  // "/v1/modelsX" gives nullopt. For example, "/v1beta/models/gemini-pro:generateContent" yields
  // "/gemini-pro:generateContent".
  for (const std::string_view prefix : {kBeta, kStable}) {
    if (!path.starts_with(prefix)) continue;
    const std::string_view rest = path.substr(prefix.size());
    if (rest.empty() || rest.front() == '/') return rest;
  }
  return std::nullopt;
}

bool fromGeminiClient(const http::Request& r) {
  return r.headers.has("x-goog-api-key") || r.headers.has("x-goog-api-client");
}

}  // namespace

bool isGeminiRequest(const http::Request& r) {
  const auto rest = afterPrefix(r.path);
  if (!rest) return false;
  // Everything under the beta prefix is Gemini's. Under "/v1/models" only the cases on the next
  // line are, so OpenAI clients keep that path.
  if (r.path.starts_with(kBeta)) return true;
  // Under "/v1/models", the request is Gemini's when it carries a Gemini client header, or when it
  // is a POST whose rest holds a colon, which marks a model action.
  return fromGeminiClient(r) || (r.method == "POST" && rest->find(':') != std::string_view::npos);
}

void handleGemini(App& app, http::ResponseWriter& w, http::Request& r) {
  // The leading '/' is dropped so that `rest` is "{model}[:{action}]", or empty for the list.
  std::string_view rest = afterPrefix(r.path).value_or("");
  if (!rest.empty()) rest.remove_prefix(1);
  if (r.method == "GET" || r.method == "HEAD") {
    listModels(app, w, rest);
    return;
  }
  // The last colon splits model from action, so "a:b:generateContent" gives model "a:b". With no
  // colon the action stays empty.
  const size_t colon = rest.rfind(':');
  const std::string_view action = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  // A non-POST method, an empty rest, or an action that isGeminiCall does not accept all get a 404
  // naming the method and path.
  if (r.method != "POST" || rest.empty() || !upstream::isGeminiCall(action)) {
    fail(w, 404, fmt::format("未知的 Gemini 接口 {} {}", r.method, r.path));
    return;
  }
  // When there is no colon, substr(0, npos) takes the whole rest as the model. sse holds only when
  // the query has alt=sse exactly.
  const PathCall call{.model = std::string(rest.substr(0, colon)),
                      .stream = action == upstream::kGeminiStream,
                      .sse = r.query("alt").value_or("") == "sse"};
  // A model that is only blanks, as in "/v1beta/models/ :generateContent", is refused with 400
  // before any relaying.
  if (core::trimSpace(call.model).empty()) {
    fail(w, 400, "请求路径里缺少模型名");
    return;
  }
  // The action stands in as the endpoint, and the PathCall supplies what the body does not carry.
  relayJSON(app, w, r, "gemini", action, &call);
}

}  // namespace corvane::relay
