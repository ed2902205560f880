// Responses requests as chat completions, for channels that offer only the latter (and, through the chat
// translation, for Anthropic channels). The Responses API keeps state and runs built-in tools on the server; a
// chat channel does neither. What needs the kept state is refused by name, since answering without it would be
// wrong; a built-in tool is left out and said so, since the model can do the work without it and clients such as
// Codex offer one on every call.

#include "translate/openai_requests.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "core/hash64.hpp"
#include "translate/json_access.hpp"
#include "translate/request_pieces.hpp"

namespace corvane::translate {
namespace {

using json::array;
using json::object;
using json::value;

// Parts whose kind only the Responses API's own server can honour.
Error refusedPart(std::string_view where, std::string_view type) {
  if (type == "input_file")
    return refused(fmt::format("{} 含文件(input_file): 转换为 chat completions 后无法发送", where));
  return refused(fmt::format("{} 含无法转为 chat completions 的内容类型 \"{}\"", where, type));
}

// OpenAI's limit on a function's name (Anthropic's is longer).
constexpr size_t kMaxFunctionName = 64;

// Output items of built-in tools that ran on the Responses server in an earlier turn (on a channel that has one):
// their result is in the conversation's later messages, and a chat channel has no way to take the call itself.
bool builtInCallItem(std::string_view type) {
  static constexpr std::string_view kTypes[] = {"web_search_call",       "file_search_call", "code_interpreter_call",
                                                "image_generation_call", "tool_search_call", "tool_search_output"};
  return std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes);
}

// The client's tools as the channel's functions and the way back. Top-level functions keep their names; a
// namespace's functions get names joined from both that no other tool has, so the channel's call maps back to
// exactly one of the client's tools.
class ToolPlan {
 public:
  void reserve(std::string_view name) { taken_.emplace(name); }

  // The channel's name for the client's tool; `freeform` for a custom tool.
  std::string add(std::string_view ns, std::string_view name, bool freeform) {
    const std::string base = ns.empty() ? sanitized(name) : joined(ns, name);
    std::string channel = base;
    if (!ns.empty() || freeform || channel != name) {
      for (int n = 2; taken_.contains(channel); ++n) channel = fmt::format("{}_{}", base, n);
      back_[channel] = ClientTool{.name = std::string(name), .ns = std::string(ns), .freeform = freeform};
      forward_[key(ns, name)] = channel;
    }
    taken_.insert(channel);
    return channel;
  }

  // The name a call of the client's tool had on the channel; a tool no longer offered gets the name it would have.
  std::string channelName(std::string_view ns, std::string_view name) const {
    if (auto it = forward_.find(key(ns, name)); it != forward_.end()) return it->second;
    return ns.empty() ? std::string(name) : joined(ns, name);
  }

  void omit(std::string_view what) {
    if (std::find(omitted_.begin(), omitted_.end(), what) == omitted_.end()) omitted_.emplace_back(what);
  }

  std::string omittedNote() const {
    if (omitted_.empty()) return {};
    return fmt::format("未转发内置工具 {}", fmt::join(omitted_, "、"));
  }

  ClientTools take() { return std::move(back_); }

 private:
  static std::string key(std::string_view ns, std::string_view name) { return fmt::format("{}\n{}", ns, name); }

  // Channels take [A-Za-z0-9_-] in a function's name.
  static std::string sanitized(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
      const bool ok =
          (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
      if (!ok) c = '_';
    }
    if (out.size() > kMaxFunctionName) out = shortened(out, name);
    return out;
  }

  static std::string joined(std::string_view ns, std::string_view name) {
    std::string out = sanitized(fmt::format("{}__{}", ns, name));
    return out.size() > kMaxFunctionName - 4 ? shortened(out, fmt::format("{}\n{}", ns, name)) : out;
  }

  // Room for a suffix of a few characters, and a hash that keeps long names apart.
  static std::string shortened(std::string_view name, std::string_view whole) {
    return fmt::format("{}_{:08x}", name.substr(0, kMaxFunctionName - 13), static_cast<uint32_t>(core::hash64(whole)));
  }

