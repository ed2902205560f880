// Chat completions requests as Gemini generateContent bodies. Gemini wants the conversation as alternating turns of
// parts, function results named by their function, and thinking as a budget; what it cannot say, or what the
// answer on the way back could not carry (several choices, token probabilities), is refused by name.

#include "translate/gemini_requests.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include "core/strings.hpp"
#include "translate/json_access.hpp"
#include "translate/request_pieces.hpp"

namespace corvane::translate {
namespace {

using json::array;
using json::object;
using json::value;

// The largest thinking budget every current Gemini model takes: 2.5 Flash stops here, 2.5 Pro at 32768.
constexpr int64_t kMaxThinkingBudget = 24576;

// The most any current Gemini model writes (2.5 and 3 alike). Gemini refuses a larger maxOutputTokens, and clients
// of other protocols send larger ones (Claude Code asks for up to 128000); a ceiling the model cannot reach anyway
// loses nothing by coming down to its own.
constexpr int64_t kMaxOutputTokens = 65536;

// Gemini 3 wants each function call of the conversation back with the thought signature it came with; calls from
// another protocol have none, and this value, documented by Google for exactly that case, tells Gemini to skip the
// check.
constexpr std::string_view kNoThoughtSignature = "skip_thought_signature_validator";

// The conversation as Gemini wants it: roles alternating, each turn a list of parts.
class Turns {
 public:
  void add(std::string_view role, object part) {
    if (contents_.empty() || contents_.back().as_object().at("role").as_string() != role) {
      contents_.push_back(object{{"role", role}, {"parts", array{}}});
    }
    contents_.back().as_object().at("parts").as_array().push_back(std::move(part));
  }
  array& contents() { return contents_; }

