/*
 * Runs a single test request against a channel and turns its answer into text a person can read.
 * checkModel chooses the model. checkChannel sends the prompt through the relayer's doOne under a
 * CancelWatch and reads at most kCheckReadMax bytes. answerText pulls reply text or an error
 * message out of that body, and cutReply shortens the text at a UTF-8 boundary.
 */
#include "api/channel_check.hpp"

#include "api/prompt_call.hpp"

#include "core/json.hpp"
#include "core/strings.hpp"
#include "http/helpers.hpp"
#include "upstream/cancel_watch.hpp"
#include "verify/grading.hpp"

namespace corvane::api {
namespace {

// Uses the steady clock, so wall-clock changes do not skew the duration.
int64_t msSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

std::string checkModel(const config::Channel& ch, std::string_view requested) {
  // A blank or space-only request counts as none and falls back to the channel's list.
  std::string model = core::trimmed(requested);
  if (!model.empty()) return model;
  if (!ch.models.empty()) return ch.models.front();
  return {};
}

std::string answerText(std::string_view body) {
  // Reply text wins; the body is read as an error shape only when no reply text comes out of it.
  if (std::string text = verify::extractReplyText(body); !text.empty()) return text;
  auto doc = json::parse(body, {.allow_invalid_utf8 = true});
  const json::object* o = doc.ok() ? doc->if_object() : nullptr;
  if (!o) return {};
  // {"error": {"message": …}} of both protocols, {"error": "…"}, or a bare {"message": …}.
  if (const json::value* e = o->if_contains("error")) {
    if (e->is_string()) return std::string(e->get_string());
    // For an object error, message is looked up inside it instead of at the top level.
    if (const json::object* eo = e->if_object()) o = eo;
  }
  if (const json::value* m = o->if_contains("message"); m && m->is_string()) return std::string(m->get_string());
  return {};
}

CheckResult checkChannel(upstream::Relayer& relayer, const config::Channel& ch, size_t key, std::string_view model,
                         std::string_view prompt, std::chrono::milliseconds limit,
                         const std::atomic<bool>* client_gone) {
  const PromptCall call = promptCall(ch, model, prompt, 32);
  http::Headers headers;
  headers.add("Content-Type", "application/json");
  const auto t0 = std::chrono::steady_clock::now();
  CheckResult out;
  upstream::CancelWatch watch(limit, client_gone);
  auto res = relayer.doOne(ch, call.endpoint, call.body, headers, watch.flag(), key);
  if (!res.ok()) {
    out.dur_ms = msSince(t0);
    // Only an expired watch is reported as a timeout; any other failure, including the client
    // leaving, carries the transport's own message.
    out.error = watch.expired() ? "测试超时: " + http::formatDur(limit.count()) + " 内没有回应" : res.error().message;
    return out;
  }
  auto& response = **res;
  out.status = response.status();
  // The buffer is sized to the maximum up front and shrunk to the bytes actually read afterwards.
  out.reply.resize(kCheckReadMax);
  size_t got = 0;
  while (got < kCheckReadMax) {
    // A read may return fewer bytes than asked, so the loop continues until the buffer is full,
    // the body ends or a read fails.
    auto n = response.read(out.reply.data() + got, kCheckReadMax - got);
    // A body that breaks off or outlasts the limit still shows what came of it.
    if (!n.ok() || *n == 0) break;
    got += *n;
  }
  out.reply.resize(got);
  response.close();
  out.dur_ms = msSince(t0);
  return out;
}

std::string cutReply(std::string_view s, size_t max) {
  if (s.size() <= max) return std::string(s);
  size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return std::string(s.substr(0, cut)) + "…";
}

}  // namespace corvane::api