  std::set<std::string, std::less<>> taken_;
  ClientTools back_;
  std::map<std::string, std::string, std::less<>> forward_;
  std::vector<std::string> omitted_;
};

// A message item's content as chat content: a text stays a text, one text part becomes a text, anything more stays
// a list of parts.
Result<value> messageContent(const value* content, std::string_view where, bool images) {
  if (!present(content)) return value("");
  if (content->is_string()) return *content;
  if (!content->is_array()) return refused(fmt::format("{} 的 content 既不是文本也不是数组", where));
  array parts;
  for (const value& pv : content->get_array()) {
    const object* p = pv.is_object() ? &pv.get_object() : nullptr;
    const std::string_view type = p ? text(*p, "type") : std::string_view();
    if (type == "input_text" || type == "output_text" || type == "text") {
      parts.push_back(object{{"type", "text"}, {"text", text(*p, "text")}});
    } else if (type == "refusal") {
      parts.push_back(object{{"type", "text"}, {"text", text(*p, "refusal")}});
    } else if (type == "input_image" && images) {
      if (text(*p, "image_url").empty()) {
        return refused(fmt::format("{} 的图片没有 image_url(file_id 引用的文件无法转发)", where));
      }
      object image{{"url", text(*p, "image_url")}};
      if (auto d = text(*p, "detail"); !d.empty()) image["detail"] = d;
      parts.push_back(object{{"type", "image_url"}, {"image_url", std::move(image)}});
    } else {
      return refusedPart(where, type);
    }
  }
  if (parts.size() == 1 && text(parts[0].as_object(), "type") == "text") return parts[0].as_object().at("text");
  return value(std::move(parts));
}

// A tool's output as the tool message's content. Chat channels take only text there: images the tool returned
// (Codex's view_image) go into `images`, for a user message after the tool messages.
Result<value> toolOutput(const value* output, std::string_view where, array& images) {
  if (!present(output)) return value("");
  if (output->is_string()) return *output;
  if (!output->is_array()) return refused(fmt::format("{} 的 output 既不是文本也不是数组", where));
  array parts;
  for (const value& pv : output->get_array()) {
    const object* p = pv.is_object() ? &pv.get_object() : nullptr;
    const std::string_view type = p ? text(*p, "type") : std::string_view();
    if (type == "input_text" || type == "output_text") {
      parts.push_back(object{{"type", "text"}, {"text", text(*p, "text")}});
    } else if (type == "input_image" && !text(*p, "image_url").empty()) {
      object image{{"url", text(*p, "image_url")}};
      if (auto d = text(*p, "detail"); !d.empty()) image["detail"] = d;
      images.push_back(object{{"type", "image_url"}, {"image_url", std::move(image)}});
    } else {
      return refused(fmt::format("{} 的 output 含 \"{}\": chat completions 的工具结果只能是文本和图片", where, type));
    }
  }
  if (parts.empty()) return value("");
  return value(std::move(parts));
}

// The conversation's items as chat messages.
class Conversation {
 public:
  explicit Conversation(ToolPlan& plan) : plan_(plan) {}

  Status add(const object& item, std::string_view where) {
    std::string_view type = text(item, "type");
    if (type.empty() && item.contains("role")) type = "message";
    if (type != "function_call_output" && type != "custom_tool_call_output") flushImages();
    if (type == "message") {
      std::string_view role = text(item, "role");
      if (role == "developer") role = "system";
      if (role != "user" && role != "assistant" && role != "system") {
        return refused(fmt::format("{} 的角色 \"{}\" 无法识别", where, role));
      }
      auto content = messageContent(field(item, "content"), where, role == "user");
      if (!content.ok()) return content.error();
      messages_.push_back(object{{"role", role}, {"content", std::move(*content)}});
    } else if (type == "function_call") {
      call(text(item, "call_id"), plan_.channelName(text(item, "namespace"), text(item, "name")),
           text(item, "arguments"));
    } else if (type == "custom_tool_call") {
      call(text(item, "call_id"), plan_.channelName({}, text(item, "name")),
           json::serialize(object{{kFreeformInput, text(item, "input")}}));
    } else if (type == "function_call_output" || type == "custom_tool_call_output") {
      auto content = toolOutput(field(item, "output"), where, images_);
      if (!content.ok()) return content.error();
      messages_.push_back(object{{"role", "tool"}, {"tool_call_id", text(item, "call_id")}, {"content", *content}});
    } else if (type == "reasoning") {
      // Reasoning of earlier turns is the channel's own business and a chat channel takes none back.
    } else if (builtInCallItem(type)) {
      plan_.omit(type);
    } else if (type == "item_reference") {
      return refused(fmt::format("{} 是 item_reference(引用服务端保存的条目): 请直接发送条目内容", where));
    } else {
      return refused(fmt::format("{} 的类型 \"{}\" 无法转为 chat completions", where, type));
    }
    return Ok();
  }

  array take() {
    flushImages();
    return std::move(messages_);
  }

  void push(value message) { messages_.push_back(std::move(message)); }

 private:
  void call(std::string_view call_id, std::string name, std::string_view arguments) {
    object call{{"id", call_id},
                {"type", "function"},
                {"function", object{{"name", std::move(name)}, {"arguments", arguments}}}};
    // A model's text and the calls that followed it were one chat turn.
    object* last = messages_.empty() ? nullptr : &messages_.back().as_object();
    if (!last || text(*last, "role") != "assistant") {
      messages_.push_back(object{{"role", "assistant"}, {"content", nullptr}});
      last = &messages_.back().as_object();
    }
    value& calls = (*last)["tool_calls"];
    if (!calls.is_array()) calls = array{};
    calls.as_array().push_back(std::move(call));
  }

