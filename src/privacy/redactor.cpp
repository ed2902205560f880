#include "privacy/redactor.hpp"

#include <algorithm>
#include <cstring>

#include "core/json.hpp"
#include "core/strings.hpp"

namespace corvane::privacy {
namespace {

bool wordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool digitsAndDots(std::string_view v) {
  bool dot = false;
  for (char c : v) {
    if (c == '.') {
      dot = true;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dot;
}

// The byte at `p` starts inside an escape sequence of raw JSON: an odd run of backslashes ends just before it.
bool escapedAt(std::string_view t, size_t p) {
  size_t run = 0;
  while (p > run && t[p - run - 1] == '\\') ++run;
  return run % 2 == 1;
}

bool boundaryOK(std::string_view t, std::string_view v, size_t p) {
  const size_t e = p + v.size();
  const bool first_word = wordByte(v.front()), last_word = wordByte(v.back());
  const bool numeric = digitsAndDots(v);
  if (p > 0 && first_word && wordByte(t[p - 1])) return false;
  if (p >= 2 && first_word && t[p - 1] == '.' && wordByte(t[p - 2]) && numeric) return false;
  if (e < t.size() && last_word && wordByte(t[e])) return false;
  if (e + 1 < t.size() && last_word && t[e] == '.' && wordByte(t[e + 1]) && numeric) return false;
  return true;
}

constexpr size_t kGramBits = 1 << 16;

uint32_t gramAt(const char* p) {
  uint32_t g;
  std::memcpy(&g, p, sizeof g);
  return g;
}

size_t gramSlot(uint32_t g) {
  return (g * 2654435761u) >> 16;
}

// The end of the JSON string literal opening at `open` (the index of its closing quote, or npos), and whether
// it holds an escape sequence.
size_t literalEnd(std::string_view body, size_t open, bool& escaped) {
  escaped = false;
  for (size_t from = open + 1;;) {
    const size_t q = body.find('"', from);
    if (q == std::string_view::npos) return q;
    // Looked for before the quote only: searching the rest of the body would make a body of many short strings
    // and one late escape cost quadratic time.
    if (body.substr(from, q - from).find('\\') == std::string_view::npos) return q;
    escaped = true;
    if (!escapedAt(body, q)) return q;
    from = q + 1;
  }
}

const std::vector<std::string_view>& skipKeys() {
  static const std::vector<std::string_view> k = {
      "data", "image_url", "url", "b64_json", "file_data", "signature", "encrypted_content", "redacted_thinking"};
  return k;
}

}  // namespace

std::string encodeJSONString(std::string_view s) {
  return json::quoted(s, /*html_escape=*/false);
}

Result<std::unique_ptr<Redactor>> Redactor::New(const std::vector<Pair>& pairs, std::optional<AutoOptions> auto_opts) {
  std::unique_ptr<Redactor> r(new Redactor());
  MutexLock lock(r->mu_);
  for (const auto& p : pairs) {
    const std::string value = core::trimmed(p.Value), rep = core::trimmed(p.Replace);
    if (value.empty() || rep.empty()) continue;
    if (value == rep) return Error(ErrorKind::InvalidInput, "替换值不能与真实值相同");
    if (auto it = r->replBy_.find(value); it != r->replBy_.end()) {
      if (it->second != rep) return Error(ErrorKind::InvalidInput, "真实值重复登记且替换值不同");
      continue;
    }
    if (r->pairs_.contains(rep)) return Error(ErrorKind::InvalidInput, "替换值冲突:" + rep + " 已用于其他真实值");
    r->values_.push_back(value);
    r->replBy_[value] = rep;
    r->pairs_[rep] = value;
  }
  std::stable_sort(r->values_.begin(), r->values_.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (size_t i = 0; i < r->values_.size(); ++i) {
    const std::string& v = r->values_[i];
    r->reps_.push_back(r->replBy_.at(v));
    if (v.size() < 4) {
      r->shortValues_.push_back(i);
    } else {
      r->grams_.emplace_back(gramAt(v.data()), i);
    }
  }
  std::sort(r->grams_.begin(), r->grams_.end());
  if (!r->grams_.empty()) r->gramBits_.assign(kGramBits / 64, 0);  // a call without such values skips the table
  for (const auto& [g, i] : r->grams_) r->gramBits_[gramSlot(g) / 64] |= uint64_t{1} << (gramSlot(g) % 64);
  r->auto_ = auto_opts;
  return r;
}

void Redactor::Reset() {
  MutexLock lock(mu_);
  pairs_.clear();
}

std::map<std::string, std::string> Redactor::snapshotPairs() const {
  MutexLock lock(mu_);
  return {pairs_.begin(), pairs_.end()};
}

std::unique_ptr<Filter> Redactor::ResponseFilterJSON() const {
  auto pairs = snapshotPairs();
  // In raw JSON both sides are JSON-encoded: a chosen replacement with a quote or a backslash is written escaped
  // by the model too.
  auto inner = [](std::string_view s) {
    std::string quoted = encodeJSONString(s);
    return quoted.substr(1, quoted.size() - 2);
  };
  std::map<std::string, std::string> emit;
  for (const auto& [pseudo, real] : pairs) emit[inner(pseudo)] = inner(real);
  return std::make_unique<literalFilter>(std::move(pairs), std::move(emit));
}

bool Redactor::knows(std::string_view value) const {
  MutexLock lock(mu_);
  return replBy_.find(value) != replBy_.end();
}

std::string Redactor::registerLocked(std::string_view value, std::string candidate) {
  replBy_[std::string(value)] = candidate;
  pairs_[candidate] = std::string(value);
  return candidate;
}

std::optional<std::string> Redactor::ensureAutoReplace(std::string_view value, Generator gen) {
  MutexLock lock(mu_);
  if (auto it = replBy_.find(value); it != replBy_.end()) return it->second;
  for (int i = 0; i < 32; ++i) {
    std::string candidate = gen(value, i);
    if (!pairs_.contains(candidate)) return registerLocked(value, std::move(candidate));
  }
  const std::string sample = gen(value, 32);
  while (fallbackSeq_ < 65536) {
    std::string candidate = fallbackReplace(sample, ++fallbackSeq_);
    if (candidate.empty()) break;
    if (!pairs_.contains(candidate)) return registerLocked(value, std::move(candidate));
  }
  return std::nullopt;
}

std::vector<span> resolveOverlaps(std::vector<span> spans) {
  // Ordered through indexes, so that the spans themselves are not moved: by start, longer first, and at equal
  // start and length in the order found (configured values before detections), as a stable sort would leave them.
  std::vector<uint32_t> order(spans.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const span &x = spans[a], &y = spans[b];
    if (x.s != y.s) return x.s < y.s;
    if (x.e - x.s != y.e - y.s) return x.e - x.s > y.e - y.s;
    return a < b;
  });
  std::vector<span> kept;
  kept.reserve(spans.size());
  for (uint32_t i : order) {
    span& sp = spans[i];
    if (kept.empty() || sp.s >= kept.back().e) {
      kept.push_back(std::move(sp));
      continue;
    }
    span& last = kept.back();
    if (sp.e - sp.s > last.e - last.s && sp.e > last.e) last = std::move(sp);
  }
  return kept;
}

Redaction Redactor::finish(std::string_view text, std::vector<span> spans) {
  Redaction out;
  spans = resolveOverlaps(std::move(spans));
  if (spans.empty()) return out;
  std::string result;
  result.reserve(text.size());
  size_t at = 0;
  for (const auto& sp : spans) {
    result.append(text.substr(at, sp.s - at));
    result.append(sp.rep);
    at = sp.e;
    ++out.count;
    const bool seen = std::any_of(out.hits.begin(), out.hits.end(), [&](const Hit& h) { return h.Value == sp.value; });
    if (!seen) out.hits.push_back({std::string(sp.value), sp.rep, std::string(sp.kind)});
  }
  result.append(text.substr(at));
  out.replaced = std::move(result);
  return out;
}

std::vector<span> Redactor::configuredSpans(std::string_view t,
                                            const std::function<bool(std::string_view, size_t)>& accept) {
  std::vector<span> spans;
  // Overlapping occurrences are all found: every position is tried, and the search for a short value resumes one
  // byte after each occurrence.
  auto found = [&](size_t i, size_t p) {
    if (accept(values_[i], p)) spans.push_back({p, p + values_[i].size(), values_[i], reps_[i], "list"});
  };
  if (!grams_.empty() && t.size() >= 4) {
    for (size_t p = 0; p + 4 <= t.size(); ++p) {
      const uint32_t g = gramAt(t.data() + p);
      if (!(gramBits_[gramSlot(g) / 64] >> (gramSlot(g) % 64) & 1)) continue;
      for (auto it = std::lower_bound(grams_.begin(), grams_.end(), std::pair<uint32_t, size_t>(g, 0));
           it != grams_.end() && it->first == g; ++it) {
        if (t.substr(p).starts_with(values_[it->second])) found(it->second, p);
      }
    }
  }
  for (size_t i : shortValues_) {
    for (size_t p = t.find(values_[i]); p != std::string_view::npos; p = t.find(values_[i], p + 1)) found(i, p);
  }
  return spans;
}

Redaction Redactor::Redact(std::string_view t) {
  if (t.empty() || !Enabled()) return {};
  // Raw JSON text: an occurrence that starts inside an escape sequence (\nodeA) is not the value.
  std::vector<span> spans = configuredSpans(t, [&](std::string_view, size_t p) { return !escapedAt(t, p); });
  int64_t fresh = 0;
  if (auto_ && auto_->anyOn()) fresh = collectAuto(*this, *auto_, t, spans, /*escape_aware=*/true);
  Redaction r = finish(t, std::move(spans));
  r.newAuto = fresh;
  return r;
}

Redaction Redactor::redactTextWith(std::string_view t, bool detectors) {
  std::vector<span> spans = configuredSpans(t, [&](std::string_view v, size_t p) { return boundaryOK(t, v, p); });
  int64_t fresh = 0;
  if (detectors && auto_ && auto_->anyOn()) fresh = collectAuto(*this, *auto_, t, spans, /*escape_aware=*/false);
  Redaction r = finish(t, std::move(spans));
  r.newAuto = fresh;
  return r;
}

Redaction Redactor::RedactText(std::string_view t) {
  if (!Enabled()) return {};
  return redactTextWith(t, true);
}

Redaction Redactor::RedactJSON(std::string_view body, bool known_valid) {
  if (body.empty() || !Enabled()) return {};
  if (!known_valid && !json::parse(body, {.allow_invalid_utf8 = true}).ok()) return Redact(body);
  Redaction total;
  std::string out;    // started at the first replacement: a body with nothing to replace is never copied
  size_t copied = 0;  // body[0, copied) is in `out`
  std::string unescaped;
  std::vector<char> stack;
  bool after_colon = false;
  std::optional<std::string> key;
  for (size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '"') {
      bool escaped = false;
      const size_t j = literalEnd(body, i, escaped);
      if (j == std::string_view::npos) return Redact(body);
      const std::string_view literal = body.substr(i, j - i + 1);
      const size_t open = i;
      i = j;
      // A literal without escapes is its own text; the body was validated, so it holds no control bytes.
      std::string_view text = literal.substr(1, literal.size() - 2);
      if (escaped) {
        if (!json::decodeStringLiteral(text, unescaped)) continue;
        text = unescaped;
      }
      const bool is_key = !stack.empty() && stack.back() == '{' && !after_colon;
      bool detectors = false;
      if (!is_key) {
        const bool skipped = key && std::find(skipKeys().begin(), skipKeys().end(), *key) != skipKeys().end();
        const bool data_url = (text.starts_with("data:") || text.starts_with("DATA:")) && text.size() > 5;
        detectors = !skipped && !data_url;
      }
      Redaction r = redactTextWith(text, detectors);
      if (is_key) key = std::string(text);
      if (!is_key && !stack.empty() && stack.back() == '{') after_colon = false;
      if (r.count > 0) {
        if (copied == 0) out.reserve(body.size() + body.size() / 8);
        out.append(body, copied, open - copied);
        json::appendQuoted(out, *r.replaced, /*html_escape=*/false);
        copied = j + 1;
        total.count += r.count;
        for (auto& h : r.hits) {
          const bool seen =
              std::any_of(total.hits.begin(), total.hits.end(), [&](const Hit& x) { return x.Value == h.Value; });
          if (!seen) total.hits.push_back(std::move(h));
        }
      }
      total.newAuto += r.newAuto;
      continue;
    }
    switch (c) {
      case ':':
        after_colon = true;
        break;
      case ',':
        if (!stack.empty() && stack.back() == '{') {
          after_colon = false;
          key.reset();
        }
        break;
      case '{':
        stack.push_back('{');
        after_colon = false;
        break;
      case '[':
        stack.push_back('[');
        break;
      case '}':
      case ']':
        if (!stack.empty()) stack.pop_back();
        break;
      default:
        break;
    }
  }
  if (total.count > 0) {
    out.append(body, copied);
    total.replaced = std::move(out);
  }
  return total;
}

}  // namespace corvane::privacy
