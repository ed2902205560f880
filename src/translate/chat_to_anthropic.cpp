// Chat completions requests for Anthropic channels. What Anthropic can say differently (roles, blocks, tool calls,
// reasoning) is rewritten; what it cannot say at all and that would change the answer is refused by name, so the
// client learns of it rather than getting an answer that quietly ignored part of its request.

#include "translate/openai_requests.hpp"

#include <algorithm>
#include <initializer_list>
#include <optional>

#include "core/strings.hpp"
#include "translate/json_access.hpp"
#include "translate/request_pieces.hpp"

namespace corvane::translate {
namespace {

using json::array;
using json::object;
using json::value;

// Anthropic refuses a thinking budget below this.
constexpr int64_t kMinThinkingBudget = 1024;

// Only a JSON boolean true counts. The string "true" or the number 1 do not.
bool isTrue(const value* v) {
  return v && v->is_bool() && v->get_bool();
}
// The conversation as Anthropic wants it: roles alternating, each turn a list of blocks.
class Turns {
 public:
  // Blocks in a row with the same role share one message, which keeps the roles alternating. For
  // example, a user text followed by a tool message's result (both sent as "user") end up in a
  // single user turn.
  void add(std::string_view role, object block) {
    if (messages_.empty() || messages_.back().as_object().at("role").as_string() != role) {
      messages_.push_back(object{{"role", role}, {"content", array{}}});
    }
    array& blocks = messages_.back().as_object().at("content").as_array();
    // Anthropic takes a turn's tool results before anything else in it.
    auto at = blocks.end();
    // A tool result goes after the results already in the turn and before the turn's first other
    // block. For example, [text] plus a result gives [result, text], and a second result gives
    // [result, result, text], so the results keep their order.
    if (text(block, "type") == "tool_result") {
      at = std::find_if(blocks.begin(), blocks.end(),
                        [](const value& b) { return text(b.as_object(), "type") != "tool_result"; });
    }
    blocks.insert(at, std::move(block));
  }
  array& messages() { return messages_; }