  // After the tool messages, which must follow their calls unbroken.
  void flushImages() {
    if (images_.empty()) return;
    array content{object{{"type", "text"}, {"text", "Images returned by the tool calls above:"}}};
    for (value& image : images_) content.push_back(std::move(image));
    images_.clear();
    messages_.push_back(object{{"role", "user"}, {"content", std::move(content)}});
  }

  ToolPlan& plan_;
  array messages_;
  array images_;
};

object functionTool(std::string name, const object& t) {
  object fn{{"name", std::move(name)}};
  if (auto d = text(t, "description"); !d.empty()) fn["description"] = d;
  for (std::string_view k : {"parameters", "strict"}) {
    if (const value* v = field(t, k); present(v)) fn[k] = *v;
  }
  return object{{"type", "function"}, {"function", std::move(fn)}};
}

// A freeform tool takes one text; its grammar, when it has one, is the model's only guide to that text.
object freeformTool(std::string name, const object& t) {
  std::string description(text(t, "description"));
  if (const object* format = obj(t, "format"); format && text(*format, "type") == "grammar") {
    description += fmt::format("\n\nThe input is plain text (not JSON) in this {} grammar:\n{}",
                               text(*format, "syntax"), text(*format, "definition"));
  }
  object input{{"type", "string"}, {"description", "The tool's whole input as plain text."}};
  object parameters{{"type", "object"},
                    {"properties", object{{kFreeformInput, std::move(input)}}},
                    {"required", array{kFreeformInput}},
                    {"additionalProperties", false}};
  object fn{{"name", std::move(name)}, {"parameters", std::move(parameters)}};
  if (!description.empty()) fn["description"] = std::move(description);
  return object{{"type", "function"}, {"function", std::move(fn)}};
}

// One of the client's tools, or the functions of a namespace, as the channel's functions.
Status convertTool(const object& t, std::string_view ns, std::string_view where, ToolPlan& plan, array& out) {
  const std::string_view type = text(t, "type");
  if (type == "function") {
    out.push_back(functionTool(plan.add(ns, text(t, "name"), false), t));
  } else if (type == "custom") {
    out.push_back(freeformTool(plan.add(ns, text(t, "name"), true), t));
  } else if (type == "namespace" && ns.empty()) {
    const value* inner = field(t, "tools");
    if (!inner || !inner->is_array()) return refused(fmt::format("{} 的 tools 不是数组", where));
    const array& list = inner->get_array();
    for (size_t j = 0; j < list.size(); ++j) {
      const std::string at = fmt::format("{}.tools[{}]", where, j);
      if (!list[j].is_object()) return refused(fmt::format("{} 不是对象", at));
      if (auto s = convertTool(list[j].get_object(), text(t, "name"), at, plan, out); !s.ok()) return s;
    }
  } else if (type.empty()) {
    return refused(fmt::format("{} 缺少类型(type)", where));
  } else {
    plan.omit(type);  // built into the Responses server (web_search, file_search, …): the channel runs none
  }
  return Ok();
}

Result<array> convertTools(const value* tools, ToolPlan& plan) {
  array out;
  if (!present(tools)) return out;
  if (!tools->is_array()) return refused("tools 不是数组");
  const array& list = tools->get_array();
  // Top-level functions keep their names: the joined names of the rest go around them.
  for (const value& t : list) {
    if (t.is_object() && text(t.get_object(), "type") == "function") plan.reserve(text(t.get_object(), "name"));
  }
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string where = fmt::format("tools[{}]", i);
    if (!list[i].is_object()) return refused(fmt::format("{} 不是对象", where));
    if (auto s = convertTool(list[i].get_object(), {}, where, plan, out); !s.ok()) return s.error();
  }
  return out;
}

Result<std::optional<value>> convertToolChoice(const value* choice, const ToolPlan& plan) {
  if (!present(choice)) return std::optional<value>();
  if (choice->is_string()) return std::optional<value>(*choice);
  const object* c = choice->is_object() ? &choice->get_object() : nullptr;
  const std::string_view type = c ? text(*c, "type") : std::string_view();
  if (type == "allowed_tools" && !text(*c, "mode").empty()) return std::optional<value>(value(text(*c, "mode")));
  if ((type != "function" && type != "custom") || text(*c, "name").empty()) {
    return refused(fmt::format("tool_choice 的类型 \"{}\" 无法转为 chat completions", type));
  }
  const std::string name = plan.channelName(text(*c, "namespace"), text(*c, "name"));
  return std::optional<value>(object{{"type", "function"}, {"function", object{{"name", name}}}});
}

