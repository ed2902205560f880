#include "translate/response.hpp"

#include <algorithm>

#include "core/ids.hpp"
#include "core/strings.hpp"
#include "relay/usage.hpp"
#include "translate/answer_stream_reader.hpp"
#include "translate/client_output.hpp"
#include "translate/json_access.hpp"
#include "translate/request.hpp"
#include "translate/whole_or_stream.hpp"

namespace corvane::translate {
namespace {

using json::array;
using json::object;
using json::value;

// The finish-reason table; nullopt for a missing or empty reason.
std::optional<std::string> stopReason(const value* reason) {
  if (!reason || !reason->is_string() || reason->get_string().empty()) return std::nullopt;
  const std::string_view r = reason->get_string();
  if (r == "length") return "max_tokens";
  if (r == "tool_calls" || r == "function_call") return "tool_use";
  return "end_turn";
}

const object* firstChoice(const object& answer) {
  const value* choices = field(answer, "choices");
  if (!choices || !choices->is_array() || choices->get_array().empty()) return nullptr;
  const value& c = choices->get_array()[0];
  return c.is_object() ? &c.get_object() : nullptr;
}

std::string_view anthropicErrorType(int status) {
  switch (status) {
    case 400:
      return "invalid_request_error";
    case 401:
      return "authentication_error";
    case 402:
      return "billing_error";
    case 403:
      return "permission_error";
    case 404:
      return "not_found_error";
    case 413:
      return "request_too_large";
    case 429:
      return "rate_limit_error";
    case 529:
      return "overloaded_error";
    default:
      return status >= 500 ? "api_error" : "invalid_request_error";
  }
}

std::string anthropicError(int status, std::string_view message) {
  return json::serialize(
      object{{"type", "error"}, {"error", object{{"type", anthropicErrorType(status)}, {"message", message}}}},
      {.sort_keys = true});
}

}  // namespace

std::string anthropicErrorFromOpenAI(int status, std::string_view body) {
  std::string message;
  auto parsed = json::parse(body, {.allow_invalid_utf8 = true});
  if (parsed.ok() && parsed->is_object()) {
    const object& o = parsed->get_object();
    if (const object* e = obj(o, "error")) {
      message = text(*e, "message");
    } else {
      // Some channels answer {"error": "…"} or {"message": "…"}.
      message = text(o, "error");
      if (message.empty()) message = text(o, "message");
    }
  }
  if (message.empty()) message = core::trimmed(body);
  if (message.empty()) message = "上游返回了空的错误响应";
  return anthropicError(status, message);
}

object openAIToAnthropicMessage(const object& answer, int64_t prompt_estimate) {
  array content;
  const object* c = firstChoice(answer);
  const object* msg = c ? obj(*c, "message") : nullptr;
  if (msg) {
    if (auto t = text(*msg, "content"); !t.empty()) content.push_back(object{{"type", "text"}, {"text", t}});
    if (auto r = text(*msg, "reasoning_content"); !r.empty()) {
      content.push_back(object{{"type", "thinking"}, {"thinking", r}});
    }
    if (const value* calls = field(*msg, "tool_calls"); calls && calls->is_array()) {
      for (const auto& cv : calls->get_array()) {
        if (!cv.is_object()) continue;
        const object& call = cv.get_object();
        std::string id(text(call, "id"));
        if (id.empty()) id = "toolu_" + core::NewID();
        const object* fn = obj(call, "function");
        value input = object{};
        if (fn) {
          if (auto args = text(*fn, "arguments"); !args.empty()) {
            if (auto parsed = json::parse(args); parsed.ok()) input = std::move(*parsed);
          }
        }
        content.push_back(object{{"type", "tool_use"},
                                 {"id", id},
                                 {"name", fn ? text(*fn, "name") : std::string_view()},
                                 {"input", std::move(input)}});
      }
    }
  }
  std::string id(text(answer, "id"));
  if (id.empty()) id = "msg_" + core::NewID();
  const object* usage = obj(answer, "usage");
  int64_t in = usage ? asInt(field(*usage, "prompt_tokens")) : 0;
  if (in == 0) in = prompt_estimate;
  const auto stop = c ? stopReason(field(*c, "finish_reason")) : std::nullopt;
  return object{{"id", id},
                {"type", "message"},
                {"role", "assistant"},
                {"model", text(answer, "model")},
                {"content", std::move(content)},
                {"stop_reason", stop ? value(*stop) : value()},
                {"stop_sequence", nullptr},
                {"usage", object{{"input_tokens", in},
                                 {"output_tokens", usage ? asInt(field(*usage, "completion_tokens")) : 0}}}};
}

Result<std::string> openAIResponseToAnthropic(std::string_view body, int64_t prompt_estimate) {
  auto parsed = json::parse(body, {.allow_invalid_utf8 = true});
  if (!parsed.ok()) return parsed.error().wrap("解析 OpenAI 响应失败: {}");
  if (!parsed->is_object()) return Error("解析 OpenAI 响应失败: 响应不是 JSON 对象");
  return json::serialize(openAIToAnthropicMessage(parsed->get_object(), prompt_estimate), {.sort_keys = true});
}

a2oStream::a2oStream(Emit emit, std::string model, int64_t prompt_estimate, const privacy::Filter* call_filter)
    : emit_(std::move(emit)), model_(std::move(model)), id_("msg_" + core::NewID()), est_in_(prompt_estimate) {
  const auto* with_pairs = dynamic_cast<const privacy::FilterPairs*>(call_filter);
  if (with_pairs && !with_pairs->Pairs().empty()) {
    pairs_ = with_pairs->Pairs();
    f_text_ = std::make_unique<privacy::runeFilter>(std::make_unique<privacy::literalFilter>(with_pairs->Pairs()));
    f_think_ = std::make_unique<privacy::runeFilter>(std::make_unique<privacy::literalFilter>(with_pairs->Pairs()));
  }
}

void a2oStream::event(std::string_view name, object data) {
  data["type"] = name;
  std::string out = "event: ";
  out += name;
  out += "\ndata: ";
  json::serializeTo(out, data, {.sort_keys = true});
  out += "\n\n";
  emit_(out);
}

void a2oStream::begin() {
  if (started_) return;
  started_ = true;
  event("message_start",
        object{{"message", object{{"id", id_},
                                  {"type", "message"},
                                  {"role", "assistant"},
                                  {"model", model_},
                                  {"content", array{}},
                                  {"stop_reason", nullptr},
                                  {"stop_sequence", nullptr},
                                  {"usage", object{{"input_tokens", usage_in_ != 0 ? usage_in_ : est_in_},
                                                   {"output_tokens", 0}}}}}});
}

void a2oStream::openText() {
  if (text_open_) return;
  text_idx_ = next_idx_++;
  text_open_ = true;
  event("content_block_start", object{{"index", text_idx_}, {"content_block", object{{"type", "text"}, {"text", ""}}}});
}

void a2oStream::stopText() {
  if (!text_open_) return;
  text_open_ = false;
  event("content_block_stop", object{{"index", text_idx_}});
}

void a2oStream::openThinking() {
  if (think_open_) return;
  think_idx_ = next_idx_++;
  think_open_ = true;
  event("content_block_start",
        object{{"index", think_idx_}, {"content_block", object{{"type", "thinking"}, {"thinking", ""}}}});
}

void a2oStream::stopThinking() {
  if (!think_open_) return;
  think_open_ = false;
  event("content_block_stop", object{{"index", think_idx_}});
}

void a2oStream::openTool(int64_t tool, std::string_view id, std::string_view name) {
  const int64_t block = next_idx_++;
  open_tools_[tool] = true;
  tool_blocks_[tool] = block;
  block_tools_[block] = tool;
  tool_order_.push_back(block);
  cur_tool_ = block;
  tool_seen_ = true;
  event("content_block_start",
        object{{"index", block},
               {"content_block", object{{"type", "tool_use"},
                                        {"id", id.empty() ? "toolu_" + core::NewID() : std::string(id)},
                                        {"name", name},
                                        {"input", object{}}}}});
}

// What a tool's argument filter still holds goes to that tool's block.
void a2oStream::flushArgs(int64_t tool, int64_t block) {
  auto f = f_args_.find(tool);
  if (f == f_args_.end()) return;
  const std::string rest = f->second->Flush();
  f_args_.erase(f);
  if (rest.empty()) return;
  cur_tool_ = block;
  argsDelta(rest);
}

void a2oStream::closeTools() {
  for (int64_t block : tool_order_) {
    if (auto it = block_tools_.find(block); it != block_tools_.end()) {
      flushArgs(it->second, block);
      tool_blocks_.erase(it->second);
      block_tools_.erase(it);
    }
  }
  for (int64_t block : tool_order_) event("content_block_stop", object{{"index", block}});
  tool_order_.clear();
  open_tools_.clear();
}

void a2oStream::textDelta(std::string_view t) {
  event("content_block_delta", object{{"index", text_idx_}, {"delta", object{{"type", "text_delta"}, {"text", t}}}});
}

void a2oStream::thinkingDelta(std::string_view t) {
  event("content_block_delta",
        object{{"index", think_idx_}, {"delta", object{{"type", "thinking_delta"}, {"thinking", t}}}});
}

void a2oStream::argsDelta(std::string_view partial) {
  event("content_block_delta",
        object{{"index", cur_tool_}, {"delta", object{{"type", "input_json_delta"}, {"partial_json", partial}}}});
}

void a2oStream::feed(std::string_view piece) {
  buf_.append(piece);
  size_t start = 0;
  for (;;) {
    const size_t nl = buf_.find('\n', start);
    if (nl == std::string::npos) break;
    line(std::string_view(buf_).substr(start, nl - start));
    start = nl + 1;
  }
  buf_.erase(0, start);
}

void a2oStream::line(std::string_view l) {
  l = core::trimSpace(l);
  if (l.empty() || l.starts_with(':') || !l.starts_with("data:")) return;
  const std::string_view payload = core::trimSpace(l.substr(5));
  if (done_) return;
  if (payload == "[DONE]") {
    close();
    return;
  }
  auto parsed = json::parse(payload, {.allow_invalid_utf8 = true});
  if (!parsed.ok() || !parsed->is_object()) return;
  if (obj(parsed->get_object(), "error")) {
    const std::string message = relay::streamError(*parsed);
    fail(message.empty() ? "上游返回错误" : message);
    return;
  }
  chunk(parsed->get_object());
}

void a2oStream::chunk(const object& c) {
  if (done_) return;
  if (const object* usage = obj(c, "usage")) {
    if (int64_t in = asInt(field(*usage, "prompt_tokens")); in > 0) usage_in_ = in;
    if (int64_t out = asInt(field(*usage, "completion_tokens")); out > 0) usage_out_ = out;
  }
  const object* choice = firstChoice(c);
  if (!choice) return;
  if (auto stop = stopReason(field(*choice, "finish_reason"))) {
    stop_ = stop;
    finish_seen_ = true;
  }
  const object* delta = obj(*choice, "delta");
  if (!delta) return;
  begin();
  if (auto t = text(*delta, "content"); !t.empty()) {
    closeTools();
    stopThinking();
    openText();
    std::string released = f_text_ ? f_text_->Write(t) : std::string(t);
    if (!released.empty()) textDelta(released);
  }
  if (auto r = text(*delta, "reasoning_content"); !r.empty()) {
    closeTools();
    stopText();
    std::string released = f_think_ ? f_think_->Write(r) : std::string(r);
    if (!released.empty()) {
      openThinking();
      thinkingDelta(released);
    }
  }
  if (const value* calls = field(*delta, "tool_calls"); calls && calls->is_array()) {
    for (const auto& cv : calls->get_array()) {
      if (!cv.is_object()) continue;
      const object& call = cv.get_object();
      stopText();
      stopThinking();
      const int64_t i = asInt(field(call, "index"));
      const object* fn = obj(call, "function");
      if (!open_tools_.contains(i)) openTool(i, text(call, "id"), fn ? text(*fn, "name") : std::string_view());
      cur_tool_ = tool_blocks_[i];
      if (fn) {
        if (auto args = text(*fn, "arguments"); !args.empty()) {
          if (!pairs_) {
            argsDelta(args);
          } else {
            auto& f = f_args_[i];
            if (!f) f = std::make_unique<privacy::runeFilter>(std::make_unique<privacy::literalFilter>(*pairs_));
            if (std::string released = f->Write(args); !released.empty()) argsDelta(released);
          }
        }
      }
    }
  }
}

void a2oStream::finish() {
  if (done_) return;
  if (finish_seen_) {
    close();
  } else {
    fail(kStreamCut);
  }
}

void a2oStream::fail(std::string_view message) {
  if (done_) return;
  done_ = true;
  error_ = message;
  event("error", object{{"error", object{{"type", "api_error"}, {"message", message}}}});
}

void a2oStream::whole(std::string_view completion) {
  if (done_) return;
  auto parsed = json::parse(completion, {.allow_invalid_utf8 = true});
  if (!parsed.ok()) {
    fail(parsed.error().wrap("解析 OpenAI 响应失败: {}").message);
    return;
  }
  if (!parsed->is_object()) {
    fail("解析 OpenAI 响应失败: 响应不是 JSON 对象");
    return;
  }
  const object& answer = parsed->get_object();
  if (obj(answer, "error")) {
    const std::string message = relay::streamError(*parsed);
    fail(message.empty() ? "上游返回错误" : message);
    return;
  }
  // The chunks the answer amounts to: its usage, its reasoning, then its text and tool calls with the finish reason,
  // so that the blocks come in the order a streamed answer gives them.
  if (const object* usage = obj(answer, "usage")) chunk(object{{"usage", *usage}});
  const object* c = firstChoice(answer);
  const object* msg = c ? obj(*c, "message") : nullptr;
  if (msg) {
    std::string_view reasoning = text(*msg, "reasoning_content");
    if (reasoning.empty()) reasoning = text(*msg, "reasoning");
    // Each part is whole: what a restoration filter holds back at its end is released before the next part.
    if (!reasoning.empty()) {
      chunk(object{{"choices", array{object{{"delta", object{{"reasoning_content", reasoning}}}}}}});
      if (std::string rest = f_think_ ? f_think_->Flush() : ""; !rest.empty()) {
        openThinking();
        thinkingDelta(rest);
      }
    }
    if (auto content = text(*msg, "content"); !content.empty()) {
      chunk(object{{"choices", array{object{{"delta", object{{"content", content}}}}}}});
      if (std::string rest = f_text_ ? f_text_->Flush() : ""; !rest.empty()) textDelta(rest);
    }
    object delta;
    if (const value* calls = field(*msg, "tool_calls"); calls && calls->is_array()) {
      array indexed;
      for (const auto& cv : calls->get_array()) {
        if (!cv.is_object()) continue;
        object call = cv.get_object();
        call["index"] = static_cast<int64_t>(indexed.size());
        indexed.push_back(std::move(call));
      }
      delta["tool_calls"] = std::move(indexed);
    }
    const value* reason = field(*c, "finish_reason");
    chunk(
        object{{"choices", array{object{{"delta", std::move(delta)}, {"finish_reason", reason ? *reason : value()}}}}});
  }
  close();
}

void a2oStream::close() {
  if (done_) return;
  begin();
  done_ = true;
  if (f_think_) {
    if (std::string rest = f_think_->Flush(); !rest.empty()) {
      closeTools();
      stopText();
      openThinking();
      thinkingDelta(rest);
    }
  }
  // The argument filters, in the order of their tools' blocks.
  std::vector<std::pair<int64_t, int64_t>> open;  // block, tool
  for (const auto& [tool, f] : f_args_) {
    if (auto b = tool_blocks_.find(tool); b != tool_blocks_.end()) open.emplace_back(b->second, tool);
  }
  std::sort(open.begin(), open.end());
  for (const auto& [block, tool] : open) flushArgs(tool, block);
  f_args_.clear();
  if (f_text_) {
    if (std::string rest = f_text_->Flush(); !rest.empty()) {
      closeTools();
      stopThinking();
      openText();
      textDelta(rest);
    }
  }
  stopText();
  stopThinking();
  closeTools();
  const std::string stop = stop_ ? *stop_ : (tool_seen_ ? "tool_use" : "end_turn");
  event("message_delta", object{{"delta", object{{"stop_reason", stop}, {"stop_sequence", nullptr}}},
                                {"usage", object{{"output_tokens", usage_out_}}}});
  event("message_stop", object{});
}

relay::ForwardResult writeAnthropicFromOpenAI(http::ResponseWriter& w, upstream::Response& answer, bool stream,
                                              privacy::Filter* filter, relay::respSink* client_sink,
                                              relay::respSink* channel_sink, int64_t prompt_estimate) {
  relay::ForwardResult result;
  result.status = answer.status();
  ClientOutput client(w, answer, client_sink, result);
  auto emit = [&](std::string_view bytes, bool flush) { client.write(bytes, flush); };
  const bool success = result.status >= 200 && result.status <= 299;
  if (stream && success) {
    w.header().set("Content-Type", "text/event-stream; charset=utf-8");
    w.header().set("Cache-Control", "no-cache");
    w.writeHeader(answer.status());
    a2oStream translator([&](std::string_view bytes) { emit(bytes, true); }, "", prompt_estimate, filter);
    StreamOrWhole body([&](std::string_view piece) { translator.feed(piece); });
    const relay::sseScanner scanner =
        relay::readStreamedAnswer(answer, channel_sink, [&](std::string_view piece) { body.feed(piece); });
    body.finish();
    if (body.whole()) {
      translator.whole(body.body());
      result.usage = relay::parseUsageFromJSON(body.body());
      result.meta = relay::collectJSONMeta(body.body());
    } else {
      translator.finish();
      result.usage = scanner.usage();
      result.meta = scanner.meta();
    }
    result.stream_error = scanner.errMsg().empty() ? translator.error() : scanner.errMsg();
  } else {
    auto whole = relay::takeWholeAnswer(answer, result);
    if (!whole) return result;  // nothing written: the caller answers with the channel's failure
    std::string body = std::move(*whole);
    result.usage = relay::parseUsageFromJSON(body);
    result.meta = relay::collectJSONMeta(body);
    if (channel_sink) channel_sink->write(body);
    std::string out;
    if (!success) {
      // The channel's refusal in the form the client reads, so that it can tell its user why.
      out = anthropicErrorFromOpenAI(result.status, body);
    } else if (auto failed = relay::streamErrorFromJSON(body); !failed.empty()) {
      result.status = 502;
      result.stream_error = failed;
      out = anthropicErrorFromOpenAI(502, body);
    } else if (auto translated = openAIResponseToAnthropic(body, prompt_estimate); translated.ok()) {
      out = std::move(*translated);
    } else {
      // An answer that cannot be read is no success, whatever its status said.
      result.status = 502;
      result.stream_error = translated.error().message;
      out = anthropicError(502, result.stream_error);
    }
    if (filter) out = privacy::restoreWhole(*filter, out);
    w.header().set("Content-Type", "application/json; charset=utf-8");
    w.writeHeader(result.status);
    if (!out.empty()) emit(out, false);
  }
  answer.close();
  if (!result.stream_error.empty() && result.status >= 200 && result.status <= 399) result.status = 502;
  return result;
}

}  // namespace corvane::translate
