#include <algorithm>
#include <optional>

#include "core/strings.hpp"
#include "privacy/filter.hpp"

namespace corvane::privacy {
namespace {

bool wordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The length of the longest beginning of `s` that does not end inside an incomplete UTF-8 sequence: a valid lead
// byte followed by fewer continuation bytes than it needs, every byte present still valid for it. Surrogates
// (ED A0..BF) count as sequences: texts carry a lone surrogate escape in that form (core/json).
size_t completePrefix(std::string_view s) {
  for (size_t back = 1; back <= 3 && back <= s.size(); ++back) {
    const auto lead = static_cast<unsigned char>(s[s.size() - back]);
    if ((lead & 0xC0) == 0x80) continue;  // a continuation byte: its lead is further back
    const size_t need = lead >= 0xC2 && lead <= 0xDF   ? 2
                        : lead >= 0xE0 && lead <= 0xEF ? 3
                        : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                       : 0;
    if (need == 0 || back >= need) return s.size();  // ASCII, a byte that never starts a sequence, or complete
    for (size_t k = 1; k < back; ++k) {
      const auto c = static_cast<unsigned char>(s[s.size() - back + k]);
      unsigned char lo = 0x80, hi = 0xBF;
      if (k == 1) {
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
      }
      if (c < lo || c > hi) return s.size();  // can never complete: pass it on
    }
    return s.size() - back;
  }
  return s.size();
}

}  // namespace

literalFilter::literalFilter(std::map<std::string, std::string> pairs, std::map<std::string, std::string> emit)
    : pairs_(std::move(pairs)), emit_(std::move(emit)), has_emit_(!emit_.empty()) {
  for (const auto& [pattern, replacement] : has_emit_ ? emit_ : pairs_) {
    if (!pattern.empty()) patterns_.push_back(pattern);
  }
  std::stable_sort(patterns_.begin(), patterns_.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const auto& p : patterns_) max_len_ = std::max(max_len_, p.size());
}

const std::string& literalFilter::out(const std::string& pattern) const {
  return has_emit_ ? emit_.at(pattern) : pairs_.at(pattern);
}

bool literalFilter::findNext(size_t from, bool final, Found& best, std::vector<size_t>& next) const {
  bool found = false;
  for (size_t k = 0; k < patterns_.size(); ++k) {
    const std::string& p = patterns_[k];
    // The first occurrence not glued to a word character. Looking past a glued one (rather than giving up on the
    // pattern for this search) keeps the restoration independent of where the answer was cut. `pending_` does not
    // change during a drain, so an occurrence found once stays valid until the scan passes it.
    size_t& at = next[k];
    if (at == kUnknown || (at != std::string::npos && at < from)) {
      at = pending_.find(p, from);
      for (; at != std::string::npos; at = pending_.find(p, at + 1)) {
        const char before = at > 0 ? pending_[at - 1] : prev_;
        const size_t end = at + p.size();
        if (wordByte(before) || (end < pending_.size() && wordByte(pending_[end]))) continue;
        break;
      }
    }
    if (at == std::string::npos) continue;
    const bool incomplete = at + p.size() == pending_.size() && !final;
    if (!found || at < best.start || (at == best.start && p.size() > best.len)) {
      best = {at, p.size(), incomplete, &p};
      found = true;
    }
  }
  return found;
}

std::string literalFilter::drain(bool final) {
  std::string result;
  size_t c = 0;
  Found f;
  bool stopped_incomplete = false;
  std::vector<size_t> next(patterns_.size(), kUnknown);
  std::optional<std::vector<size_t>> tails;
  while (findNext(c, final, f, next)) {
    if (!f.incomplete && !final) {
      // A pseudonym whose beginning ends the pending text, starting at or before this match, would win over it
      // (earlier, or longer at the same start) once it completes: wait for the next piece.
      if (!tails) tails = partialTails();
      auto t = std::lower_bound(tails->begin(), tails->end(), c);
      if (t != tails->end() && *t <= f.start) {
        f.start = *t;
        f.incomplete = true;
      }
    }
    if (f.incomplete) {
      stopped_incomplete = true;
      break;
    }
    result.append(pending_, c, f.start - c);
    result.append(out(*f.pattern));
    c = f.start + f.len;
  }
  if (final) {
    result.append(pending_, c, std::string::npos);
    pending_.clear();
    prev_ = '\0';  // the next Write starts a new answer
    return result;
  }
  size_t cut = pending_.size() + 1 > max_len_ ? pending_.size() + 1 - max_len_ : 0;
  if (stopped_incomplete && f.start < cut) cut = f.start;
  const size_t keep_from = c < cut ? cut : c;
  if (c < cut) result.append(pending_, c, cut - c);
  if (keep_from > 0) prev_ = pending_[keep_from - 1];
  pending_.erase(0, keep_from);
  return result;
}

std::vector<size_t> literalFilter::partialTails() const {
  std::vector<size_t> starts;
  const size_t n = pending_.size();
  for (size_t s = n + 1 > max_len_ ? n + 1 - max_len_ : 0; s < n; ++s) {
    if (wordByte(s > 0 ? pending_[s - 1] : prev_)) continue;
    const std::string_view tail = std::string_view(pending_).substr(s);
    for (const auto& p : patterns_) {
      if (p.size() > tail.size() && std::string_view(p).starts_with(tail)) {
        starts.push_back(s);
        break;
      }
    }
  }
  return starts;
}

std::string literalFilter::Write(std::string_view piece) {
  pending_.append(piece);
  return drain(false);
}

std::string literalFilter::Flush() {
  return fixTruncatedTail(drain(true));
}

std::string literalFilter::fixTruncatedTail(std::string result) const {
  if (result.size() < 8 || patterns_.empty()) return result;
  size_t best_j = 0;
  const std::string* best = nullptr;
  for (const auto& p : patterns_) {
    if (p.size() <= 8) continue;
    for (size_t j = std::min(p.size() - 1, result.size()); j >= 8; --j) {
      if (result.compare(result.size() - j, j, p, 0, j) == 0) {
        if (j > best_j) {
          best_j = j;
          best = &p;
        }
        break;
      }
    }
  }
  if (!best) return result;
  std::string rep = out(*best);
  if (rep.size() > best_j) rep = trimBrokenTail(rep.substr(0, best_j));
  result.resize(result.size() - best_j);
  result += rep;
  return result;
}

std::string trimBrokenTail(std::string t) {
  size_t run = 0;
  while (run < t.size() && t[t.size() - 1 - run] == '\\') ++run;
  if (run % 2 == 1) t.pop_back();
  if (size_t u = t.rfind("\\u"); u != std::string::npos && t.size() - u < 6) {
    size_t before = 0;
    while (u > before && t[u - 1 - before] == '\\') ++before;
    if (before % 2 == 0) t.resize(u);
  }
  while (!t.empty() && !core::validUTF8(t)) t.pop_back();
  return t;
}

std::string runeFilter::takeComplete() {
  const size_t n = completePrefix(partial_);
  std::string out = partial_.substr(0, n);
  partial_.erase(0, n);
  return out;
}

std::string runeFilter::Write(std::string_view piece) {
  partial_ += inner_->Write(piece);
  return takeComplete();
}

std::string runeFilter::Flush() {
  partial_ += inner_->Flush();
  std::string out = takeComplete();
  out += partial_;
  partial_.clear();
  return out;
}

}  // namespace corvane::privacy