Result<std::optional<value>> convertFormat(const object* text_options) {
  const object* format = text_options ? obj(*text_options, "format") : nullptr;
  const std::string_view type = format ? text(*format, "type") : std::string_view();
  if (type.empty() || type == "text") return std::optional<value>();
  if (type == "json_object") return std::optional<value>(object{{"type", "json_object"}});
  if (type != "json_schema") return refused(fmt::format("text.format 的类型 \"{}\" 无法识别", type));
  object schema;
  for (std::string_view k : {"name", "schema", "strict", "description"}) {
    if (const value* v = field(*format, k); present(v)) schema[k] = *v;
  }
  return std::optional<value>(object{{"type", "json_schema"}, {"json_schema", std::move(schema)}});
}

// What needs the state that lives on the Responses API's own server.
Status refuseServerSide(const object& in) {
  if (const value* prev = field(in, "previous_response_id");
      present(prev) && !(prev->is_string() && prev->get_string().empty())) {
    return refused("previous_response_id(续接服务端保存的对话): 该渠道不保存对话,请发送完整的 input");
  }
  if (present(field(in, "conversation")))
    return refused("conversation(服务端保存的对话): 该渠道不保存对话,请发送完整的 input");
  if (const value* bg = field(in, "background"); bg && bg->is_bool() && bg->get_bool()) {
    return refused("background(后台运行): 该渠道不支持");
  }
  if (present(field(in, "prompt"))) return refused("prompt(服务端保存的提示词模板): 该渠道不支持");
  return Ok();
}

}  // namespace

Result<Translated> responsesRequestToChat(std::string_view body, std::string_view model) {
  auto parsed = json::parse(body, {.allow_invalid_utf8 = true});
  if (!parsed.ok()) return parsed.error().wrap("解析 OpenAI 请求失败: {}");
  if (!parsed->is_object()) return Error("解析 OpenAI 请求失败: 请求体不是 JSON 对象");
  const object& in = parsed->get_object();
  if (auto s = refuseServerSide(in); !s.ok()) return s.error();

  object out;
  if (!model.empty()) {
    out["model"] = model;
  } else if (auto m = text(in, "model"); !m.empty()) {
    out["model"] = m;
  }
  // The tools first: the conversation's earlier calls take the names the tools get.
  ToolPlan plan;
  auto tools = convertTools(field(in, "tools"), plan);
  if (!tools.ok()) return tools.error();
  auto choice = convertToolChoice(field(in, "tool_choice"), plan);
  if (!choice.ok()) return choice.error();

  Conversation conversation(plan);
  if (auto ins = text(in, "instructions"); !ins.empty())
    conversation.push(object{{"role", "system"}, {"content", ins}});
  const value* input = field(in, "input");
  if (input && input->is_string()) {
    conversation.push(object{{"role", "user"}, {"content", *input}});
  } else if (input && input->is_array()) {
    const array& items = input->get_array();
    for (size_t i = 0; i < items.size(); ++i) {
      const std::string where = fmt::format("input[{}]", i);
      if (!items[i].is_object()) return refused(fmt::format("{} 不是对象", where));
      if (auto s = conversation.add(items[i].get_object(), where); !s.ok()) return s.error();
    }
  } else if (present(input)) {
    return refused("input 既不是文本也不是数组");
  } else {
    return refused("请求缺少 input");
  }
  out["messages"] = conversation.take();

  if (!tools->empty()) {
    out["tools"] = std::move(*tools);
    if (*choice) out["tool_choice"] = std::move(**choice);
  }
  auto format = convertFormat(obj(in, "text"));
  if (!format.ok()) return format.error();
  if (*format) out["response_format"] = std::move(**format);

  if (const value* max = field(in, "max_output_tokens"); present(max)) out["max_tokens"] = *max;
  if (const object* r = obj(in, "reasoning"); r && !text(*r, "effort").empty()) {
    out["reasoning_effort"] = text(*r, "effort");
  }
  for (std::string_view k : {"temperature", "top_p", "parallel_tool_calls", "user", "stream"}) {
    if (const value* v = field(in, k); present(v)) out[k] = *v;
  }
  // OpenAI takes chat metadata only for stored completions, and refuses the call otherwise; storing is kept to
  // clients that ask for it in so many words, since the Responses default of storing serves previous_response_id.
  if (const value* store = field(in, "store"); store && store->is_bool() && store->get_bool()) {
    out["store"] = true;
    if (const value* m = field(in, "metadata"); present(m)) out["metadata"] = *m;
  }
  if (const value* s = field(in, "stream"); s && s->is_bool() && s->get_bool()) {
    out["stream_options"] = object{{"include_usage", true}};
  }
  return Translated{.body = json::serialize(out, {.sort_keys = true}),
                    .note = {},
                    .client_tools = plan.take(),
                    .omitted = plan.omittedNote()};
}

}  // namespace corvane::translate
