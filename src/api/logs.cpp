/*
 * Serves the request log and call history: paged listing, free-text search, filtered call queries,
 * single-call detail and clearing. Rows come from app.calls(), and each row is tagged with whether
 * app.details() still holds its body. The plain log listing falls back to the in-memory log ring
 * when history returns nothing for the first page. Answers are built in a std::map, so their
 * top-level keys go out sorted. Clearing changes the chosen stores and then saves both.
 */
#include "api/logs.hpp"

#include <algorithm>
#include <charconv>

#include "app.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "core/time.hpp"
#include "http/helpers.hpp"
#include "stats/filter.hpp"

namespace corvane::api {
namespace {

using history::LogEntry;

// Far beyond any history, and far enough from the type's limits that offset + count cannot overflow.
constexpr int64_t kQueryIntMax = int64_t{1} << 40;

// A decimal integer read from the start of the parameter ("12abc" is 12), clamped to ±kQueryIntMax; `def` when
// there is none.
int64_t leadingInt(const http::Request& r, std::string_view name, int64_t def) {
  auto v = r.query(name);
  if (!v) return def;
  const std::string_view s = *v;
  int64_t n = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // from_chars accepts a leading minus but no plus sign or spaces, so "+5" or " 5" yield the
  // default.
  if (ptr == s.data()) return def;
  // On overflow from_chars leaves n as it was, so the sign is read from the text instead: a
  // 25-digit negative number gives -kQueryIntMax.
  if (ec == std::errc::result_out_of_range) return s.starts_with('-') ? -kQueryIntMax : kQueryIntMax;
  return std::clamp(n, -kQueryIntMax, kQueryIntMax);
}

json::value logRow(const LogEntry& e, history::detailStore& details) {
  json::value row = toJSON(e);
  row.as_object()["has_detail"] = details.has(e.id);
  return row;
}

json::array rows(const std::vector<LogEntry>& entries, history::detailStore& details) {
  json::array out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back(logRow(e, details));
  return out;
}

bool logEntryMatches(const std::string& q, const LogEntry& e) {
  // An empty query matches everything. The query must already be lower-cased, because only the
  // entry's fields are folded here.
  if (q.empty()) return true;
  // The fields are joined with spaces, so a query can span two of them: "gpt-4 openai" matches
  // model gpt-4 on channel openai.
  const std::string text =
      core::toLowerUnicode(e.model + " " + e.channel + " " + e.path + " " + e.method + " " + e.err);
  return text.find(q) != std::string::npos;
}

// Answers are maps: their keys go out sorted, the records inside keep their own order.
void writeMap(http::ResponseWriter& w, int status, std::map<std::string, json::value> fields) {
  json::object o;
  for (auto& [k, v] : fields) o[k] = std::move(v);
  http::writeJSON(w, status, o);
}

void detail(App& app, http::ResponseWriter& w, http::Request& r, bool calls_page) {
  const auto details = app.details();
  auto d = details->get(std::string(r.pathValue("id")));
  if (d) {
    http::writeJSON(w, 200, toJSON(*d));
    return;
  }
  // A missing detail answers 404 with a message that states the store's keep limit; the calls page
  // and the log page get different wording.
  const int64_t keep = details->keep();
  http::writeError(
      w, 404,
      calls_page ? fmt::format("该次调用的正文详情已被清理(详情只保留最近 {} 条),调用元数据仍在日志分片中", keep)
                 : fmt::format("该次调用的正文详情已被清理(详情只保留最近 {} 条,可在设置页调大或改为保留全部日志);"
                               "调用元数据仍在日志分片中,如需删除这些只有元数据的记录,可在日志页点「清理无详情日志」",
                               keep),
      "invalid_request_error");
}

}  // namespace

void handleLogs(App& app, http::ResponseWriter& w, http::Request& r) {
  int64_t n = leadingInt(r, "n", 100);
  // Out-of-range page sizes reset to the default instead of being clamped: n=0 and n=5000 both
  // give 100.
  if (n < 1 || n > 2000) n = 100;
  const int64_t offset = std::max<int64_t>(0, leadingInt(r, "offset", 0));
  const std::string q = core::toLowerUnicode(core::trimSpace(r.query("q").value_or("")));
  auto& calls = app.calls();
  const auto details = app.details();
  auto has = [&](const std::string& id) { return details->has(id); };
  std::map<std::string, json::value> out{{"shards", calls.shards()},
                                         {"bytes", calls.diskBytes()},
                                         {"keep", calls.keepLimit()},
                                         {"orphans", calls.countOrphans(has)}};
  // A search ignores n and offset. It passes 500 to calls.search and answers with offset 0, total
  // equal to the records returned, and has_more from the store.
  if (!q.empty()) {
    auto page = calls.search(500, [&](const LogEntry& e) { return logEntryMatches(q, e); });
    out["logs"] = rows(page.records, *details);
    out["total"] = static_cast<int64_t>(page.records.size());
    out["offset"] = 0;
    out["query"] = q;
    out["searched"] = true;
    out["has_more"] = page.more;
    writeMap(w, 200, std::move(out));
    return;
  }
  auto page = calls.list(n, offset);
  // When history returns nothing for the first page, n entries from the log ring are shown
  // instead, while total still comes from history.
  if (page.empty() && offset == 0) page = app.logRing().List(n);
  const int64_t total = calls.count();
  out["logs"] = rows(page, *details);
  out["total"] = total;
  out["offset"] = offset;
  // With total 250, offset 200 and a page of 50, 250 < 250 gives has_more false; at offset 100 it
  // is 200 < 250, true.
  out["has_more"] = !page.empty() && offset + static_cast<int64_t>(page.size()) < total;
  writeMap(w, 200, std::move(out));
}

void handleCalls(App& app, http::ResponseWriter& w, http::Request& r) {
  int64_t n = leadingInt(r, "n", 200);
  if (n < 1 || n > 2000) n = 200;
  int64_t offset = std::max<int64_t>(0, leadingInt(r, "offset", 0));
  stats::Filter f = stats::filterFromRequest(r);
  const std::string status = core::trimmed(r.query("status").value_or(""));
  // unfiltered is decided from the parameters as given, with blank dates counting as absent,
  // before filterDateRange checks them.
  const bool unfiltered = core::trimSpace(f.from).empty() && core::trimSpace(f.to).empty() && f.client.empty() &&
                          f.channel.empty() && f.model.empty() && f.q.empty() && status.empty();
  if (Status st = stats::filterDateRange(f); !st.ok()) {
    http::writeError(w, 400, st.error().message, "invalid_request_error");
    return;
  }
  auto& calls = app.calls();
  const auto details = app.details();
  std::map<std::string, json::value> out{{"shards", calls.shards()}, {"bytes", calls.diskBytes()}};
  if (unfiltered) {
    out["calls"] = rows(calls.list(n, offset), *details);
    out["total"] = calls.count();
    out["offset"] = offset;
    out["filtered"] = false;
    writeMap(w, 200, std::move(out));
    return;
  }
  const std::string q = core::toLowerUnicode(f.q);
  auto matches = [&](const LogEntry& e) {
    const std::string day = core::localDate(e.ts);
    // Days compare as strings against from and to, and both bounds are inclusive.
    if (day < f.from || day > f.to) return false;
    if (!f.client.empty() && !core::equalFold(f.client, e.client)) return false;
    if (!f.channel.empty() && !core::equalFold(f.channel, e.channel)) return false;
    if (!f.model.empty() && !core::equalFold(f.model, e.model)) return false;
    if (!logEntryMatches(q, e)) return false;
    // ok covers 2xx and 3xx, and err covers everything else, status 0 included; probe selects
    // probe calls whatever their status, and any other status value filters nothing.
    if (status == "ok") return e.status >= 200 && e.status <= 399;
    if (status == "err") return e.status < 200 || e.status >= 400;
    if (status == "probe") return e.probe;
    return true;
  };
  // The scan is capped at the keep limit. found.matches can exceed the records returned, and
  // capped reports exactly that case.
  auto found = calls.searchCapped(calls.keepLimit(), matches);
  const auto returned = static_cast<int64_t>(found.records.size());
  // Offset is clamped to what was returned, so a page past the end comes out empty instead of out
  // of range: with 30 returned, offset 50 and n 20, the offset becomes 30 and the slice is empty.
  offset = std::min(offset, returned);
  const auto end = std::min(returned, offset + n);
  out["calls"] = rows({found.records.begin() + offset, found.records.begin() + end}, *details);
  out["total"] = found.matches;
  out["offset"] = offset;
  out["filtered"] = true;
  out["capped"] = returned < found.matches;
  writeMap(w, 200, std::move(out));
}

void handleLogDetail(App& app, http::ResponseWriter& w, http::Request& r) {
  detail(app, w, r, false);
}
void handleCallDetail(App& app, http::ResponseWriter& w, http::Request& r) {
  detail(app, w, r, true);
}

void handleClearLogs(App& app, http::ResponseWriter& w, http::Request& r) {
  std::string scope = r.query("scope").value_or("");
  if (scope.empty()) scope = "all";
  auto& calls = app.calls();
  const auto details = app.details();
  int64_t n_calls = 0, n_details = 0, n_orphans = 0;
  // The calls scope empties history and the ring but keeps details, details keeps the call rows,
  // and orphans drops rows whose detail is gone.
  if (scope == "calls") {
    n_calls = calls.count();
    calls.clear();
    app.logRing().Clear();
  } else if (scope == "details") {
    n_details = details->storedCount();
    details->clear();
  } else if (scope == "orphans") {
    n_orphans = calls.dropOrphans([&](const std::string& id) { return details->has(id); });
  } else {
    // Any unrecognised scope clears everything and is echoed back as all.
    scope = "all";
    n_calls = calls.count();
    n_details = details->storedCount();
    calls.clear();
    details->clear();
    app.logRing().Clear();
  }
  // Both stores are saved whatever the scope, including one that did not change.
  app.saveCalls();
  app.saveDetails();
  log::logf("[logs] 清理日志(scope={}): 调用记录 {} 条, 详情 {} 条, 无详情记录 {} 条(用量统计不受影响)", scope, n_calls,
            n_details, n_orphans);
  std::map<std::string, json::value> out;
  out["ok"] = true;
  out["scope"] = scope;
  out["calls"] = n_calls;
  out["details"] = n_details;
  out["orphans"] = n_orphans;
  out["total"] = calls.count();
  out["shards"] = calls.shards();
  out["note"] = "用量统计、模型验真与脱敏拦截统计分别独立保存,清理日志不影响它们";
  writeMap(w, 200, std::move(out));
}

}  // namespace corvane::api
