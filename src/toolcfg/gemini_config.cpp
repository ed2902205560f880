#include "core/strings.hpp"
#include "toolcfg/config_files.hpp"
#include "toolcfg/dotenv.hpp"
#include "toolcfg/generators.hpp"

namespace corvane::toolcfg {

namespace {

// The sign-in that sends the key from GEMINI_API_KEY as x-goog-api-key, to GOOGLE_GEMINI_BASE_URL when that is set.
constexpr std::string_view kGeminiAPIKeyAuth = "gemini-api-key";

}  // namespace

Result<Generated> geminiEnvContent(const std::filesystem::path& path, const Options& options) {
  auto current = readConfig(path);
  bool placeholder = false;
  // The root address: the SDK appends /v1beta/models/... itself.
  auto edited =
      editDotenv(current ? std::string_view(*current) : std::string_view(),
                 {{"GEMINI_API_KEY", options.key(placeholder)}, {"GOOGLE_GEMINI_BASE_URL", options.baseURL()}});
  if (!edited) return edited.error().wrap("无法写入 {}: {}", shownPath(path, options));
  Generated out{std::move(*edited), {}};
  if (placeholder) out.warnings.emplace_back("本机中转未设置访问 Key,已写入占位 Key(“corvane”)");
  return out;
}

Result<Generated> geminiSettingsContent(const std::filesystem::path& path, const Options& options) {
  Generated out;
  auto existing = existingJSON5Object(path, options, "现有 {} 不是可解析的 JSON(已中止,未做改动): {}", out.warnings);
  if (!existing) return existing.error();
  json::object doc = std::move(*existing);

  json::object security = objectMember(doc, "security");
  json::object auth = objectMember(security, "auth");
  auth["selectedType"] = kGeminiAPIKeyAuth;
  security["auth"] = std::move(auth);
  doc["security"] = std::move(security);
  // Versions before the nested settings read the flat key; a file that still holds it gets the same value.
  if (const auto* flat = doc.if_contains("selectedAuthType"); flat != nullptr && flat->is_string()) {
    doc["selectedAuthType"] = kGeminiAPIKeyAuth;
  }

  if (const std::string model = core::trimmed(options.Model); !model.empty()) {
    // A model given as text is the flat form, which today's Gemini CLI rejects: it becomes the object.
    json::object m = objectMember(doc, "model");
    m["name"] = model;
    doc["model"] = std::move(m);
  }
  out.content = marshalJSON(doc);
  return out;
}

}  // namespace corvane::toolcfg
