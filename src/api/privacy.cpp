/*
 * Serves the privacy settings over the management API: reads them, replaces them under the
 * configuration update, previews how the current rules redact a text, and reports or clears the
 * intercept counters. A PUT validates the posted settings only when protection is on, turns list
 * items into privacy assets, and refuses the change if the resulting rules cannot build.
 */
#include "api/privacy.hpp"

#include "api/resources.hpp"
#include "app.hpp"
#include "config/codec.hpp"
#include "config/config.hpp"
#include "core/log.hpp"
#include "http/helpers.hpp"
#include "privacy/options.hpp"

namespace corvane::api {
namespace {

void bad(http::ResponseWriter& w, int status, std::string_view message) {
  http::writeError(w, status, message, "invalid_request_error");
}

}  // namespace

void handleGetPrivacy(App& app, http::ResponseWriter& w, http::Request&) {
  http::writeJSON(w, 200, config::toJSON(app.Config()->privacy));
}

void handlePutPrivacy(App& app, http::ResponseWriter& w, http::Request& r) {
  auto body = http::decodeJSONBody(r);
  config::Privacy posted;
  // A body that is not JSON and one that does not decode into the privacy settings both give the
  // same 400.
  if (!body.ok() || !config::fromJSON(*body, posted).ok()) return bad(w, 400, "请求体解析失败");
  // Disabled settings skip this validation, but checkRedactionRules below still builds their rules
  // with protection forced on.
  if (posted.enabled) {
    if (Status st = config::ValidatePrivacy(posted); !st.ok()) return bad(w, 400, st.error().message);
  }
  auto up = app.UpdateConfig([&](config::Config& next) {
    // The test reads the stored list before `posted` replaces it, so stored items become assets
    // and survive an empty posted list.
    if (posted.items.empty() && !next.privacy.items.empty()) {
      // A console that sends an empty list must not erase the user's values: they move into assets first.
      if (int n = config::MigrateLegacyItems(next); n > 0) {
        log::logf("[privacy] 收到空清单,已保护性迁移 {} 条旧清单条目为隐私资产", n);
      }
    }
    next.privacy = std::move(posted);
    (void)config::MigrateLegacyItems(next);  // after a PUT every value lives in an asset
    // An error here refuses the whole change, which is answered with 400 below.
    return checkRedactionRules(next);
  });
  if (!up.change.ok()) return bad(w, 400, up.change.error().message);
  if (!up.write.ok()) return bad(w, 500, "保存失败: " + up.write.error().message);
  http::writeJSON(w, 200, json::object{{"ok", true}, {"resources", maskedResourcesJSON(*app.Config())}},
                  http::KeyOrder::Sorted);
}

void handlePrivacyPreview(App& app, http::ResponseWriter& w, http::Request& r) {
  auto body = http::decodeJSONBody(r);
  const json::value* text = body.ok() && body->is_object() ? body->get_object().if_contains("text") : nullptr;
  // A missing `text`, or one of another type, is refused; null is taken as empty text.
  if (!text || !(text->is_string() || text->is_null())) return bad(w, 400, "请求体解析失败");
  const std::string input = text->is_string() ? std::string(text->get_string()) : std::string();
  const auto cfg = app.Config();
  auto opts = privacy::privacyOptions(cfg->privacy);
  // The redactor is built even when protection is off, so a rule that fails to compile is reported
  // rather than hidden.
  auto red = privacy::Redactor::New(opts.pairs, opts.auto_);
  if (!red.ok()) return bad(w, 400, "规则编译失败: " + red.error().message);
  if (!cfg->privacy.enabled || !(*red)->Enabled()) {
    http::writeJSON(w, 200, json::object{{"masked", input}, {"count", 0}, {"enabled", false}}, http::KeyOrder::Sorted);
    return;
  }
  // Input that parses as JSON goes through the JSON redaction, anything else through plain text.
  const bool is_json = json::parse(input).ok();
  auto done = is_json ? (*red)->RedactJSON(input) : (*red)->RedactText(input);
  http::writeJSON(
      w, 200,
      json::object{
          {"masked", done.text(input)}, {"count", done.count}, {"auto_count", done.newAuto}, {"enabled", true}},
      http::KeyOrder::Sorted);
}

void handleGetIntercepts(App& app, http::ResponseWriter& w, http::Request&) {
  json::array items;
  int64_t total = 0;
  // `count` is the number of entries and `total` the sum of their counts: entries with 3 and 5
  // give count 2, total 8.
  for (const auto& s : app.intercepts().view()) {
    total += s.count;
    items.push_back(privacy::toJSON(s));
  }
  const auto count = static_cast<int64_t>(items.size());
  json::object out;
  out["count"] = count;
  out["items"] = std::move(items);
  out["total"] = total;
  http::writeJSON(w, 200, out);
}

void handleClearIntercepts(App& app, http::ResponseWriter& w, http::Request&) {
  app.intercepts().clear();
  http::writeJSON(w, 200, json::object{{"ok", true}});
}

}  // namespace corvane::api
