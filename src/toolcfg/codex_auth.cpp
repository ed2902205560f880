#include "toolcfg/generators.hpp"

#include "toolcfg/config_files.hpp"

namespace corvane::toolcfg {

Result<Generated> codexAuthContent(const std::filesystem::path& path, const Options& options) {
  json::object doc;
  if (std::string text = contentOf(path); !text.empty()) {
    auto parsed = json::parse(text);
    if (parsed && !parsed->is_object()) parsed = Error(ErrorKind::InvalidInput, "JSON 顶层不是对象");
    if (!parsed) {
      const auto home = options.home();
      return parsed.error().wrap("现有 {} 不是合法 JSON(已中止): {}",
                                 display(path, home ? *home : std::filesystem::path()));
    }
    numbersAsDoubles(*parsed);
    doc = std::move(parsed->as_object());
  }
  bool placeholder = false;
  doc["OPENAI_API_KEY"] = options.key(placeholder);
  Generated out{marshalJSON(doc), {}};
  if (placeholder) out.warnings.emplace_back("本机中转未设置访问 Key,auth.json 写入的是占位 Key(“corvane”)");
  return out;
}

}  // namespace corvane::toolcfg