 private:
  array messages_;
};

// cache_control is copied only when a source part is given. A plain string content passes null and
// gets none.
object textBlock(std::string_view t, const object* from) {
  object b{{"type", "text"}, {"text", t}};
  if (from) copyCacheControl(b, *from);
  return b;
}

// "image_url" may be a bare string or an object holding "url". If it is neither, the url stays
// empty and is refused below.
Result<object> imageBlock(const object& part, const std::string& where) {
  const value* iu = field(part, "image_url");
  std::string_view url;
  if (iu && iu->is_string()) url = iu->get_string();
  if (iu && iu->is_object()) url = text(iu->get_object(), "url");
  object block{{"type", "image"}};
  const std::string lower = core::toLowerASCII(url.substr(0, std::min<size_t>(url.size(), 8)));
  if (lower.starts_with("data:")) {
    // The media type is the text between "data:" and ";base64,". For example,
    // "data:image/png;base64,AAAA" gives media_type "image/png" and data "AAAA".
    const size_t mark = url.find(";base64,");
    if (mark == std::string_view::npos)
      return refused(fmt::format("{} 的 image_url 是未经 base64 编码的 data 地址", where));
    block["source"] = object{{"type", "base64"},
                             {"media_type", url.substr(5, mark - 5)},
                             {"data", url.substr(mark + std::string_view(";base64,").size())}};
  } else if (lower.starts_with("http://") || lower.starts_with("https://")) {
    block["source"] = object{{"type", "url"}, {"url", url}};
  } else {
    return refused(fmt::format("{} 的 image_url 既不是 data: 地址也不是 http(s) 地址", where));
  }
  copyCacheControl(block, part);
  return block;
}

// The blocks of a message's "content": a text, or parts of the kinds `allowed` names ("text", "image_url",
// "refusal"); anything else is refused.
Status contentBlocks(const value* content, const std::string& where, std::initializer_list<std::string_view> allowed,
                     std::vector<object>& out) {
  // Absent content adds no blocks, and neither does an empty string.
  if (!present(content)) return Ok();
  if (content->is_string()) {
    if (!content->get_string().empty()) out.push_back(textBlock(content->get_string(), nullptr));
    return Ok();
  }
  if (!content->is_array()) return refused(fmt::format("{} 的 content 既不是文本也不是数组", where));
  for (const value& pv : content->get_array()) {
    if (!pv.is_object()) return refused(fmt::format("{} 的 content 含非对象的内容", where));
    const object& part = pv.get_object();
    const std::string_view type = text(part, "type");
    // A type not in `allowed` is refused. Audio and file parts get their own messages. So an image
    // in a system message, for example, is refused rather than dropped.
    if (std::find(allowed.begin(), allowed.end(), type) == allowed.end()) {
      if (type == "input_audio") return refused(fmt::format("{} 含音频输入(input_audio): Anthropic 渠道不支持", where));
      if (type == "file") return refused(fmt::format("{} 含文件(file): Anthropic 渠道不支持", where));
      return refused(fmt::format("{} 含 Anthropic 渠道无法表达的内容类型 \"{}\"", where, type));
    }
    if (type == "image_url") {
      auto block = imageBlock(part, where);
      if (!block.ok()) return block.error();
      out.push_back(std::move(*block));
    } else if (auto t = text(part, type == "refusal" ? "refusal" : "text"); !t.empty()) {
      out.push_back(textBlock(t, &part));
    }
  }
  return Ok();
}

// Each call becomes a tool_use block in the assistant turn, after that message's text blocks.
Status addToolCalls(const value* calls, const std::string& where, Turns& turns) {
  if (!present(calls)) return Ok();
  if (!calls->is_array()) return refused(fmt::format("{} 的 tool_calls 不是数组", where));
  const array& list = calls->get_array();
  for (size_t j = 0; j < list.size(); ++j) {
    const std::string at = fmt::format("{}.tool_calls[{}]", where, j);
    if (!list[j].is_object()) return refused(fmt::format("{} 不是对象", at));
    const object& call = list[j].get_object();
    if (auto type = text(call, "type"); !type.empty() && type != "function") {
      return refused(fmt::format("{} 的类型 \"{}\": Anthropic 渠道只支持 function 工具调用", at, type));
    }
    const object* fn = obj(call, "function");
    // Blank arguments become an empty input object. Anything else must parse to a JSON object, so
    // "[]" or "null" is refused.
    const std::string_view args = fn ? core::trimSpace(text(*fn, "arguments")) : std::string_view();
    value input = object{};
    if (!args.empty()) {
      auto parsed = json::parse(args, {.allow_invalid_utf8 = true});
      if (!parsed.ok() || !parsed->is_object()) return refused(fmt::format("{} 的 arguments 不是 JSON 对象", at));
      input = std::move(*parsed);
    }
    turns.add("assistant", object{{"type", "tool_use"},
                                  {"id", text(call, "id")},
                                  {"name", fn ? text(*fn, "name") : std::string_view()},
                                  {"input", std::move(input)}});
  }
  return Ok();
}

// System and developer messages go to the separate system array wherever they appear. Only the
// other roles shape the turns.
Status convertMessages(const value* messages, array& system, Turns& turns) {
  if (!messages || !messages->is_array()) return refused("请求缺少 messages 数组");
  const array& list = messages->get_array();
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string where = fmt::format("messages[{}]", i);
    if (!list[i].is_object()) return refused(fmt::format("{} 不是对象", where));
    const object& m = list[i].get_object();
    const std::string_view role = text(m, "role");
    std::vector<object> blocks;
    if (role == "system" || role == "developer") {
      if (auto s = contentBlocks(field(m, "content"), where, {"text"}, blocks); !s.ok()) return s;
      for (auto& b : blocks) system.push_back(std::move(b));
    } else if (role == "user") {
      if (auto s = contentBlocks(field(m, "content"), where, {"text", "image_url"}, blocks); !s.ok()) return s;
      for (auto& b : blocks) turns.add("user", std::move(b));
    } else if (role == "assistant") {
      if (present(field(m, "audio"))) return refused(fmt::format("{} 含音频(audio): Anthropic 渠道不支持", where));
      if (present(field(m, "function_call"))) {
        return refused(fmt::format("{} 含旧式 function_call: 请改用 tool_calls", where));
      }
      if (auto s = contentBlocks(field(m, "content"), where, {"text", "refusal"}, blocks); !s.ok()) return s;
      for (auto& b : blocks) turns.add("assistant", std::move(b));
      // Runs after the text blocks, so the tool_use blocks follow the assistant's text in the same
      // turn.
      if (auto s = addToolCalls(field(m, "tool_calls"), where, turns); !s.ok()) return s;
    } else if (role == "tool") {
      if (auto s = contentBlocks(field(m, "content"), where, {"text"}, blocks); !s.ok()) return s;
      // A tool message becomes a tool_result in a user turn. A run of tool messages therefore
      // collects into one user turn, ahead of any user text that follows.
      object result{{"type", "tool_result"}, {"tool_use_id", text(m, "tool_call_id")}};
      // A single plain text block collapses to string content. Several blocks, or one that carries
      // cache_control, stay an array so the marker survives. With no blocks at all, the content
      // field is left out.
      if (blocks.size() == 1 && !blocks[0].contains("cache_control")) {
        result["content"] = blocks[0].at("text");
      } else if (!blocks.empty()) {
        result["content"] = array(std::make_move_iterator(blocks.begin()), std::make_move_iterator(blocks.end()));
      }
      turns.add("user", std::move(result));
    } else if (role == "function") {
      return refused(fmt::format("{} 的角色 function(旧式函数结果): 请改用 tool 消息", where));
    } else {
      return refused(fmt::format("{} 的角色 \"{}\" 无法识别", where, role));
    }
  }
  return Ok();
}

// Every entry must be an object of type function with a function object. Anything else is refused,
// and the message names its index.
Result<array> convertTools(const value* tools) {
  array out;
  if (!present(tools)) return out;
  if (!tools->is_array()) return refused("tools 不是数组");
  const array& list = tools->get_array();
  for (size_t i = 0; i < list.size(); ++i) {
    const object* t = list[i].is_object() ? &list[i].get_object() : nullptr;
    const std::string_view type = t ? text(*t, "type") : std::string_view();
    const object* fn = t ? obj(*t, "function") : nullptr;
    if (type != "function" || !fn) {
      return refused(fmt::format("tools[{}] 的类型 \"{}\": Anthropic 渠道只支持 function 工具", i, type));
    }
    object tool{{"name", text(*fn, "name")}};
    if (auto d = text(*fn, "description"); !d.empty()) tool["description"] = d;
    const value* schema = field(*fn, "parameters");
    // A tool without "parameters" gets an empty object schema, because Anthropic requires
    // input_schema.
    tool["input_schema"] = present(schema) ? *schema : value(object{{"type", "object"}, {"properties", object{}}});
    copyCacheControl(tool, *t);
    out.push_back(std::move(tool));
  }
  return out;
}

// "auto" maps to auto, "required" to any and "none" to none. A named function becomes type tool
// with that name, and any other form is refused. An empty optional means the client gave nothing,
// which the caller keeps apart from an explicit "auto".
Result<std::optional<object>> convertToolChoice(const value* choice) {
  if (!present(choice)) return std::optional<object>();
  if (choice->is_string()) {
    const std::string_view c = choice->get_string();
    if (c == "auto") return std::optional(object{{"type", "auto"}});
    if (c == "required") return std::optional(object{{"type", "any"}});
    if (c == "none") return std::optional(object{{"type", "none"}});
    return refused(fmt::format("tool_choice 的取值 \"{}\" 无法识别", c));
  }
  const std::string_view type = choice->is_object() ? text(choice->get_object(), "type") : std::string_view();
  const object* fn = type == "function" ? obj(choice->get_object(), "function") : nullptr;
  if (!fn || text(*fn, "name").empty()) {
    return refused(fmt::format("tool_choice 的类型 \"{}\": Anthropic 渠道只能指定 function 工具", type));
  }
  return std::optional(object{{"type", "tool"}, {"name", text(*fn, "name")}});
}

// Request parameters Anthropic has no counterpart for and whose loss would change the answer's shape.
Status refuseInexpressible(const object& in) {
  // An absent n, or n of 1, passes.
  if (const value* n = field(in, "n"); present(n) && asInt(n) > 1) {
    return refused("n 大于 1: Anthropic 渠道一次只生成一个回答");
  }
  if (present(field(in, "audio"))) return refused("audio(音频输出): Anthropic 渠道不支持");
  if (const value* mods = field(in, "modalities"); mods && mods->is_array()) {
    for (const value& m : mods->get_array()) {
      if (m.is_string() && m.get_string() == "audio")
        return refused("modalities 含 audio: Anthropic 渠道不支持音频输出");
    }
  }
  // Only "text", or no type at all, passes. Any other type, such as json_object or json_schema, is
  // refused.
  if (const object* rf = obj(in, "response_format")) {
    if (auto type = text(*rf, "type"); !type.empty() && type != "text") {
      return refused(fmt::format("response_format 的类型 \"{}\": Anthropic 渠道不支持约束 JSON 输出", type));
    }
  }
  if (isTrue(field(in, "logprobs"))) return refused("logprobs: Anthropic 渠道不提供 token 概率");
  // An empty logit_bias object passes.
  if (const object* bias = obj(in, "logit_bias"); bias && !bias->empty()) {
    return refused("logit_bias: Anthropic 渠道不支持");
  }
  if (present(field(in, "functions")) || present(field(in, "function_call"))) {
    return refused("functions / function_call(旧式函数调用): 请改用 tools / tool_choice");
  }
  if (present(field(in, "web_search_options")))
    return refused("web_search_options(内置网页搜索): Anthropic 渠道不支持");
  return Ok();
}

// Why Anthropic would refuse thinking for this request, or nothing when it takes it.
std::string_view thinkingBlocker(const object& out) {
  // Reads the already translated body, so it must run after tool_choice and messages are set
  // there.
  if (const object* tc = obj(out, "tool_choice")) {
    if (auto t = text(*tc, "type"); t == "any" || t == "tool") return "强制调用工具时上游不支持推理";
  }
  const value* ms = field(out, "messages");
  if (!ms || !ms->is_array() || ms->get_array().empty()) return {};
  const object& last = ms->get_array().back().as_object();
  // The last message is only ever a Turns entry, an object with a content array, so the casts here
  // hold.
  if (text(last, "role") == "assistant") return "预填的 assistant 回答不能与推理同用";
  // A tool result in the trailing user turn means tool calls are still pending.
  for (const value& b : last.at("content").as_array()) {
    // The channel wants the thinking that preceded the pending tool calls, and OpenAI clients never keep it.
    if (text(b.as_object(), "type") == "tool_result") return "工具调用进行中,缺少上游要求的先前思考块";
  }
  return {};
}

// Anthropic's "thinking" from the client's reasoning_effort (or the thinking switches some clients send), and
// "max_tokens", which Anthropic requires and which must leave room for the budget. Returns the note.
std::string applyThinking(object& out, const object& in, const config::Channel& ch, int64_t asked_max) {
  // A client max_tokens goes out as given. With reasoning off, a missing one gets the default and
  // nothing else is touched.
  if (asked_max > 0) out["max_tokens"] = asked_max;
  if (ch.reasoning_param == "off") {
    if (asked_max < 1) out["max_tokens"] = kDefaultMaxTokens;
    return {};
  }
  // The lowercased, trimmed effort is used for lookups, while "intent" passes on the client's raw
  // reasoning_effort.
  const std::string effort = core::toLowerUnicode(core::trimSpace(text(in, "reasoning_effort")));
  object intent;
  if (auto e = text(in, "reasoning_effort"); !e.empty()) intent["reasoning_effort"] = e;
  // An explicit "thinking" object wins over "enable_thinking". A non-boolean enable_thinking is
  // ignored.
  if (const object* t = obj(in, "thinking")) {
    intent["thinking"] = *t;
  } else if (const value* e = field(in, "enable_thinking"); e && e->is_bool()) {
    intent["thinking"] = object{{"type", e->get_bool() ? "enabled" : "disabled"}};
  }
  // Anthropic turns thinking on only with a budget: a switch without one, or a word outside the table (most likely
  // "xhigh", above "high"), still gets one.
  object* t = intent.contains("thinking") ? &intent["thinking"].as_object() : nullptr;
  // With a thinking object, anything not "disabled" asks for thinking. Without one, a non-empty
  // effort that is not an off word does.
  const bool wants = t ? core::toLowerUnicode(text(*t, "type")) != "disabled" : !effort.empty() && !offWord(effort);
  // A budget is filled in only when the effort has no table entry and the thinking object gives
  // none. With no effort, a bare switch gets the budget for "medium". An unknown word gets the
  // budget for "high".
  if (wants && effortBudget(effort) < 1 && (!t || asInt(field(*t, "budget_tokens")) < 1)) {
    const int64_t budget = effort.empty() ? effortBudget("medium") : effortBudget("high");
    if (t) {
      (*t)["budget_tokens"] = budget;
    } else {
      intent["thinking"] = object{{"type", "enabled"}, {"budget_tokens", budget}};
    }
  }
  // applyReasoning gets a copy of the channel with reasoning_param forced to "thinking". The
  // caller's channel is not changed.
  config::Channel as_anthropic = ch;
  as_anthropic.reasoning_param = "thinking";
  std::string note = applyReasoning(out, intent, as_anthropic);
  object* thinking = out.contains("thinking") ? &out["thinking"].as_object() : nullptr;
  const bool on = thinking && text(*thinking, "type") == "enabled";
  int64_t budget = on ? asInt(field(*thinking, "budget_tokens")) : 0;
  const std::string effort_note = effort.empty() ? "" : fmt::format("(来自 effort={})", effort);
  std::string_view blocker = on ? thinkingBlocker(out) : std::string_view();
  // A budget below 1024 is raised to 1024, unless the client's own max_tokens is 1024 or less, in
  // which case thinking is dropped instead. For example, a budget of 512 with max_tokens 4000
  // becomes 1024, while with max_tokens 800 thinking is removed.
  if (on && blocker.empty() && budget < kMinThinkingBudget) {
    if (asked_max > 0 && asked_max <= kMinThinkingBudget) {
      blocker = "max_tokens 容不下上游最低 1024 的推理预算";
    } else {
      budget = kMinThinkingBudget;
      (*thinking)["budget_tokens"] = budget;
      note += "(预算低于上游下限,已提至 1024)";
    }
  }
  // A blocker replaces the whole note and sets the budget to zero, so the default max_tokens below
  // is not raised for thinking that will not be sent.
  if (!blocker.empty()) {
    note = fmt::format("thinking.type=disabled({}){}", blocker, effort_note);
    budget = 0;
  }
  // Anthropic reasons only when asked to, so "disabled" goes out as no thinking at all.
  if (!on || !blocker.empty()) out.erase("thinking");
  // With no client limit, max_tokens is the default plus the budget, up to the cap. When the cap
  // leaves less than the budget needs, the budget is cut to three quarters of max_tokens. The
  // budget is non-zero only when thinking stayed in the body, so out["thinking"] exists here.
  if (asked_max < 1) {
    // Within what every current Claude model accepts, with room left for the answer itself.
    const int64_t max_tokens = std::min(kDefaultMaxTokens + budget, kMaxDefaultTokens);
    if (budget > max_tokens * 3 / 4) {
      budget = max_tokens * 3 / 4;
      out["thinking"].as_object()["budget_tokens"] = budget;
      note += fmt::format("(未指定 max_tokens,预算压缩至 {})", budget);
    }
    out["max_tokens"] = max_tokens;
  }
  return note;
}

}  // namespace

