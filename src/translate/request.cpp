#include "translate/request.hpp"

#include <boost/url/parse.hpp>

#include "core/strings.hpp"
#include "translate/json_access.hpp"
#include "translate/request_pieces.hpp"

namespace corvane::translate {
namespace {

using json::array;
using json::object;
using json::value;

constexpr std::string_view kPassThrough[] = {"stream",
                                             "temperature",
                                             "top_p",
                                             "top_k",
                                             "seed",
                                             "presence_penalty",
                                             "frequency_penalty",
                                             "logprobs",
                                             "top_logprobs",
                                             "response_format",
                                             "parallel_tool_calls",
                                             "metadata",
                                             "user",
                                             "reasoning_effort"};
constexpr std::string_view kOpenAIHost = "api.openai.com";
constexpr std::string_view kOpenAIDomain = "openai.com";

std::string joinLines(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '\n';
    out += parts[i];
  }
  return out;
}

// The request's "system": a text, or its text blocks (as parts when any carries cache_control); none when empty.
std::optional<value> systemContent(const value* sys) {
  if (!sys) return std::nullopt;
  if (sys->is_string()) {
    if (sys->get_string().empty()) return std::nullopt;
    return *sys;
  }
  if (!sys->is_array()) return std::nullopt;
  std::vector<std::string> texts;
  array parts;
  bool cached = false;
  for (const auto& b : sys->get_array()) {
    if (!b.is_object() || text(b.get_object(), "type") != "text") continue;
    const std::string_view t = text(b.get_object(), "text");
    if (t.empty()) continue;
    texts.emplace_back(t);
    object part{{"type", "text"}, {"text", t}};
    copyCacheControl(part, b.get_object());
    cached = cached || b.get_object().contains("cache_control");
    parts.push_back(std::move(part));
  }
  if (texts.empty()) return std::nullopt;
  if (cached) return value(std::move(parts));
  return value(joinLines(texts));
}

std::string toolResultText(const value* content) {
  if (!content) return {};
  if (content->is_string()) return std::string(content->get_string());
  if (!content->is_array()) return {};
  std::vector<std::string> texts;
  for (const auto& e : content->get_array()) {
    if (!e.is_object()) continue;
    if (auto t = text(e.get_object(), "text"); !t.empty()) texts.emplace_back(t);
  }
  return joinLines(texts);
}

std::string imageDataURL(const object& block) {
  const object* src = obj(block, "source");
  if (!src || text(*src, "type") != "base64" || text(*src, "data").empty()) return {};
  std::string media(text(*src, "media_type"));
  if (media.empty()) media = "image/png";
  return fmt::format("data:{};base64,{}", media, text(*src, "data"));
}

void convertMessage(const object& m, array& out) {
  const std::string role(text(m, "role"));
  const value* content = field(m, "content");
  if (content && content->is_string()) {
    out.push_back(object{{"role", role}, {"content", content->get_string()}});
    return;
  }
  if (!content || !content->is_array()) {
    out.push_back(object{{"role", role}, {"content", ""}});
    return;
  }
  std::vector<std::string> texts;
  array parts, tool_calls, tool_msgs;
  bool special = false;  // a part with cache_control or an image: the content stays an array
  for (const auto& bv : content->get_array()) {
    if (!bv.is_object()) continue;
    const object& b = bv.get_object();
    const std::string_view type = text(b, "type");
    if (type == "text") {
      const std::string_view t = text(b, "text");
      if (t.empty()) continue;
      texts.emplace_back(t);
      object part{{"type", "text"}, {"text", t}};
      copyCacheControl(part, b);
      special = special || b.contains("cache_control");
      parts.push_back(std::move(part));
    } else if (type == "image") {
      const std::string url = imageDataURL(b);
      if (url.empty()) continue;
      object part{{"type", "image_url"}, {"image_url", object{{"url", url}}}};
      copyCacheControl(part, b);
      special = true;
      parts.push_back(std::move(part));
    } else if (type == "tool_use") {
      const value* input = field(b, "input");
      tool_calls.push_back(object{
          {"id", text(b, "id")},
          {"type", "function"},
          {"function", object{{"name", text(b, "name")}, {"arguments", json::serialize(input ? *input : value())}}}});
    } else if (type == "tool_result") {
      object msg{
          {"role", "tool"}, {"tool_call_id", text(b, "tool_use_id")}, {"content", toolResultText(field(b, "content"))}};
      copyCacheControl(msg, b);
      tool_msgs.push_back(std::move(msg));
    }
  }
  for (auto& t : tool_msgs) out.push_back(std::move(t));
  if (!tool_calls.empty()) {
    out.push_back(object{{"role", "assistant"}, {"content", joinLines(texts)}, {"tool_calls", std::move(tool_calls)}});
  } else if (!parts.empty()) {
    out.push_back(object{{"role", role}, {"content", special ? value(std::move(parts)) : value(joinLines(texts))}});
  } else if (tool_msgs.empty()) {
    out.push_back(object{{"role", role}, {"content", ""}});
  }
}

array convertTools(const value* tools) {
  array out;
  if (!tools || !tools->is_array()) return out;
  for (const auto& tv : tools->get_array()) {
    if (!tv.is_object()) continue;
    const object& t = tv.get_object();
    const std::string_view name = text(t, "name");
    if (name.empty()) continue;
    object fn{{"name", name}};
    if (auto d = text(t, "description"); !d.empty()) fn["description"] = d;
    const value* schema = field(t, "input_schema");
    fn["parameters"] =
        schema && !schema->is_null() ? *schema : value(object{{"type", "object"}, {"properties", object{}}});
    object tool{{"type", "function"}, {"function", std::move(fn)}};
    copyCacheControl(tool, t);
    out.push_back(std::move(tool));
  }
  return out;
}

std::optional<value> convertToolChoice(const value* choice) {
  if (!choice || !choice->is_object()) return std::nullopt;
  const std::string_view type = text(choice->get_object(), "type");
  if (type == "any") return value("required");
  if (type == "auto") return value("auto");
  if (type == "none") return value("none");
  if (type == "tool") {
    if (auto name = text(choice->get_object(), "name"); !name.empty()) {
      return value(object{{"type", "function"}, {"function", object{{"name", name}}}});
    }
  }
  return std::nullopt;
}

// "reasoning_effort" for the official OpenAI API host and hosts under its domain, "enable_thinking" elsewhere.
std::string defaultParam(const config::Channel& ch) {
  auto u = boost::urls::parse_uri(ch.base_url);
  if (!u) return "enable_thinking";
  const std::string host = core::toLowerASCII(u->host());
  if (host == kOpenAIHost || host.ends_with(fmt::format(".{}", kOpenAIDomain))) return "reasoning_effort";
  return "enable_thinking";
}

}  // namespace

