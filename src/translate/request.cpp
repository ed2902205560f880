#include "translate/request.hpp"

#include <optional>
#include <set>
#include <vector>

#include <boost/url/parse.hpp>

#include "core/strings.hpp"
#include "translate/json_access.hpp"
#include "translate/request_pieces.hpp"

namespace corvane::translate {
namespace {

using json::array;
using json::object;
using json::value;

// Copied as they stand. Not "metadata": its user_id names the client's device and session (Claude Code sends a
// device id there), which the channel has no business knowing, and OpenAI refuses metadata on completions it does
// not store.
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
                                             "user",
                                             "reasoning_effort"};
// Other request fields are Anthropic's service settings, dropped on purpose since the channel has none of them:
// - "context_management": edits Anthropic makes to the context it is sent (clearing old thinking or tool results);
//   the channel gets the conversation as the client wrote it;
// - "cache_control" (caching the prompt as a whole): the channel caches in its own way; marks on blocks travel;
// - "service_tier", "speed", "inference_geo", "workspace_id", "user_profile_id", "diagnostics": Anthropic's
//   capacity, region, account and debugging settings;
// - "thinking"."display": whether Anthropic returns the thinking text; the channel's reasoning comes back as it is;
// - "output_config" keys other than "effort" (the reasoning mapping) and "format" (the response format).
// Server-side features (an MCP connector, a code container) are refused: see refuseInexpressible.
constexpr std::string_view kOpenAIHost = "api.openai.com";
constexpr std::string_view kOpenAIDomain = "openai.com";
// Claude Code's first system block: the client's billing line for Anthropic, no instruction to any model.
constexpr std::string_view kBillingLine = "x-anthropic-billing-header:";

bool isTrue(const value* v) {
  return v && v->is_bool() && v->get_bool();
}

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
    if (t.empty() || t.starts_with(kBillingLine)) continue;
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

// The non-empty "text" of each block of a list.
void blockTexts(const value* blocks, std::vector<std::string>& into) {
  if (!blocks || !blocks->is_array()) return;
  for (const auto& e : blocks->get_array()) {
    if (e.is_object() && !text(e.get_object(), "text").empty()) into.emplace_back(text(e.get_object(), "text"));
  }
}

// A search result block as the text it holds: its title and source, then its text blocks.
std::string searchResultText(const object& b) {
  std::vector<std::string> lines;
  if (auto t = text(b, "title"); !t.empty()) lines.emplace_back(t);
  if (auto s = text(b, "source"); !s.empty()) lines.emplace_back(s);
  blockTexts(field(b, "content"), lines);
  return joinLines(lines);
}

// An image or document as a chat content part: images by data or URL, PDFs as a file part, text documents as text
// (none for a text document without text). What a chat channel cannot reach (a file of Anthropic's Files API, a
// document by URL, a source without data) is refused by name.
Result<std::optional<object>> mediaPart(const object& b, std::string_view where) {
  const std::string_view type = text(b, "type");
  const object* src = obj(b, "source");
  const std::string_view kind = src ? text(*src, "type") : std::string_view();
  if (type == "image") {
    if (kind == "base64" && !text(*src, "data").empty()) {
      std::string media(text(*src, "media_type"));
      if (media.empty()) media = "image/png";
      object part{{"type", "image_url"},
                  {"image_url", object{{"url", fmt::format("data:{};base64,{}", media, text(*src, "data"))}}}};
      copyCacheControl(part, b);
      return std::optional<object>(std::move(part));
    }
    if (kind == "url" && !text(*src, "url").empty()) {
      object part{{"type", "image_url"}, {"image_url", object{{"url", text(*src, "url")}}}};
      copyCacheControl(part, b);
      return std::optional<object>(std::move(part));
    }
    if (kind == "file") {
      return refused(fmt::format("{} 的图片引用了 Files API 的文件: chat completions 渠道读不到", where));
    }
    return refused(fmt::format("{} 的图片来源 \"{}\" 没有可发送的内容: chat completions 渠道无法读取", where, kind));
  }
  // A document.
  if (kind == "base64" && !text(*src, "data").empty()) {
    std::string media(text(*src, "media_type"));
    if (media.empty()) media = "application/pdf";
    std::string name(text(b, "title"));
    if (name.empty()) name = "document.pdf";
    return std::optional<object>(object{
        {"type", "file"},
        {"file",
         object{{"filename", name}, {"file_data", fmt::format("data:{};base64,{}", media, text(*src, "data"))}}}});
  }
  if (kind == "text" || kind == "content") {
    std::vector<std::string> lines;
    if (auto t = text(b, "title"); !t.empty()) lines.emplace_back(t);
    if (auto c = text(b, "context"); !c.empty()) lines.emplace_back(c);
    if (auto d = text(*src, "data"); !d.empty()) lines.emplace_back(d);
    blockTexts(field(*src, "content"), lines);
    if (lines.empty()) return std::optional<object>();
    object part{{"type", "text"}, {"text", joinLines(lines)}};
    copyCacheControl(part, b);
    return std::optional<object>(std::move(part));
  }
  if (kind == "file") {
    return refused(fmt::format("{} 的文档引用了 Files API 的文件: chat completions 渠道读不到", where));
  }
  return refused(fmt::format("{} 的文档来源 \"{}\": chat completions 渠道无法读取", where, kind));
}

// What a tool result says, as the text of a tool message, and its pictures and files, which a tool message cannot
// hold and which go to the user turn that follows.
struct ToolResult {
  std::string text;
  array media;
};

Result<ToolResult> toolResult(const object& b, std::string_view where) {
  ToolResult r;
  const value* content = field(b, "content");
  if (!content) return r;
  if (content->is_string()) {
    r.text = content->get_string();
    return r;
  }
  if (!content->is_array()) return r;
  std::vector<std::string> texts;
  const array& blocks = content->get_array();
  for (size_t k = 0; k < blocks.size(); ++k) {
    if (!blocks[k].is_object()) continue;
    const object& e = blocks[k].get_object();
    const std::string_view type = text(e, "type");
    const std::string at = fmt::format("{}.content[{}]", where, k);
    if (type == "image" || type == "document") {
      auto part = mediaPart(e, at);
      if (!part.ok()) return part.error();
      if (!*part) continue;
      if (text(**part, "type") == "text") {
        texts.emplace_back(text(**part, "text"));
      } else {
        r.media.push_back(std::move(**part));
      }
    } else if (type == "tool_reference") {
      // Claude Code's tool search: the named tool is offered from now on (its definition goes with the tools).
      texts.push_back(fmt::format("Tool loaded: {}", text(e, "tool_name")));
    } else if (type == "search_result") {
      texts.push_back(searchResultText(e));
    } else if (auto t = text(e, "text"); !t.empty()) {
      texts.emplace_back(t);
    } else if (type != "text") {
      return refused(fmt::format("{} 的类型 \"{}\": chat completions 的工具结果无法表达", at, type));
    }
  }
  r.text = joinLines(texts);
  if (!r.media.empty()) {
    if (!r.text.empty()) r.text += '\n';
    r.text += kToolMediaFollows;
  }
  return r;
}

// One Anthropic message as chat messages. Blocks chat completions cannot express are refused by name.
// `carry_reasoning`: the assistant's earlier thinking goes back as its "reasoning_content".
Status convertMessage(const object& m, size_t i, bool carry_reasoning, array& out) {
  // A mid-conversation system message of Claude Code may carry its own "output_config" (per-turn effort); the
  // request's reasoning setting holds for the whole call, so it is not read here.
  const std::string role(text(m, "role"));
  const value* content = field(m, "content");
  if (content && content->is_string()) {
    out.push_back(object{{"role", role}, {"content", content->get_string()}});
    return Ok();
  }
  if (!content || !content->is_array()) {
    out.push_back(object{{"role", role}, {"content", ""}});
    return Ok();
  }
  std::vector<std::string> texts, thoughts;
  array parts, tool_calls, tool_msgs, tool_media;
  bool special = false;  // a part with cache_control, an image or a file: the content stays an array
  const array& blocks = content->get_array();
  for (size_t j = 0; j < blocks.size(); ++j) {
    if (!blocks[j].is_object()) continue;
    const object& b = blocks[j].get_object();
    const std::string_view type = text(b, "type");
    const std::string where = fmt::format("messages[{}].content[{}]", i, j);
    if (type == "text" || type == "search_result") {
      // A text block's citations point into documents of earlier turns, an image's "transformations" and a
      // document's citation switch serve Anthropic's rendering: none of them is content.
      const std::string t = type == "text" ? std::string(text(b, "text")) : searchResultText(b);
      if (t.empty()) continue;
      texts.push_back(t);
      object part{{"type", "text"}, {"text", t}};
      copyCacheControl(part, b);
      special = special || b.contains("cache_control");
      parts.push_back(std::move(part));
    } else if (type == "image" || type == "document") {
      auto part = mediaPart(b, where);
      if (!part.ok()) return part.error();
      if (!*part) continue;
      if (text(**part, "type") == "text") texts.emplace_back(text(**part, "text"));
      special = special || text(**part, "type") != "text" || (*part)->contains("cache_control");
      parts.push_back(std::move(**part));
    } else if (type == "tool_use") {
      // Its "caller" names a code container that called the tool, which a chat channel never has.
      const value* input = field(b, "input");
      tool_calls.push_back(object{
          {"id", text(b, "id")},
          {"type", "function"},
          {"function", object{{"name", text(b, "name")}, {"arguments", json::serialize(input ? *input : value())}}}});
    } else if (type == "tool_result") {
      // "is_error" and "status" have no place in a tool message; the result's text says what went wrong.
      auto r = toolResult(b, where);
      if (!r.ok()) return r.error();
      object msg{{"role", "tool"}, {"tool_call_id", text(b, "tool_use_id")}, {"content", r->text}};
      copyCacheControl(msg, b);
      tool_msgs.push_back(std::move(msg));
      if (!r->media.empty()) {
        tool_media.push_back(object{{"type", "text"}, {"text", toolMediaLabel(text(b, "tool_use_id"))}});
        for (auto& p : r->media) tool_media.push_back(std::move(p));
      }
    } else if (type == "thinking") {
      // Its signature is Anthropic's alone; the text goes back where reasoning channels read it.
      if (auto t = text(b, "thinking"); carry_reasoning && !t.empty()) thoughts.emplace_back(t);
    } else if (type == "redacted_thinking") {
      // Encrypted for Anthropic: no other model can read it.
    } else {
      return refused(fmt::format("{} 的类型 \"{}\": chat completions 渠道无法表达", where, type));
    }
  }
  for (auto& t : tool_msgs) out.push_back(std::move(t));
  if (!tool_media.empty()) {
    for (auto& p : parts) tool_media.push_back(std::move(p));
    parts = std::move(tool_media);
    special = true;
  }
  object msg;
  if (!tool_calls.empty()) {
    msg = object{{"role", "assistant"}, {"content", joinLines(texts)}, {"tool_calls", std::move(tool_calls)}};
  } else if (!parts.empty()) {
    msg = object{{"role", role}, {"content", special ? value(std::move(parts)) : value(joinLines(texts))}};
  } else if (tool_msgs.empty()) {
    msg = object{{"role", role}, {"content", ""}};
  } else {
    return Ok();
  }
  if (!thoughts.empty()) msg["reasoning_content"] = joinLines(thoughts);
  out.push_back(std::move(msg));
  return Ok();
}

// The tool names that Claude Code's tool search has loaded (tool_reference blocks in tool results).
std::set<std::string, std::less<>> referencedTools(const value* messages) {
  std::set<std::string, std::less<>> names;
  if (!messages || !messages->is_array()) return names;
  for (const auto& m : messages->get_array()) {
    const value* content = m.is_object() ? field(m.get_object(), "content") : nullptr;
    if (!content || !content->is_array()) continue;
    for (const auto& b : content->get_array()) {
      const value* inner = b.is_object() ? field(b.get_object(), "content") : nullptr;
      if (!inner || !inner->is_array()) continue;
      for (const auto& e : inner->get_array()) {
        if (e.is_object() && text(e.get_object(), "type") == "tool_reference") {
          names.emplace(text(e.get_object(), "tool_name"));
        }
      }
    }
  }
  return names;
}

Result<array> convertTools(const value* tools, const std::set<std::string, std::less<>>& loaded) {
  array out;
  if (!tools || !tools->is_array()) return out;
  const array& list = tools->get_array();
  for (size_t i = 0; i < list.size(); ++i) {
    if (!list[i].is_object()) continue;
    const object& t = list[i].get_object();
    // Anthropic's own tools (web search, code execution, its bash and text editor, …) run at Anthropic or follow
    // a schema only Anthropic knows; offered as plain functions they would be called and never answered.
    if (auto type = text(t, "type"); !type.empty() && type != "custom") {
      return refused(
          fmt::format("tools[{}] 的类型 \"{}\" 是 Anthropic 的内置工具: chat completions 渠道无法提供", i, type));
    }
    const std::string_view name = text(t, "name");
    if (name.empty()) continue;
    // A deferred tool is offered once tool search has loaded it, as Anthropic does; "input_examples",
    // "eager_input_streaming" and "allowed_callers" tune Anthropic's handling of a call and are dropped.
    if (isTrue(field(t, "defer_loading")) && !loaded.contains(name)) continue;
    object fn{{"name", name}};
    if (auto d = text(t, "description"); !d.empty()) fn["description"] = d;
    const value* schema = field(t, "input_schema");
    fn["parameters"] =
        schema && !schema->is_null() ? *schema : value(object{{"type", "object"}, {"properties", object{}}});
    if (const value* strict = field(t, "strict"); strict && strict->is_bool()) fn["strict"] = *strict;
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

// Anthropic's structured output ("output_config"."format", or the earlier "output_format") as a response format.
std::optional<value> responseFormat(const object& in) {
  const object* format = nullptr;
  if (const object* oc = obj(in, "output_config")) format = obj(*oc, "format");
  if (!format) format = obj(in, "output_format");
  if (!format || text(*format, "type") != "json_schema") return std::nullopt;
  const value* schema = field(*format, "schema");
  if (!schema) return std::nullopt;
  return value(object{{"type", "json_schema"},
                      {"json_schema", object{{"name", "output"}, {"schema", *schema}, {"strict", true}}}});
}

// Server-side features of Anthropic that a chat channel does not have.
Status refuseInexpressible(const object& in) {
  if (const value* mcp = field(in, "mcp_servers"); mcp && mcp->is_array() && !mcp->get_array().empty()) {
    return refused("mcp_servers(由 Anthropic 连接的 MCP 服务器): chat completions 渠道不支持");
  }
  if (const value* c = field(in, "container"); c && !c->is_null()) {
    return refused("container(Anthropic 的代码执行容器): chat completions 渠道不支持");
  }
  return Ok();
}

// "reasoning_effort" for the official OpenAI API host and hosts under its domain, "enable_thinking" elsewhere.
std::string defaultParam(const config::Channel& ch) {
  auto u = boost::urls::parse_uri(ch.base_url);
  if (!u) return "enable_thinking";
  const std::string host = core::toLowerASCII(u->host());
  if (host == kOpenAIHost || host.ends_with(fmt::format(".{}", kOpenAIDomain))) return "reasoning_effort";
  return "enable_thinking";
}

// The channel's reasoning parameter, its default resolved by the base URL.
std::string resolvedParam(const config::Channel& ch) {
  return ch.reasoning_param.empty() ? defaultParam(ch) : ch.reasoning_param;
}

}  // namespace

double asFloat(const value* v) {
  return v && v->is_number() ? v->to_number<double>() : 0;
}

std::string applyReasoning(object& out, const object& in, const config::Channel& ch) {
  const std::string param = resolvedParam(ch);
  if (param == "off") return {};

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
  if (auto s = refuseInexpressible(in); !s.ok()) return s.error();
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
  if (!out.contains("response_format")) {
    if (auto format = responseFormat(in)) out["response_format"] = std::move(*format);
  }
  auto tools = convertTools(field(in, "tools"), referencedTools(field(in, "messages")));
  if (!tools.ok()) return tools.error();
  if (!tools->empty()) {
    out["tools"] = std::move(*tools);
    if (auto choice = convertToolChoice(field(in, "tool_choice"))) out["tool_choice"] = std::move(*choice);
    if (const object* tc = obj(in, "tool_choice"); tc && isTrue(field(*tc, "disable_parallel_tool_use"))) {
      out["parallel_tool_calls"] = false;
    }
  }
  array messages;
  if (auto sys = systemContent(field(in, "system"))) messages.push_back(object{{"role", "system"}, {"content", *sys}});
  if (const value* ms = field(in, "messages"); ms && ms->is_array()) {
    // Reasoning channels read an assistant's earlier thinking back from "reasoning_content" (some require it
    // within a tool-calling turn); OpenAI's own API refuses the field.
    const bool carry_reasoning = resolvedParam(ch) != "reasoning_effort";
    const array& list = ms->get_array();
    for (size_t i = 0; i < list.size(); ++i) {
      if (!list[i].is_object()) continue;
      if (auto s = convertMessage(list[i].get_object(), i, carry_reasoning, messages); !s.ok()) return s.error();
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