 private:
  array contents_;
};

// The MIME type of an image address by its extension: Gemini fetches a file by address only with its type given.
std::string_view imageType(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  const size_t dot = url.rfind('.');
  if (dot == std::string_view::npos || url.find('/', dot) != std::string_view::npos) return {};
  const std::string ext = core::toLowerASCII(url.substr(dot + 1));
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "webp") return "image/webp";
  if (ext == "gif") return "image/gif";
  if (ext == "heic") return "image/heic";
  if (ext == "heif") return "image/heif";
  return {};
}

// A data: address as Gemini's inline data; none when it is not base64.
std::optional<object> inlineData(std::string_view url) {
  const size_t mark = url.find(";base64,");
  if (!core::toLowerASCII(url.substr(0, 5)).starts_with("data:") || mark == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view mime = url.substr(5, mark - 5);
  mime = mime.substr(0, mime.find(';'));
  return object{{"inlineData", object{{"mimeType", mime}, {"data", url.substr(mark + 8)}}}};
}

Result<object> imagePart(const object& part, const std::string& where) {
  const value* iu = field(part, "image_url");
  std::string_view url;
  if (iu && iu->is_string()) url = iu->get_string();
  if (iu && iu->is_object()) url = text(iu->get_object(), "url");
  const std::string lower = core::toLowerASCII(url.substr(0, std::min<size_t>(url.size(), 8)));
  if (lower.starts_with("data:")) {
    if (auto p = inlineData(url)) return std::move(*p);
    return refused(fmt::format("{} 的 image_url 是未经 base64 编码的 data 地址", where));
  }
  if (lower.starts_with("http://") || lower.starts_with("https://")) {
    const std::string_view mime = imageType(url);
    if (mime.empty()) {
      return refused(fmt::format(
          "{} 的图片地址看不出图片类型(png、jpg、webp、gif、heic): Gemini 渠道按地址取图需要类型,请改用 data: 地址",
          where));
    }
    return object{{"fileData", object{{"fileUri", url}, {"mimeType", mime}}}};
  }
  return refused(fmt::format("{} 的 image_url 既不是 data: 地址也不是 http(s) 地址", where));
}

// The parts of a message's "content": a text, or parts of which `media` allows pictures, audio and files.
Status contentParts(const value* content, const std::string& where, bool media, std::vector<object>& out) {
  if (!present(content)) return Ok();
  if (content->is_string()) {
    if (!content->get_string().empty()) out.push_back(object{{"text", content->get_string()}});
    return Ok();
  }
  if (!content->is_array()) return refused(fmt::format("{} 的 content 既不是文本也不是数组", where));
  for (const value& pv : content->get_array()) {
    if (!pv.is_object()) return refused(fmt::format("{} 的 content 含非对象的内容", where));
    const object& part = pv.get_object();
    const std::string_view type = text(part, "type");
    if (type == "text" || type == "refusal") {
      if (auto t = text(part, type); !t.empty()) out.push_back(object{{"text", t}});
    } else if (media && type == "image_url") {
      auto p = imagePart(part, where);
      if (!p.ok()) return p.error();
      out.push_back(std::move(*p));
    } else if (media && type == "input_audio") {
      const object* audio = obj(part, "input_audio");
      const std::string format = audio ? core::toLowerASCII(text(*audio, "format")) : std::string();
      if (!audio || text(*audio, "data").empty()) return refused(fmt::format("{} 的 input_audio 没有数据", where));
      if (format != "wav" && format != "mp3") {
        return refused(fmt::format("{} 的 input_audio 格式 \"{}\" 无法识别", where, format));
      }
      out.push_back(object{
          {"inlineData", object{{"mimeType", fmt::format("audio/{}", format)}, {"data", text(*audio, "data")}}}});
    } else if (media && type == "file") {
      const object* file = obj(part, "file");
      auto p = file ? inlineData(text(*file, "file_data")) : std::nullopt;
      if (!p) return refused(fmt::format("{} 的文件(file)没有 data: 地址的内容(file_id 引用的文件无法转发)", where));
      out.push_back(std::move(*p));
    } else {
      return refused(fmt::format("{} 含 Gemini 渠道无法表达的内容类型 \"{}\"", where, type));
    }
  }
  return Ok();
}

// The function names of the conversation's calls by id, for the results, which Gemini names by function.
using CallNames = std::map<std::string, std::string, std::less<>>;

Status addToolCalls(const value* calls, const std::string& where, CallNames& names, Turns& turns) {
  if (!present(calls)) return Ok();
  if (!calls->is_array()) return refused(fmt::format("{} 的 tool_calls 不是数组", where));
  const array& list = calls->get_array();
  for (size_t j = 0; j < list.size(); ++j) {
    const std::string at = fmt::format("{}.tool_calls[{}]", where, j);
    if (!list[j].is_object()) return refused(fmt::format("{} 不是对象", at));
    const object& call = list[j].get_object();
    if (auto type = text(call, "type"); !type.empty() && type != "function") {
      return refused(fmt::format("{} 的类型 \"{}\": Gemini 渠道只支持 function 工具调用", at, type));
    }
    const object* fn = obj(call, "function");
    const std::string_view name = fn ? text(*fn, "name") : std::string_view();
    const std::string_view args = fn ? core::trimSpace(text(*fn, "arguments")) : std::string_view();
    value input = object{};
    if (!args.empty() && args != "null") {
      auto parsed = json::parse(args, {.allow_invalid_utf8 = true});
      if (!parsed.ok() || !parsed->is_object()) return refused(fmt::format("{} 的 arguments 不是 JSON 对象", at));
      input = std::move(*parsed);
    }
    object fc{{"name", name}, {"args", std::move(input)}};
    if (auto id = text(call, "id"); !id.empty()) {
      fc["id"] = id;
      names[std::string(id)] = name;
    }
    turns.add("model", object{{"functionCall", std::move(fc)}, {"thoughtSignature", kNoThoughtSignature}});
  }
  return Ok();
}

// The text of a tool message's content.
Result<std::string> toolText(const value* content, const std::string& where) {
  std::vector<object> parts;
  if (auto s = contentParts(content, where, false, parts); !s.ok()) return s.error();
  std::vector<std::string_view> texts;
  for (const object& p : parts) texts.push_back(p.at("text").as_string());
  return fmt::format("{}", fmt::join(texts, "\n"));
}

Status convertMessages(const value* messages, std::vector<std::string>& system, Turns& turns) {
  if (!messages || !messages->is_array()) return refused("请求缺少 messages 数组");
  const array& list = messages->get_array();
  CallNames names;
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string where = fmt::format("messages[{}]", i);
    if (!list[i].is_object()) return refused(fmt::format("{} 不是对象", where));
    const object& m = list[i].get_object();
    const std::string_view role = text(m, "role");
    std::vector<object> parts;
    if (role == "system" || role == "developer") {
      if (auto s = contentParts(field(m, "content"), where, false, parts); !s.ok()) return s;
      for (const object& p : parts) system.emplace_back(p.at("text").as_string());
    } else if (role == "user") {
      if (auto s = contentParts(field(m, "content"), where, true, parts); !s.ok()) return s;
      for (auto& p : parts) turns.add("user", std::move(p));
    } else if (role == "assistant") {
      if (present(field(m, "audio"))) return refused(fmt::format("{} 含音频(audio): Gemini 渠道不支持", where));
      if (present(field(m, "function_call"))) {
        return refused(fmt::format("{} 含旧式 function_call: 请改用 tool_calls", where));
      }
      // Its "reasoning_content" is the channel's earlier thinking: Gemini takes thinking back only with the
      // signature of its own, which no other protocol carries.
      if (auto s = contentParts(field(m, "content"), where, false, parts); !s.ok()) return s;
      for (auto& p : parts) turns.add("model", std::move(p));
      if (auto s = addToolCalls(field(m, "tool_calls"), where, names, turns); !s.ok()) return s;
    } else if (role == "tool") {
      const std::string_view id = text(m, "tool_call_id");
      auto name = names.find(id);
      if (name == names.end()) {
        return refused(fmt::format("{} 的 tool_call_id \"{}\" 找不到对应的工具调用: Gemini 渠道需要函数名", where, id));
      }
      auto output = toolText(field(m, "content"), where);
      if (!output.ok()) return output.error();
      turns.add(
          "user",
          object{{"functionResponse",
                  object{{"id", id}, {"name", name->second}, {"response", object{{"output", std::move(*output)}}}}}});
    } else if (role == "function") {
      return refused(fmt::format("{} 的角色 function(旧式函数结果): 请改用 tool 消息", where));
    } else {
      return refused(fmt::format("{} 的角色 \"{}\" 无法识别", where, role));
    }
  }
  return Ok();
}

Result<array> convertTools(const value* tools) {
  array declarations;
  if (!present(tools)) return declarations;
  if (!tools->is_array()) return refused("tools 不是数组");
  const array& list = tools->get_array();
  for (size_t i = 0; i < list.size(); ++i) {
    const object* t = list[i].is_object() ? &list[i].get_object() : nullptr;
    const std::string_view type = t ? text(*t, "type") : std::string_view();
    const object* fn = t ? obj(*t, "function") : nullptr;
    if (type != "function" || !fn) {
      return refused(fmt::format("tools[{}] 的类型 \"{}\": Gemini 渠道只支持 function 工具", i, type));
    }
    object decl{{"name", text(*fn, "name")}};
    if (auto d = text(*fn, "description"); !d.empty()) decl["description"] = d;
    // As JSON Schema, which Gemini takes whole; its older "parameters" field takes only an OpenAPI subset.
    if (const value* schema = field(*fn, "parameters"); present(schema)) decl["parametersJsonSchema"] = *schema;
    declarations.push_back(std::move(decl));
  }
  return declarations;
}

Result<std::optional<object>> convertToolChoice(const value* choice) {
  if (!present(choice)) return std::optional<object>();
  auto mode = [](std::string_view m) { return std::optional(object{{"functionCallingConfig", object{{"mode", m}}}}); };
  if (choice->is_string()) {
    const std::string_view c = choice->get_string();
    if (c == "auto") return mode("AUTO");
    if (c == "required") return mode("ANY");
    if (c == "none") return mode("NONE");
    return refused(fmt::format("tool_choice 的取值 \"{}\" 无法识别", c));
  }
  const std::string_view type = choice->is_object() ? text(choice->get_object(), "type") : std::string_view();
  const object* fn = type == "function" ? obj(choice->get_object(), "function") : nullptr;
  if (!fn || text(*fn, "name").empty()) {
    return refused(fmt::format("tool_choice 的类型 \"{}\": Gemini 渠道只能指定 function 工具", type));
  }
  return std::optional(
      object{{"functionCallingConfig", object{{"mode", "ANY"}, {"allowedFunctionNames", array{text(*fn, "name")}}}}});
}

// What Gemini cannot do, or what the answer on the way back would lose: the client learns of it at once.
Status refuseInexpressible(const object& in) {
  if (const value* n = field(in, "n"); present(n) && asInt(n) > 1) {
    return refused("n 大于 1: 转换协议后的回答只能有一个候选");
  }
  if (present(field(in, "audio"))) return refused("audio(音频输出): Gemini 渠道经转换不支持");
  if (const value* mods = field(in, "modalities"); mods && mods->is_array()) {
    for (const value& m : mods->get_array()) {
      if (m.is_string() && m.get_string() == "audio")
        return refused("modalities 含 audio: Gemini 渠道经转换不支持音频输出");
    }
  }
  if (const value* lp = field(in, "logprobs"); lp && lp->is_bool() && lp->get_bool()) {
    return refused("logprobs: 转换协议后的回答不带 token 概率");
  }
  if (const object* bias = obj(in, "logit_bias"); bias && !bias->empty())
    return refused("logit_bias: Gemini 渠道不支持");
  if (present(field(in, "functions")) || present(field(in, "function_call"))) {
    return refused("functions / function_call(旧式函数调用): 请改用 tools / tool_choice");
  }
  if (present(field(in, "web_search_options"))) {
    return refused("web_search_options(内置网页搜索): Gemini 渠道经转换不支持");
  }
  return Ok();
}

Result<std::optional<object>> responseFormat(const value* format) {
  if (!present(format)) return std::optional<object>();
  const object* f = format->is_object() ? &format->get_object() : nullptr;
  const std::string_view type = f ? text(*f, "type") : std::string_view();
  if (type == "text") return std::optional<object>();
  if (type == "json_object") return std::optional(object{{"responseMimeType", "application/json"}});
  if (type != "json_schema") return refused(fmt::format("response_format 的类型 \"{}\" 无法识别", type));
  object out{{"responseMimeType", "application/json"}};
  if (const object* js = obj(*f, "json_schema")) {
    if (const value* schema = field(*js, "schema"); present(schema)) out["responseJsonSchema"] = *schema;
  }
  return std::optional(std::move(out));
}

// thinkingConfig from the client's reasoning_effort, or from the thinking switches some clients send (and that the
// Messages translation writes, with the client's budget). Returns the note.
std::string applyThinking(object& generation, const object& in, const config::Channel& ch) {
  if (ch.reasoning_param == "off") return {};
  std::string effort = core::toLowerUnicode(core::trimSpace(text(in, "reasoning_effort")));
  if (effort.empty()) {
    if (const object* r = obj(in, "reasoning")) effort = core::toLowerUnicode(core::trimSpace(text(*r, "effort")));
  }
  const object* thinking = obj(in, "thinking");
  const value* enable = field(in, "enable_thinking");
  if (enable && !enable->is_bool()) enable = nullptr;
  if (effort.empty() && !thinking && !enable) return {};

  bool on = !offWord(effort);
  int64_t budget = 0;
  if (thinking) {
    on = core::toLowerUnicode(text(*thinking, "type")) != "disabled";
    budget = asInt(field(*thinking, "budget_tokens"));
  } else if (enable) {
    on = enable->get_bool();
    budget = asInt(field(in, "thinking_budget"));
  }
  const std::string effort_note = effort.empty() ? "" : fmt::format("(来自 effort={})", effort);
  if (!on) {
    generation["thinkingConfig"] = object{{"thinkingBudget", 0}};
    return fmt::format("thinkingBudget=0{}", effort_note);
  }
  if (budget < 1) budget = effortBudget(effort);
  // A switch without a budget lets the model decide (-1); a word outside the table is most likely above "high".
  if (budget < 1) budget = effort.empty() ? -1 : kMaxThinkingBudget;
  std::string squeezed;
  if (budget > kMaxThinkingBudget) {
    budget = kMaxThinkingBudget;
    squeezed = fmt::format("(超出 Gemini 上限,已降至 {})", kMaxThinkingBudget);
  }
  // Gemini counts the thinking in maxOutputTokens.
  if (const int64_t m = asInt(field(generation, "maxOutputTokens")); budget >= m && m >= 1) {
    budget = m - 1;
    squeezed += "(预算超 max_tokens 已压缩)";
  }
  generation["thinkingConfig"] = object{{"thinkingBudget", budget}, {"includeThoughts", true}};
  return fmt::format("thinkingBudget={}{}{}", budget, squeezed, effort_note);
}

}  // namespace

