#include "verify/probe_run.hpp"

#include "verify/file_fields.hpp"

namespace corvane::verify {
namespace {

json::array texts(const std::vector<std::string>& v) {
  json::array a;
  for (const auto& s : v) a.emplace_back(s);
  return a;
}

Status fromJSON(const json::value& v, ProbeItem& out) {
  if (!v.is_object()) return damagedField("items");
  const json::object& o = v.get_object();
  ProbeItem item;
  for (Status st : {readText(o, "q", item.q), readTexts(o, "expected", item.expected),
                    readText(o, "reply", item.reply), readBool(o, "pass", item.pass), readText(o, "note", item.note),
                    readText(o, "err", item.err), readInt(o, "prompt_tokens", item.prompt_tokens)}) {
    if (!st.ok()) return st;
  }
  out = std::move(item);
  return Ok();
}

}  // namespace

json::value toJSON(const ProbeItem& item) {
  json::object o{{"q", item.q}, {"expected", texts(item.expected)}, {"reply", item.reply}, {"pass", item.pass}};
  if (!item.note.empty()) o["note"] = item.note;
  if (!item.err.empty()) o["err"] = item.err;
  if (item.prompt_tokens != 0) o["prompt_tokens"] = item.prompt_tokens;
  return o;
}

json::value toJSON(const ProbeRun& run) {
  json::object o{{"id", run.id}, {"ts", core::formatRFC3339(run.ts)}};
  if (!run.channel_id.empty()) o["channel_id"] = run.channel_id;
  o["channel"] = run.channel;
  o["model"] = run.model;
  o["kind"] = run.kind;
  if (!run.upstream.empty()) o["upstream"] = run.upstream;
  if (!run.fp.empty()) o["fp"] = run.fp;
  o["prompt_tokens"] = run.prompt_tokens;
  o["completion_tokens"] = run.completion_tokens;
  o["dur_ms"] = run.dur_ms;
  o["total"] = run.total;
  o["passed"] = run.passed;
  if (run.errors != 0) o["errors"] = run.errors;
  o["score"] = run.score;
  json::array items;
  for (const auto& item : run.items) items.push_back(toJSON(item));
  o["items"] = std::move(items);
  if (!run.err.empty()) o["err"] = run.err;
  return o;
}

Status fromJSON(const json::value& v, ProbeRun& out) {
  if (!v.is_object()) return damagedField("runs");
  const json::object& o = v.get_object();
  ProbeRun run;
  for (Status st : {readText(o, "id", run.id), readTime(o, "ts", run.ts), readText(o, "channel_id", run.channel_id),
                    readText(o, "channel", run.channel), readText(o, "model", run.model), readText(o, "kind", run.kind),
                    readText(o, "upstream", run.upstream), readText(o, "fp", run.fp),
                    readInt(o, "prompt_tokens", run.prompt_tokens),
                    readInt(o, "completion_tokens", run.completion_tokens), readInt(o, "dur_ms", run.dur_ms),
                    readInt(o, "total", run.total), readInt(o, "passed", run.passed), readInt(o, "errors", run.errors),
                    readDouble(o, "score", run.score), readText(o, "err", run.err)}) {
    if (!st.ok()) return st;
  }
  if (const json::value* items = o.if_contains("items"); items && !items->is_null()) {
    if (!items->is_array()) return damagedField("items");
    for (const auto& e : items->get_array()) {
      ProbeItem item;
      if (Status st = fromJSON(e, item); !st.ok()) return st;
      run.items.push_back(std::move(item));
    }
  }
  out = std::move(run);
  return Ok();
}

}  // namespace corvane::verify