// A non-empty model argument overrides the model the client named.
Result<Translated> chatRequestToAnthropic(std::string_view body, std::string_view model, const config::Channel& ch) {
  auto parsed = json::parse(body, {.allow_invalid_utf8 = true});
  if (!parsed.ok()) return parsed.error().wrap("解析 OpenAI 请求失败: {}");
  if (!parsed->is_object()) return Error("解析 OpenAI 请求失败: 请求体不是 JSON 对象");
  const object& in = parsed->get_object();
  // Refusals are checked before any translation work begins.
  if (auto s = refuseInexpressible(in); !s.ok()) return s.error();

  object out;
  if (!model.empty()) {
    out["model"] = model;
  } else if (auto m = text(in, "model"); !m.empty()) {
    out["model"] = m;
  }
  array system;
  Turns turns;
  if (auto s = convertMessages(field(in, "messages"), system, turns); !s.ok()) return s.error();
  if (!system.empty()) out["system"] = std::move(system);
  out["messages"] = std::move(turns.messages());

  auto tools = convertTools(field(in, "tools"));
  if (!tools.ok()) return tools.error();
  auto choice = convertToolChoice(field(in, "tool_choice"));
  if (!choice.ok()) return choice.error();
  if (!tools->empty()) {
    out["tools"] = std::move(*tools);
    // tool_choice is sent only when the client gave one, or when parallel calls must be turned
    // off. Otherwise Anthropic's own default applies. A tool_choice without tools is dropped.
    object tc = choice->value_or(object{{"type", "auto"}});
    const value* parallel = field(in, "parallel_tool_calls");
    // Parallel use is turned off only for an explicit false, and never for "none", where no tool
    // is called anyway.
    if (parallel && parallel->is_bool() && !parallel->get_bool() && text(tc, "type") != "none") {
      tc["disable_parallel_tool_use"] = true;
    }
    if (*choice || tc.contains("disable_parallel_tool_use")) out["tool_choice"] = std::move(tc);
  }

  array stops;
  // "stop" may be one string or an array. Empty strings and non-strings are skipped.
  if (const value* stop = field(in, "stop"); stop && stop->is_string() && !stop->get_string().empty()) {
    stops.push_back(*stop);
  } else if (stop && stop->is_array()) {
    for (const value& s : stop->get_array()) {
      if (s.is_string() && !s.get_string().empty()) stops.push_back(s);
    }
  }
  if (!stops.empty()) out["stop_sequences"] = std::move(stops);

  // max_completion_tokens takes precedence over max_tokens. Whichever is present must be a
  // positive number.
  const value* max = field(in, "max_completion_tokens");
  const char* max_name = "max_completion_tokens";
  if (!present(max)) {
    max = field(in, "max_tokens");
    max_name = "max_tokens";
  }
  if (present(max) && (!max->is_number() || asInt(max) < 1)) return refused(fmt::format("{} 必须是正整数", max_name));
  Translated t;
  // A zero tells applyThinking that the client gave no limit.
  t.note = applyThinking(out, in, ch, present(max) ? asInt(max) : 0);

  // Anthropic refuses sampling settings alongside thinking.
  if (!out.contains("thinking")) {
    if (const value* temp = field(in, "temperature"); temp && temp->is_number()) {
      // The value is clamped to 0 to 1, so 1.5, for example, goes out as 1.0.
      out["temperature"] = std::clamp(temp->to_number<double>(), 0.0, 1.0);
    }
    for (std::string_view k : {"top_p", "top_k"}) {
      if (const value* v = field(in, k); v && v->is_number()) out[k] = *v;
    }
  }
  if (const value* s = field(in, "stream"); s && s->is_bool()) out["stream"] = *s;
  if (auto user = text(in, "user"); !user.empty()) out["metadata"] = object{{"user_id", user}};
  if (const object* opts = obj(in, "stream_options")) {
    const value* on = field(*opts, "include_usage");
    // Recorded for the answer side only. stream_options itself is not sent upstream.
    t.stream_usage = on && on->is_bool() && on->get_bool();
  }
  // Sorted keys give the same body for the same request.
  t.body = json::serialize(out, {.sort_keys = true});
  return t;
}

}  // namespace corvane::translate
