// Responses requests as chat completions, for channels that offer only the latter (and, through the chat
// translation, for Anthropic channels). The Responses API keeps state and runs tools on the server; a chat channel
// does neither, so whatever depends on that is refused by name instead of being dropped.

#include "translate/openai_requests.hpp"

#include <optional>

#include "translate/json_access.hpp"

namespace corvane::translate {
namespace {

using json::array;
using json::object;
using json::value;

Error refused(std::string message) {
  return {ErrorKind::InvalidInput, std::move(message)};
}

bool present(const value* v) {
  return v && !v->is_null();
}

// Parts whose kind only the Responses API's own server can honour.
Error refusedPart(std::string_view where, std::string_view type) {
  if (type == "input_file")
    return refused(fmt::format("{} 含文件(input_file): 转换为 chat completions 后无法发送", where));
  return refused(fmt::format("{} 含无法转为 chat completions 的内容类型 \"{}\"", where, type));
}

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

Result<value> toolOutput(const value* output, std::string_view where) {
  if (!present(output)) return value("");
  if (output->is_string()) return *output;
  if (!output->is_array()) return refused(fmt::format("{} 的 output 既不是文本也不是数组", where));
  array parts;
  for (const value& pv : output->get_array()) {
    const object* p = pv.is_object() ? &pv.get_object() : nullptr;
    const std::string_view type = p ? text(*p, "type") : std::string_view();
    if (type != "input_text" && type != "output_text") {
      return refused(fmt::format("{} 的 output 含 \"{}\": chat completions 的工具结果只能是文本", where, type));
    }
    parts.push_back(object{{"type", "text"}, {"text", text(*p, "text")}});
  }
  return value(std::move(parts));
}

Status convertItem(const object& item, std::string_view where, array& messages) {
  std::string_view type = text(item, "type");
  if (type.empty() && item.contains("role")) type = "message";
  if (type == "message") {
    std::string_view role = text(item, "role");
    if (role == "developer") role = "system";
    if (role != "user" && role != "assistant" && role != "system") {
      return refused(fmt::format("{} 的角色 \"{}\" 无法识别", where, role));
    }
    auto content = messageContent(field(item, "content"), where, role == "user");
    if (!content.ok()) return content.error();
    messages.push_back(object{{"role", role}, {"content", std::move(*content)}});
  } else if (type == "function_call") {
    object call{{"id", text(item, "call_id")},
                {"type", "function"},
                {"function", object{{"name", text(item, "name")}, {"arguments", text(item, "arguments")}}}};
    // A model's text and the calls that followed it were one chat turn.
    object* last = messages.empty() ? nullptr : &messages.back().as_object();
    if (!last || text(*last, "role") != "assistant") {
      messages.push_back(object{{"role", "assistant"}, {"content", nullptr}});
      last = &messages.back().as_object();
    }
    value& calls = (*last)["tool_calls"];
    if (!calls.is_array()) calls = array{};
    calls.as_array().push_back(std::move(call));
  } else if (type == "function_call_output") {
    auto content = toolOutput(field(item, "output"), where);
    if (!content.ok()) return content.error();
    messages.push_back(object{{"role", "tool"}, {"tool_call_id", text(item, "call_id")}, {"content", *content}});
  } else if (type == "reasoning") {
    // Reasoning of earlier turns is the channel's own business and a chat channel takes none back.
  } else if (type == "item_reference") {
    return refused(fmt::format("{} 是 item_reference(引用服务端保存的条目): 请直接发送条目内容", where));
  } else {
    return refused(fmt::format("{} 的类型 \"{}\" 无法转为 chat completions", where, type));
  }
  return Ok();
}

Result<array> convertTools(const value* tools) {
  array out;
  if (!present(tools)) return out;
  if (!tools->is_array()) return refused("tools 不是数组");
  const array& list = tools->get_array();
  for (size_t i = 0; i < list.size(); ++i) {
    const object* t = list[i].is_object() ? &list[i].get_object() : nullptr;
    const std::string_view type = t ? text(*t, "type") : std::string_view();
    if (type != "function") {
      return refused(
          fmt::format("tools[{}] 的类型 \"{}\": 只支持 function 工具(内置工具需要原生 Responses 接口)", i, type));
    }
    object fn{{"name", text(*t, "name")}};
    if (auto d = text(*t, "description"); !d.empty()) fn["description"] = d;
    for (std::string_view k : {"parameters", "strict"}) {
      if (const value* v = field(*t, k); present(v)) fn[k] = *v;
    }
    out.push_back(object{{"type", "function"}, {"function", std::move(fn)}});
  }
  return out;
}

Result<std::optional<value>> convertToolChoice(const value* choice) {
  if (!present(choice)) return std::optional<value>();
  if (choice->is_string()) return std::optional<value>(*choice);
  const std::string_view type = choice->is_object() ? text(choice->get_object(), "type") : std::string_view();
  if (type != "function" || text(choice->get_object(), "name").empty()) {
    return refused(fmt::format("tool_choice 的类型 \"{}\" 无法转为 chat completions", type));
  }
  return std::optional<value>(
      object{{"type", "function"}, {"function", object{{"name", text(choice->get_object(), "name")}}}});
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

// What needs the state or the tools that live on the Responses API's own server.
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
  array messages;
  if (auto ins = text(in, "instructions"); !ins.empty())
    messages.push_back(object{{"role", "system"}, {"content", ins}});
  const value* input = field(in, "input");
  if (input && input->is_string()) {
    messages.push_back(object{{"role", "user"}, {"content", *input}});
  } else if (input && input->is_array()) {
    const array& items = input->get_array();
    for (size_t i = 0; i < items.size(); ++i) {
      const std::string where = fmt::format("input[{}]", i);
      if (!items[i].is_object()) return refused(fmt::format("{} 不是对象", where));
      if (auto s = convertItem(items[i].get_object(), where, messages); !s.ok()) return s.error();
    }
  } else if (present(input)) {
    return refused("input 既不是文本也不是数组");
  } else {
    return refused("请求缺少 input");
  }
  out["messages"] = std::move(messages);

  auto tools = convertTools(field(in, "tools"));
  if (!tools.ok()) return tools.error();
  auto choice = convertToolChoice(field(in, "tool_choice"));
  if (!choice.ok()) return choice.error();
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
  return Translated{.body = json::serialize(out, {.sort_keys = true}), .note = {}};
}

}  // namespace corvane::translate
