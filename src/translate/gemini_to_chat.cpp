// Gemini generateContent requests as chat completions, for OpenAI-style channels and, through chatRequestToAnthropic,
// for Anthropic channels. Gemini's conversation (turns of parts, function calls matched to their responses by name,
// thinking by budget) is rewritten into the chat form; what the channel cannot do (Gemini's own server-side tools,
// its cached contents, media the channel cannot take, several candidates) is refused by name.

#include "translate/gemini_requests.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/strings.hpp"
#include "translate/json_access.hpp"
#include "translate/openai_requests.hpp"
#include "translate/request_pieces.hpp"

namespace corvane::translate {
namespace {

using json::array;
using json::object;
using json::value;

// Gemini's REST API reads every field in lowerCamelCase or in its proto's snake_case, and clients write either: the
// SDK the first, Google's own curl examples the second.
std::string snakeCase(std::string_view camel) {
  std::string out;
  for (char c : camel) {
    if (c >= 'A' && c <= 'Z') {
      out += '_';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}
const value* gfield(const object& o, std::string_view camel) {
  if (const value* v = field(o, camel)) return v;
  return field(o, snakeCase(camel));
}
std::string_view gtext(const object& o, std::string_view camel) {
  const value* v = gfield(o, camel);
  return v && v->is_string() ? std::string_view(v->get_string()) : std::string_view();
}
const object* gobj(const object& o, std::string_view camel) {
  const value* v = gfield(o, camel);
  return v && v->is_object() ? &v->get_object() : nullptr;
}
const array* garr(const object& o, std::string_view camel) {
  const value* v = gfield(o, camel);
  return v && v->is_array() ? &v->get_array() : nullptr;
}
// A key of a Gemini object as the SDK spells it, whichever spelling the client used.
bool isKey(std::string_view key, std::string_view camel) {
  return key == camel || key == snakeCase(camel);
}

std::string upper(std::string_view s) {
  std::string out(core::trimSpace(s));
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Which channel the chat form is for.
struct Target {
  std::string_view channel;  // in refusals: "chat completions 渠道" or "Anthropic 渠道"
  bool anthropic = false;    // takes only images, and the thinking budget as it is
};
constexpr Target kChat{"chat completions 渠道", false};
constexpr Target kAnthropic{"Anthropic 渠道", true};

// Gemini's schemas (its OpenAPI subset, and what clients put in the JSON Schema fields too: Gemini CLI does) spell
// types in capitals ("OBJECT", "STRING") and mark optional values with "nullable"; JSON Schema wants "object",
// "string" and a "null" type. "propertyOrdering" is Gemini's alone.
value schemaType(const value& t) {
  if (t.is_string()) return value(core::toLowerASCII(t.get_string()));
  if (!t.is_array()) return t;
  array out;
  for (const value& e : t.get_array()) out.push_back(e.is_string() ? value(core::toLowerASCII(e.get_string())) : e);
  return out;
}

value jsonSchema(const value& s) {
  if (!s.is_object()) return s;
  object out;
  bool nullable = false;
  for (const auto& kv : s.get_object()) {
    const std::string_view k = kv.key();
    const value& v = kv.value();
    if (k == "type") {
      if (v.is_string() && upper(v.get_string()) == "TYPE_UNSPECIFIED") continue;
      out[k] = schemaType(v);
    } else if (k == "nullable") {
      nullable = v.is_bool() && v.get_bool();
    } else if (isKey(k, "propertyOrdering")) {
      // Gemini's order of the answer's keys; no other protocol has it.
    } else if ((k == "properties" || k == "$defs" || k == "definitions") && v.is_object()) {
      object props;
      for (const auto& p : v.get_object()) props[p.key()] = jsonSchema(p.value());
      out[k] = std::move(props);
    } else if ((isKey(k, "anyOf") || k == "oneOf" || k == "allOf" || isKey(k, "prefixItems")) && v.is_array()) {
      array list;
      for (const value& e : v.get_array()) list.push_back(jsonSchema(e));
      out[k == "any_of" ? "anyOf" : k == "prefix_items" ? "prefixItems" : k] = std::move(list);
    } else if (k == "items" || isKey(k, "additionalProperties") || k == "not") {
      out[k == "additional_properties" ? "additionalProperties" : k] = jsonSchema(v);
    } else {
      out[k] = v;
    }
  }
  if (nullable) {
    if (const value* t = field(out, "type"); t && t->is_string()) {
      out["type"] = array{*t, "null"};
    } else if (t && t->is_array()) {
      out["type"].as_array().push_back("null");
    }
  }
  return out;
}

// The chat form's content parts for a Gemini part with media: an image by data or address, and for a chat channel
// a PDF as a file part and WAV or MP3 as an audio input.
Result<object> inlinePart(const object& blob, const std::string& where, const Target& target) {
  const std::string mime = core::toLowerASCII(core::trimSpace(gtext(blob, "mimeType")));
  const std::string_view data = gtext(blob, "data");
  if (data.empty()) return refused(fmt::format("{} 的 inlineData 没有数据", where));
  const std::string url = fmt::format("data:{};base64,{}", mime, data);
  if (mime.starts_with("image/")) return object{{"type", "image_url"}, {"image_url", object{{"url", url}}}};
  if (!target.anthropic) {
    if (mime == "application/pdf") {
      std::string name(gtext(blob, "displayName"));
      if (name.empty()) name = "document.pdf";
      return object{{"type", "file"}, {"file", object{{"filename", name}, {"file_data", url}}}};
    }
    // The two audio formats chat completions takes.
    std::string_view format;
    if (mime == "audio/wav" || mime == "audio/x-wav" || mime == "audio/wave") format = "wav";
    if (mime == "audio/mp3" || mime == "audio/mpeg") format = "mp3";
    if (!format.empty()) {
      return object{{"type", "input_audio"}, {"input_audio", object{{"data", data}, {"format", format}}}};
    }
  }
  return refused(fmt::format("{} 的 inlineData({}): {}无法接收这种内容", where, mime, target.channel));
}

// Files by address: an image anywhere on the web is fetched by the channel; a file of Gemini's Files API or of
// Cloud Storage needs Google's credentials, which the channel does not have.
Result<object> filePart(const object& file, const std::string& where, const Target& target) {
  const std::string_view uri = gtext(file, "fileUri");
  const std::string lower = core::toLowerASCII(uri);
  const bool web = lower.starts_with("https://") || lower.starts_with("http://");
  if (!web || lower.find("generativelanguage.googleapis.com") != std::string::npos) {
    return refused(fmt::format("{} 的 fileData 引用了 Gemini 的文件({}): {}读不到", where, uri, target.channel));
  }
  const std::string mime = core::toLowerASCII(core::trimSpace(gtext(file, "mimeType")));
  if (!mime.empty() && !mime.starts_with("image/")) {
    return refused(fmt::format("{} 的 fileData({}): {}只能按地址接收图片", where, mime, target.channel));
  }
  return object{{"type", "image_url"}, {"image_url", object{{"url", uri}}}};
}

// A function response as the text of a tool message: the output itself when the response is only an "output"
// text (what Gemini's clients send and what chatRequestToGemini makes of a tool message), else the JSON.
std::string responseText(const value* response) {
  if (!response || response->is_null()) return {};
  if (response->is_object()) {
    const object& r = response->get_object();
    if (r.size() == 1 && r.contains("output") && r.at("output").is_string())
      return std::string(r.at("output").get_string());
  }
  return json::serialize(*response);
}

// The conversation's function calls, so that a response without an id finds its call: the earliest unanswered call
// of its name, as Gemini pairs them.
class Calls {
 public:
  void add(std::string id, std::string name) { calls_.push_back({std::move(id), std::move(name), false}); }

  // The id of the call this response answers; empty when there is none.
  std::string answer(std::string_view id, std::string_view name) {
    auto it = calls_.end();
    if (!id.empty()) {
      it = std::find_if(calls_.begin(), calls_.end(), [&](const Call& c) { return !c.answered && c.id == id; });
    }
    if (it == calls_.end()) {
      it = std::find_if(calls_.begin(), calls_.end(), [&](const Call& c) { return !c.answered && c.name == name; });
    }
    if (it == calls_.end()) return {};
    it->answered = true;
    return it->id;
  }

 private:
  struct Call {
    std::string id;
    std::string name;
    bool answered;
  };
  std::vector<Call> calls_;
};

struct ChatForm {
  object body;
  std::string note;  // the reasoning note
};

// Part fields that carry no content of their own: Gemini's signature of its thinking, and hints on media.
bool ignorablePartKey(std::string_view k) {
  return isKey(k, "thoughtSignature") || isKey(k, "videoMetadata") || isKey(k, "partMetadata") ||
         isKey(k, "mediaResolution") || isKey(k, "mediaProcessing") || k == "thought";
}

class Conversation {
 public:
  explicit Conversation(const Target& target) : target_(target) {}

  Status add(const object& content, size_t i) {
    const std::string where = fmt::format("contents[{}]", i);
    std::string role = core::toLowerASCII(core::trimSpace(gtext(content, "role")));
    // Gemini's earlier API sent function responses in turns of their own role.
    if (role.empty() || role == "function") role = "user";
    if (role != "user" && role != "model") return refused(fmt::format("{} 的角色 \"{}\" 无法识别", where, role));
    const array* parts = garr(content, "parts");
    std::vector<std::string> texts;
    array media, tool_calls, tool_media;
    for (size_t j = 0; parts && j < parts->size(); ++j) {
      if (!(*parts)[j].is_object()) return refused(fmt::format("{}.parts[{}] 不是对象", where, j));
      const object& p = (*parts)[j].get_object();
      const std::string at = fmt::format("{}.parts[{}]", where, j);
      // Thinking of earlier turns: chat has no place for it, and its signature is Gemini's alone.
      if (const value* t = field(p, "thought"); t && t->is_bool() && t->get_bool()) continue;
      if (const value* t = field(p, "text"); t && t->is_string()) {
        if (!t->get_string().empty()) {
          texts.emplace_back(t->get_string());
          media.push_back(object{{"type", "text"}, {"text", t->get_string()}});
        }
      } else if (const object* blob = gobj(p, "inlineData"); blob && role == "user") {
        auto part = inlinePart(*blob, at, target_);
        if (!part.ok()) return part.error();
        media.push_back(std::move(*part));
      } else if (const object* file = gobj(p, "fileData"); file && role == "user") {
        auto part = filePart(*file, at, target_);
        if (!part.ok()) return part.error();
        media.push_back(std::move(*part));
      } else if (const object* call = gobj(p, "functionCall"); call && role == "model") {
        tool_calls.push_back(toolCall(*call, i, j));
      } else if (const object* response = gobj(p, "functionResponse"); response && role == "user") {
        if (auto s = toolResult(*response, at, tool_media); !s.ok()) return s;
      } else if (auto key = contentKey(p); !key.empty()) {
        return refused(fmt::format("{} 的 {}: {}无法表达", at, key, target_.channel));
      }
    }
    // A user turn of texts only is one text, as chat clients send it; with pictures or files it stays parts.
    const bool as_parts = !tool_media.empty() || std::any_of(media.begin(), media.end(), [](const value& m) {
      return text(m.as_object(), "type") != "text";
    });
    if (!tool_media.empty()) {
      for (value& m : media) tool_media.push_back(std::move(m));
      media = std::move(tool_media);
    }
    const std::string joined = fmt::format("{}", fmt::join(texts, "\n"));
    if (role == "model") {
      if (tool_calls.empty() && joined.empty()) return Ok();
      object msg{{"role", "assistant"}, {"content", joined.empty() ? value() : value(joined)}};
      if (!tool_calls.empty()) msg["tool_calls"] = std::move(tool_calls);
      messages_.push_back(std::move(msg));
    } else if (!media.empty()) {
      messages_.push_back(object{{"role", "user"}, {"content", as_parts ? value(std::move(media)) : value(joined)}});
    }
    return Ok();
  }

  void push(object message) { messages_.push_back(std::move(message)); }
  array take() { return std::move(messages_); }

 private:
  // The first field of a part that holds content this translation does not carry; empty for an empty part.
  static std::string_view contentKey(const object& p) {
    for (const auto& kv : p) {
      if (!ignorablePartKey(kv.key())) return kv.key();
    }
    return {};
  }

  object toolCall(const object& call, size_t i, size_t j) {
    const std::string name(gtext(call, "name"));
    std::string id(gtext(call, "id"));
    // Gemini 2 gives its calls no id. One made from the call's place stays the same on every later turn, so the
    // channel sees the same conversation (and can reuse its cache of it).
    if (id.empty()) id = fmt::format("call_{}_{}", i, j);
    calls_.add(id, name);
    const value* args = gfield(call, "args");
    const std::string arguments = args && args->is_object() ? json::serialize(*args) : "{}";
    return object{{"id", id}, {"type", "function"}, {"function", object{{"name", name}, {"arguments", arguments}}}};
  }

  Status toolResult(const object& response, const std::string& at, array& tool_media) {
    const std::string_view name = gtext(response, "name");
    const std::string id = calls_.answer(gtext(response, "id"), name);
    if (id.empty()) {
      return refused(fmt::format("{} 的 functionResponse(\"{}\") 找不到对应的 functionCall", at, name));
    }
    std::string content = responseText(gfield(response, "response"));
    // Gemini 3 lets a function return pictures beside its response.
    array media;
    const array* parts = garr(response, "parts");
    for (size_t k = 0; parts && k < parts->size(); ++k) {
      const object* p = (*parts)[k].is_object() ? &(*parts)[k].get_object() : nullptr;
      const std::string where = fmt::format("{}.functionResponse.parts[{}]", at, k);
      const object* blob = p ? gobj(*p, "inlineData") : nullptr;
      const object* file = p ? gobj(*p, "fileData") : nullptr;
      if (!blob && !file) continue;
      auto part = blob ? inlinePart(*blob, where, target_) : filePart(*file, where, target_);
      if (!part.ok()) return part.error();
      media.push_back(std::move(*part));
    }
    if (!media.empty()) {
      if (!content.empty()) content += '\n';
      content += kToolMediaFollows;
      tool_media.push_back(object{{"type", "text"}, {"text", toolMediaLabel(id)}});
      for (value& m : media) tool_media.push_back(std::move(m));
    }
    messages_.push_back(object{{"role", "tool"}, {"tool_call_id", id}, {"content", std::move(content)}});
    return Ok();
  }

  const Target& target_;
  Calls calls_;
  array messages_;
};

// The system instruction: a content of text parts (or, from lenient clients, a text).
std::string systemText(const value* sys) {
  if (!sys) return {};
  if (sys->is_string()) return std::string(sys->get_string());
  const array* parts = sys->is_object() ? garr(sys->get_object(), "parts") : nullptr;
  std::vector<std::string> texts;
  for (size_t j = 0; parts && j < parts->size(); ++j) {
    if (!(*parts)[j].is_object()) continue;
    if (auto t = text((*parts)[j].get_object(), "text"); !t.empty()) texts.emplace_back(t);
  }
  return fmt::format("{}", fmt::join(texts, "\n"));
}

// Function declarations as chat tools; every other kind of tool runs on Gemini's own server.
Status convertTools(const object& in, const Target& target, array& out) {
  const array* tools = garr(in, "tools");
  for (size_t i = 0; tools && i < tools->size(); ++i) {
    if (!(*tools)[i].is_object()) return refused(fmt::format("tools[{}] 不是对象", i));
    for (const auto& kv : (*tools)[i].get_object()) {
      if (!isKey(kv.key(), "functionDeclarations")) {
        return refused(fmt::format("tools[{}].{} 是 Gemini 的内置工具: {}无法提供", i, kv.key(), target.channel));
      }
      if (!kv.value().is_array()) continue;
      for (const value& d : kv.value().get_array()) {
        if (!d.is_object() || gtext(d.get_object(), "name").empty()) continue;
        const object& decl = d.get_object();
        object fn{{"name", gtext(decl, "name")}};
        if (auto desc = gtext(decl, "description"); !desc.empty()) fn["description"] = desc;
        const value* schema = gfield(decl, "parametersJsonSchema");
        if (!schema || schema->is_null()) schema = gfield(decl, "parameters");
        fn["parameters"] = schema && !schema->is_null() ? jsonSchema(*schema)
                                                        : value(object{{"type", "object"}, {"properties", object{}}});
        // "behavior" (blocking or not) and the response's schema tune Gemini's own handling of a call.
        out.push_back(object{{"type", "function"}, {"function", std::move(fn)}});
      }
    }
  }
  return Ok();
}

// toolConfig.functionCallingConfig as tool_choice. Several allowed functions are said by offering only those.
Result<std::optional<value>> toolChoice(const object& in, array& tools) {
  const object* tc = gobj(in, "toolConfig");
  const object* fcc = tc ? gobj(*tc, "functionCallingConfig") : nullptr;
  if (!fcc || tools.empty()) return std::optional<value>();
  const std::string mode = upper(gtext(*fcc, "mode"));
  if (mode == "NONE") return std::optional<value>(value("none"));
  if (!mode.empty() && mode != "MODE_UNSPECIFIED" && mode != "AUTO" && mode != "ANY" && mode != "VALIDATED") {
    return refused(fmt::format("toolConfig.functionCallingConfig.mode 的取值 \"{}\" 无法识别", mode));
  }
  std::vector<std::string> names;
  if (const array* allowed = garr(*fcc, "allowedFunctionNames")) {
    for (const value& n : *allowed) {
      if (n.is_string() && !n.get_string().empty()) names.emplace_back(n.get_string());
    }
  }
  auto declared = [&](std::string_view name) {
    return std::any_of(tools.begin(), tools.end(),
                       [&](const value& t) { return t.at("function").at("name").as_string() == name; });
  };
  for (const std::string& n : names) {
    if (!declared(n)) {
      return refused(
          fmt::format("toolConfig.functionCallingConfig.allowedFunctionNames 中的 \"{}\" 不是声明过的函数", n));
    }
  }
  if (mode == "ANY" && names.size() == 1) {
    return std::optional<value>(object{{"type", "function"}, {"function", object{{"name", names[0]}}}});
  }
  if (!names.empty()) {
    array offered;
    for (value& t : tools) {
      if (std::find(names.begin(), names.end(), t.at("function").at("name").as_string()) != names.end()) {
        offered.push_back(std::move(t));
      }
    }
    tools = std::move(offered);
  }
  if (mode == "ANY") return std::optional<value>(value("required"));
  if (mode.empty() || mode == "MODE_UNSPECIFIED") return std::optional<value>();
  return std::optional<value>(value("auto"));
}

// The effort word for a thinking budget: the smallest whose budget holds it, so that each word's own budget comes
// back as that word.
std::string_view effortFor(int64_t budget) {
  if (budget == 0) return "none";
  if (budget < 0) return "medium";  // dynamic: the model decides
  if (budget <= effortBudget("low")) return "low";
  if (budget <= effortBudget("medium")) return "medium";
  return "high";
}

// thinkingConfig as reasoning_effort; for an Anthropic channel a budget goes as "thinking", which keeps it exact.
// Returns the note.
std::string applyThinking(object& out, const object& generation, const Target& target) {
  const object* tc = gobj(generation, "thinkingConfig");
  if (!tc) return {};
  if (const std::string level = upper(gtext(*tc, "thinkingLevel"));
      level == "MINIMAL" || level == "LOW" || level == "MEDIUM" || level == "HIGH") {
    out["reasoning_effort"] = core::toLowerASCII(level);
    return fmt::format("reasoning_effort={}(来自 thinkingLevel={})", core::toLowerASCII(level), level);
  }
  const value* b = gfield(*tc, "thinkingBudget");
  if (!b || !b->is_number()) return {};
  const int64_t budget = asInt(b);
  if (target.anthropic && budget >= 0) {
    out["thinking"] =
        budget == 0 ? object{{"type", "disabled"}} : object{{"type", "enabled"}, {"budget_tokens", budget}};
    return {};
  }
  out["reasoning_effort"] = effortFor(budget);
  return fmt::format("reasoning_effort={}(来自 thinkingBudget={})", effortFor(budget), budget);
}

// The sampling and output settings. The answer of a bridge holds one candidate and no token probabilities, so
// asking for more of either is refused rather than silently answered without.
Status convertGeneration(const object& g, const Target& target, object& out) {
  if (const value* n = gfield(g, "candidateCount"); n && asInt(n) > 1) {
    return refused("generationConfig.candidateCount 大于 1: 转换协议后的回答只能有一个候选");
  }
  if (const value* lp = gfield(g, "responseLogprobs"); lp && lp->is_bool() && lp->get_bool()) {
    return refused("generationConfig.responseLogprobs(token 概率): 转换协议后的回答不带 token 概率");
  }
  if (const array* mods = garr(g, "responseModalities")) {
    for (const value& m : *mods) {
      if (m.is_string() && upper(m.get_string()) != "TEXT") {
        return refused(fmt::format("generationConfig.responseModalities 含 {}: {}只能输出文本", upper(m.get_string()),
                                   target.channel));
      }
    }
  }
  if (gobj(g, "speechConfig"))
    return refused(fmt::format("generationConfig.speechConfig(语音输出): {}不支持", target.channel));

  const std::pair<std::string_view, std::string_view> kSame[] = {{"temperature", "temperature"},
                                                                 {"topP", "top_p"},
                                                                 {"seed", "seed"},
                                                                 {"presencePenalty", "presence_penalty"},
                                                                 {"frequencyPenalty", "frequency_penalty"}};
  for (const auto& [from, to] : kSame) {
    if (const value* v = gfield(g, from); v && v->is_number()) out[to] = *v;
  }
  // Anthropic samples by top_k too. Chat completions has no such field: OpenAI refuses the call when it comes, and
  // Gemini CLI sends one on every call, so for a chat channel it stays behind (a sampling filter, which topP and
  // temperature still bound).
  if (const value* k = gfield(g, "topK"); k && k->is_number() && target.anthropic) out["top_k"] = *k;
  if (const value* max = gfield(g, "maxOutputTokens"); max && !max->is_null()) {
    if (!max->is_number() || asInt(max) < 1) return refused("generationConfig.maxOutputTokens 必须是正整数");
    out["max_tokens"] = asInt(max);
  }
  array stops;
  if (const array* list = garr(g, "stopSequences")) {
    for (const value& s : *list) {
      if (s.is_string() && !s.get_string().empty()) stops.push_back(s);
    }
  }
  if (!stops.empty()) out["stop"] = std::move(stops);

  const std::string mime = core::toLowerASCII(core::trimSpace(gtext(g, "responseMimeType")));
  if (mime.empty() || mime == "text/plain") return Ok();
  if (mime != "application/json") {
    return refused(fmt::format("generationConfig.responseMimeType \"{}\": {}无法表达", mime, target.channel));
  }
  if (target.anthropic) {
    return refused("generationConfig.responseMimeType \"application/json\": Anthropic 渠道不支持约束 JSON 输出");
  }
  const value* schema = gfield(g, "responseJsonSchema");
  if (!schema || schema->is_null()) schema = gfield(g, "responseSchema");
  if (!schema || schema->is_null()) {
    out["response_format"] = object{{"type", "json_object"}};
  } else {
    out["response_format"] =
        object{{"type", "json_schema"}, {"json_schema", object{{"name", "response"}, {"schema", jsonSchema(*schema)}}}};
  }
  return Ok();
}

Result<ChatForm> toChat(std::string_view body, std::string_view model, bool stream, const Target& target) {
  auto parsed = json::parse(body, {.allow_invalid_utf8 = true});
  if (!parsed.ok()) return parsed.error().wrap("解析 Gemini 请求失败: {}");
  if (!parsed->is_object()) return Error("解析 Gemini 请求失败: 请求体不是 JSON 对象");
  const object& in = parsed->get_object();
  // Contents cached on Gemini's server: the channel has no copy of them, and answering without would be wrong.
  // Dropped on purpose: safetySettings (the channel moderates in its own way; a block comes back as
  // content_filter), labels, serviceTier and store (Google's billing and logging).
  if (!gtext(in, "cachedContent").empty()) {
    return refused("cachedContent(Gemini 服务端缓存的内容): 该渠道没有这份缓存,请发送完整的 contents");
  }
  const array* contents = garr(in, "contents");
  if (!contents || contents->empty()) return refused("请求缺少 contents 数组");

  ChatForm form;
  object& out = form.body;
  if (!model.empty()) out["model"] = model;
  if (stream) {
    out["stream"] = true;
    out["stream_options"] = object{{"include_usage", true}};
  }
  Conversation conversation(target);
  if (const std::string sys = systemText(gfield(in, "systemInstruction")); !sys.empty()) {
    conversation.push(object{{"role", "system"}, {"content", sys}});
  }
  for (size_t i = 0; i < contents->size(); ++i) {
    if (!(*contents)[i].is_object()) return refused(fmt::format("contents[{}] 不是对象", i));
    if (auto s = conversation.add((*contents)[i].get_object(), i); !s.ok()) return s.error();
  }
  out["messages"] = conversation.take();

  array tools;
  if (auto s = convertTools(in, target, tools); !s.ok()) return s.error();
  auto choice = toolChoice(in, tools);
  if (!choice.ok()) return choice.error();
  if (!tools.empty()) {
    out["tools"] = std::move(tools);
    if (*choice) out["tool_choice"] = std::move(**choice);
  }
  if (const object* g = gobj(in, "generationConfig")) {
    if (auto s = convertGeneration(*g, target, out); !s.ok()) return s.error();
    form.note = applyThinking(out, *g, target);
  }
  return form;
}

}  // namespace

Result<Translated> geminiRequestToChat(std::string_view body, std::string_view model, bool stream,
                                       const config::Channel& ch) {
  auto form = toChat(body, model, stream, kChat);
  if (!form.ok()) return form.error();
  // The effort is the bridge's own rendering of the client's thinkingConfig (Gemini CLI sends one on every call):
  // a channel set to take no reasoning parameter does not get it.
  if (ch.reasoning_param == "off" && form->body.erase("reasoning_effort") > 0) {
    form->note = "未转发 thinkingConfig(渠道的推理参数已关闭)";
  }
  // A Gemini client's answer always carries its usage.
  return Translated{
      .body = json::serialize(form->body, {.sort_keys = true}), .note = std::move(form->note), .stream_usage = stream};
}

Result<Translated> geminiRequestToAnthropic(std::string_view body, std::string_view model, bool stream,
                                            const config::Channel& ch) {
  auto form = toChat(body, model, stream, kAnthropic);
  if (!form.ok()) return form.error();
  // Whatever Anthropic cannot take of the chat form was refused above in Gemini's words.
  return chatRequestToAnthropic(json::serialize(form->body), model, ch);
}

}  // namespace corvane::translate