double asFloat(const value* v) {
  return v && v->is_number() ? v->to_number<double>() : 0;
}

std::string applyReasoning(object& out, const object& in, const config::Channel& ch) {
  std::string param = ch.reasoning_param;
  if (param == "off") return {};
  if (param.empty()) param = defaultParam(ch);

  std::optional<object> thinking;
  if (const object* t = obj(in, "thinking")) {
    thinking = *t;
  } else if (const value* e = field(in, "enable_thinking"); e && e->is_bool()) {
    thinking = object{{"type", e->get_bool() ? "enabled" : "disabled"}};
  }
  std::string effort(text(in, "reasoning_effort"));
  if (const object* oc = obj(in, "output_config")) {
    if (auto e = text(*oc, "effort"); !e.empty()) effort = std::string(e);
  }
  effort = core::toLowerUnicode(core::trimSpace(effort));
  if (!thinking && effort.empty()) return {};

  const bool on = thinking ? core::toLowerUnicode(text(*thinking, "type")) != "disabled" : !offWord(effort);
  int64_t budget = thinking ? asInt(field(*thinking, "budget_tokens")) : 0;
  if (budget < 1) budget = effortBudget(effort);
  std::string squeezed;
  const int64_t m = asInt(field(out, "max_tokens"));
  if (budget >= 1 && m >= 1 && budget >= m) {
    budget = m - 1;
    squeezed = "(预算超 max_tokens 已压缩)";
  }
  const bool has_budget = budget >= 1;
  const std::string effort_note = effort.empty() ? "" : fmt::format("(来自 effort={})", effort);
  const std::string budget_note = on && has_budget ? fmt::format(",budget={}", budget) : "";

  if (param == "thinking") {
    object t{{"type", on ? "enabled" : "disabled"}};
    if (on && has_budget) t["budget_tokens"] = budget;
    out["thinking"] = std::move(t);
    return std::string("thinking.type=") + (on ? "enabled" : "disabled") + budget_note + squeezed + effort_note;
  }
  if (param == "enable_thinking") {
    out["enable_thinking"] = on;
    if (on && has_budget) out["thinking_budget"] = budget;
    if (!on) out.erase("thinking_budget");
    return std::string("enable_thinking=") + (on ? "true" : "false") + budget_note + squeezed + effort_note;
  }
  if (param == "reasoning_effort") {
    if (!on) return "thinking=disabled(上游该参数无法关闭推理,已忽略)";
    std::string word;
    if (effort == "low" || effort == "medium" || effort == "high") {
      word = effort;
    } else if (effort == "max" || effort == "xhigh" || effort == "ultra") {
      word = "high";
    } else if (budget > 8192) {
      word = "high";
    } else if (budget >= 1 && budget <= 1024) {
      word = "low";
    } else {
      word = "medium";
    }
    out["reasoning_effort"] = word;
    return fmt::format("reasoning_effort={}{}{}", word, squeezed, effort_note);
  }
  return {};
}