Result<Translated> chatRequestToGemini(std::string_view body, const config::Channel& ch) {
  auto parsed = json::parse(body, {.allow_invalid_utf8 = true});
  if (!parsed.ok()) return parsed.error().wrap("解析 OpenAI 请求失败: {}");
  if (!parsed->is_object()) return Error("解析 OpenAI 请求失败: 请求体不是 JSON 对象");
  const object& in = parsed->get_object();
  if (auto s = refuseInexpressible(in); !s.ok()) return s.error();

  object out;
  std::vector<std::string> system;
  Turns turns;
  if (auto s = convertMessages(field(in, "messages"), system, turns); !s.ok()) return s.error();
  out["contents"] = std::move(turns.contents());
  if (!system.empty()) {
    out["systemInstruction"] = object{{"parts", array{object{{"text", fmt::format("{}", fmt::join(system, "\n"))}}}}};
  }

  auto tools = convertTools(field(in, "tools"));
  if (!tools.ok()) return tools.error();
  auto choice = convertToolChoice(field(in, "tool_choice"));
  if (!choice.ok()) return choice.error();
  // "parallel_tool_calls" has no counterpart: Gemini makes one call or several as it sees fit.
  if (!tools->empty()) {
    out["tools"] = array{object{{"functionDeclarations", std::move(*tools)}}};
    if (*choice) out["toolConfig"] = std::move(**choice);
  }

  object generation;
  const std::pair<std::string_view, std::string_view> kSame[] = {{"temperature", "temperature"},
                                                                 {"top_p", "topP"},
                                                                 {"top_k", "topK"},
                                                                 {"seed", "seed"},
                                                                 {"presence_penalty", "presencePenalty"},
                                                                 {"frequency_penalty", "frequencyPenalty"}};
  for (const auto& [from, to] : kSame) {
    if (const value* v = field(in, from); v && v->is_number()) generation[to] = *v;
  }
  const value* max = field(in, "max_completion_tokens");
  const char* max_name = "max_completion_tokens";
  if (!present(max)) {
    max = field(in, "max_tokens");
    max_name = "max_tokens";
  }
  if (present(max)) {
    if (!max->is_number() || asInt(max) < 1) return refused(fmt::format("{} 必须是正整数", max_name));
    generation["maxOutputTokens"] = std::min(asInt(max), kMaxOutputTokens);
  }
  array stops;
  if (const value* stop = field(in, "stop"); stop && stop->is_string() && !stop->get_string().empty()) {
    stops.push_back(*stop);
  } else if (stop && stop->is_array()) {
    for (const value& s : stop->get_array()) {
      if (s.is_string() && !s.get_string().empty()) stops.push_back(s);
    }
  }
  if (!stops.empty()) generation["stopSequences"] = std::move(stops);
  auto format = responseFormat(field(in, "response_format"));
  if (!format.ok()) return format.error();
  if (*format) {
    for (auto& kv : **format) generation[kv.key()] = std::move(kv.value());
  }
  Translated t;
  t.note = applyThinking(generation, in, ch);
  if (!generation.empty()) out["generationConfig"] = std::move(generation);
  if (const object* opts = obj(in, "stream_options")) {
    const value* on = field(*opts, "include_usage");
    t.stream_usage = on && on->is_bool() && on->get_bool();
  }
  t.body = json::serialize(out, {.sort_keys = true});
  return t;
}

}  // namespace corvane::translate