Result<Translated> anthropicRequestToOpenAI(std::string_view body, std::string_view model, const config::Channel& ch) {
  auto parsed = json::parse(body, {.allow_invalid_utf8 = true});
  if (!parsed.ok()) return parsed.error().wrap("解析 Anthropic 请求失败: {}");
  if (!parsed->is_object()) return Error("解析 Anthropic 请求失败: 请求体不是 JSON 对象");
  const object& in = parsed->get_object();
  object out;
  if (!model.empty()) {
    out["model"] = model;
  } else if (auto m = text(in, "model"); !m.empty()) {
    out["model"] = m;
  }
  if (const value* mt = field(in, "max_tokens")) out["max_tokens"] = *mt;
  for (auto k : kPassThrough) {
    if (const value* v = field(in, k)) out[k] = *v;
  }
  Translated t;
  t.note = applyReasoning(out, in, ch);
  if (const value* s = field(in, "stream"); s && s->is_bool() && s->get_bool()) {
    out["stream_options"] = object{{"include_usage", true}};
  }
  if (const value* stop = field(in, "stop_sequences"); stop && stop->is_array() && !stop->get_array().empty()) {
    out["stop"] = *stop;
  }
  if (array tools = convertTools(field(in, "tools")); !tools.empty()) {
    out["tools"] = std::move(tools);
    if (auto choice = convertToolChoice(field(in, "tool_choice"))) out["tool_choice"] = std::move(*choice);
  }
  array messages;
  if (auto sys = systemContent(field(in, "system"))) messages.push_back(object{{"role", "system"}, {"content", *sys}});
  if (const value* ms = field(in, "messages"); ms && ms->is_array()) {
    for (const auto& m : ms->get_array()) {
      if (m.is_object()) convertMessage(m.get_object(), messages);
    }
  }
  out["messages"] = messages.empty() ? value() : value(std::move(messages));
  t.body = json::serialize(out, {.sort_keys = true});
  return t;
}

Translated translateOpenAIReasoning(std::string_view body, const config::Channel& ch) {
  const std::string& param = ch.reasoning_param;
  if (param != "enable_thinking" && param != "thinking") return {std::string(body), ""};
  auto parsed = json::parse(body, {.allow_invalid_utf8 = true});
  if (!parsed.ok() || !parsed->is_object()) return {std::string(body), ""};
  object& o = parsed->get_object();
  std::string effort = core::toLowerUnicode(core::trimSpace(text(o, "reasoning_effort")));
  if (effort.empty()) {
    if (const object* r = obj(o, "reasoning")) effort = core::toLowerUnicode(core::trimSpace(text(*r, "effort")));
  }
  std::string think_type;
  if (const object* t = obj(o, "thinking")) think_type = core::toLowerUnicode(text(*t, "type"));
  if (effort.empty() && think_type.empty()) return {std::string(body), ""};
  const bool off = offWord(effort) || think_type == "disabled";
  int64_t budget = 0;
  std::string squeezed;
  if (!off) {
    budget = effortBudget(effort);
    const int64_t m = asInt(field(o, "max_tokens"));
    if (budget >= 1 && m >= 1 && budget >= m) {
      budget = m - 1;
      squeezed = "(预算超 max_tokens 已压缩)";
    }
  }
  if (param == "thinking") {
    object t{{"type", off ? "disabled" : "enabled"}};
    if (!off && budget > 0) t["budget_tokens"] = budget;
    o["thinking"] = std::move(t);
  } else {
    o["enable_thinking"] = !off;
    if (!off && budget >= 1) {
      o["thinking_budget"] = budget;
    } else {
      o.erase("thinking_budget");
    }
  }
  const std::string source =
      !effort.empty() ? fmt::format("reasoning_effort={}", effort) : fmt::format("thinking.type={}", think_type);
  std::string note = fmt::format("{}={}{}{}(由 {} 翻译)", param, off ? "false" : "true",
                                 !off && budget >= 1 ? fmt::format(",budget={}", budget) : "", squeezed, source);
  return {json::serialize(*parsed, {.sort_keys = true}), std::move(note)};
}

int64_t estimatePromptTokens(std::string_view body) {
  auto parsed = json::parse(body, {.allow_invalid_utf8 = true});
  if (!parsed.ok()) return static_cast<int64_t>(body.size()) / 4;
  int64_t narrow = 0, wide = 0;
  std::vector<const value*> stack{&*parsed};
  while (!stack.empty()) {
    const value* v = stack.back();
    stack.pop_back();
    if (v->is_string()) {
      const std::string_view s = v->get_string();
      for (size_t i = 0; i < s.size();) {
        const char32_t r = core::decodeRune(s, i);
        const bool is_wide = (r >= 0x2E80 && r <= 0x9FFF) || (r >= 0xAC00 && r <= 0xD7AF) ||
                             (r >= 0xF900 && r <= 0xFAFF) || (r >= 0xFF00 && r <= 0xFFEF);
        (is_wide ? wide : narrow)++;
      }
    } else if (v->is_array()) {
      for (const auto& e : v->get_array()) stack.push_back(&e);
    } else if (v->is_object()) {
      for (const auto& kv : v->get_object()) stack.push_back(&kv.value());
    }
  }
  return narrow / 4 + wide + 8;
}

}  // namespace corvane::translate
