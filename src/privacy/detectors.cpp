// The automatic detectors: IPv4, IPv6, e-mail, phone, MAC, access keys and host:port pairs, each one RE2 scan with
// cheap byte filters around it (RE2 has no look-around). Expressions are compiled once and shared read-only.

#include <array>
#include <bitset>
#include <memory>
#include <set>

#include <re2/re2.h>
#include <re2/set.h>

#include "core/strings.hpp"
#include "privacy/redactor.hpp"

namespace corvane::privacy {
namespace {

// One entry per detector; kPatterns is the count and indexes both the compiled expressions and the
// bits returned by Expressions::present.
enum Pattern { kIPv4, kIPv6, kEmail, kPhone, kMAC, kVendorKey, kLongToken, kIPPort, kNamePort, kPatterns };

// Kept in Pattern order: index i is compiled as expression i and added to the set as entry i, so
// moving an entry means moving it in the enum as well.
constexpr std::array<const char*, kPatterns> kPatternText = {
    R"(\d{1,3}(?:\.\d{1,3}){3})",
    R"((?i)(?:[0-9a-f]{1,4}:){2,7}[0-9a-f]{0,4})",
    R"((?i)[a-z0-9._%+-]+@[a-z0-9-]+(?:\.[a-z0-9-]+)+)",
    R"(1[3-9]\d{9})",
    R"((?i)(?:[0-9a-f]{2}[:-]){5}[0-9a-f]{2})",
    R"((?i)\b(?:sk-[a-z0-9_-]{16,}|AKIA[0-9A-Z]{16}|ghp_[0-9A-Za-z]{20,}|xox[baprs]-[0-9A-Za-z-]{10,}|eyJ[A-Za-z0-9_-]{20,}\.[A-Za-z0-9_-]{10,})\b)",
    R"(\b[A-Za-z0-9_-]{24,}\b)",
    R"(\b(?:\d{1,3}\.){3}\d{1,3}:\d{2,5}\b)",
    R"((?i)\b[a-z0-9](?:[a-z0-9-]*[a-z0-9])?(?:\.[a-z0-9](?:[a-z0-9-]*[a-z0-9])?)+:\d{2,5}\b)",
};

// Each expression is compiled twice: alone in re, which finds match positions, and inside the
// unanchored set any, which only tells which expressions match.
struct Expressions {
  Expressions() : any(RE2::Options(), RE2::UNANCHORED) {
    for (size_t i = 0; i < kPatterns; ++i) {
      re[i] = std::make_unique<RE2>(kPatternText[i]);
      // The set numbers its entries in the order they are added, so index i in a set result names
      // Pattern i.
      any.Add(kPatternText[i], nullptr);
    }
    // Compile must follow the last Add, before any Match on the set.
    any.Compile();
  }

  // Which expressions match somewhere in `text`: one pass over the text rather than one per expression, which
  // on ordinary prose leaves most of them unrun. All of them when the combined automaton runs out of memory.
  std::bitset<kPatterns> present(std::string_view text) const {
    std::vector<int> hit;
    RE2::Set::ErrorInfo err{};
    // A false result with no error only means nothing matched, and the empty bitset below then
    // skips every detector.
    if (!any.Match(re2::StringPiece(text.data(), text.size()), &hit, &err) && err.kind != RE2::Set::kNoError) {
      return std::bitset<kPatterns>().set();
    }
    std::bitset<kPatterns> out;
    for (int i : hit) out.set(static_cast<size_t>(i));
    return out;
  }

  const RE2& operator[](Pattern p) const { return *re[p]; }

  std::array<std::unique_ptr<RE2>, kPatterns> re;
  RE2::Set any;
};

// Built on the first call; a function-local static is initialised only once, even when threads
// reach it together.
const Expressions& expr() {
  static const Expressions e;
  return e;
}

// exemptDomain checks each entry both as the whole text and as a suffix. Names under .example are
// also what pseudoEmail and pseudoHostName produce, so those substitutes are not detected again.
constexpr std::array<std::string_view, 13> kExemptDomains = {
    ".example.com", "example.com", ".example.org", "example.org", ".example.net", "example.net", ".example",
    ".invalid",     ".test",       ".localhost",   "localhost",   "example.cn",   ".local"};

struct Match {
  size_t s, e;
};

// Every non-overlapping leftmost-first match; the whole text is the context of \b.
std::vector<Match> matches(const RE2& re, std::string_view text) {
  std::vector<Match> out;
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece m;
  size_t pos = 0;
  while (pos <= text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, &m, 1)) {
    const size_t s = static_cast<size_t>(m.data() - text.data());
    const size_t e = s + m.size();
    // Without this step the same empty match would be found again at the same position, forever.
    if (e == s) {  // an empty match: move on
      pos = s + 1;
      continue;
    }
    out.push_back({s, e});
    pos = e;
  }
  return out;
}

bool wordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool digit(char c) {
  return c >= '0' && c <= '9';
}

// Always returns at least one part: "" gives one empty part, and "1.2." gives "1", "2", "".
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// Returns 0 for an empty, overlong or non-digit part, which callers cannot tell from a real 0; the
// most it returns is 999.
int partNumber(std::string_view p) {
  if (p.empty() || p.size() > 3) return 0;
  int v = 0;
  for (char c : p) {
    if (!digit(c)) return 0;
    v = v * 10 + (c - '0');
  }
  return v;
}

bool validIPv4Parts(std::string_view t) {
  const auto parts = split(t, '.');
  if (parts.size() != 4) return false;
  for (auto p : parts) {
    if (p.empty() || p.size() > 3 || (p.size() > 1 && p[0] == '0')) return false;
    for (char c : p) {
      if (!digit(c)) return false;
    }
    if (partNumber(p) > 255) return false;
  }
  return true;
}

// True for addresses left alone: 0/8, loopback, link-local, 224 and above, the three documentation
// nets and 198.18/15. These include every prefix pseudoIPv4 and fallbackReplace produce. A text
// that is not four parts also counts as exempt.
bool exemptIPv4(std::string_view t) {
  const auto parts = split(t, '.');
  if (parts.size() != 4) return true;
  const int a = partNumber(parts[0]), b = partNumber(parts[1]);
  return a == 0 || a > 223 || a == 127 || (a == 169 && b == 254) || (a == 192 && b == 0 && parts[2] == "2") ||
         (a == 198 && b == 51 && parts[2] == "100") || (a == 203 && b == 0 && parts[2] == "113") ||
         (a == 198 && (b == 18 || b == 19));
}

// Loopback, IPv4-mapped addresses, the 2001:db8 prefix that pseudoIPv6 uses, and texts beginning
// with fe8.
bool isExemptIPv6(std::string_view t) {
  const std::string l = core::toLowerASCII(t);
  return l == "::1" || l.starts_with("::ffff:") || l.starts_with("2001:db8") || l.starts_with("fe8");
}

bool exemptDomain(std::string_view t) {
  const std::string l = core::toLowerASCII(core::trimSpace(t));
  for (auto d : kExemptDomains) {
    if (l == d || l.ends_with(d)) return true;
  }
  return false;
}

// Needs at least 32 bytes, a letter, a digit and at least 10 distinct alphanumerics. A 32-letter
// word fails because it has no digit.
bool looksLikeRandomToken(std::string_view t) {
  if (t.size() < 32) return false;
  bool all_digits = true, letter = false, num = false;
  std::set<char> distinct;
  for (char c : t) {
    all_digits = all_digits && digit(c);
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (alpha) letter = true;
    if (digit(c)) num = true;
    if (alpha || digit(c)) distinct.insert(c);
  }
  return !all_digits && letter && num && distinct.size() >= 10;
}

bool dottedDecimal(std::string_view host) {
  bool any = false;
  for (char c : host) {
    if (c == '.') continue;
    if (!digit(c)) return false;
    any = true;
  }
  return any;
}

// Handles one text: each accepted match gets its replacement through the redactor and is added as
// a span to the caller's vector, and the pass counts how many values were new.
class Pass {
 public:
  Pass(Redactor& r, std::string_view text, std::vector<span>& spans, bool escape_aware)
      : r_(r), text_(text), spans_(spans), escape_aware_(escape_aware) {}

  void accept(Match m, std::string_view kind, Generator gen) {
    // In escape-aware mode, an odd run of backslashes before the match means its first byte is
    // escaped (the n of \n in a JSON string), so the match is dropped. An even run is only escaped
    // backslashes, and the match stays.
    if (escape_aware_ && m.s > 0 && text_[m.s - 1] == '\\') {
      size_t run = 0;
      while (m.s > run && text_[m.s - run - 1] == '\\') ++run;
      if (run % 2 == 1) return;
    }
    const std::string_view value = text_.substr(m.s, m.e - m.s);
    // Asked before ensureAutoReplace, so fresh_ counts only values the redactor did not know at
    // this moment.
    const bool known = r_.knows(value);
    auto rep = r_.ensureAutoReplace(value, gen);
    // With no replacement the match gets no span and stays as it is.
    if (!rep) return;
    spans_.push_back({m.s, m.e, value, std::move(*rep), kind});
    if (!known) ++fresh_;
  }

  // Makes the host of a host:port pair known on its own, so that restoration turns it back when written alone.
  void registerHost(std::string_view host) {
    (void)r_.ensureAutoReplace(host, dottedDecimal(host) ? pseudoIPv4 : pseudoHostName);
  }

  int64_t fresh() const { return fresh_; }

 private:
  Redactor& r_;
  std::string_view text_;
  std::vector<span>& spans_;
  bool escape_aware_;
  int64_t fresh_ = 0;
};

}  // namespace

// Runs each enabled detector whose expression the set reports present, in a fixed order, and
// appends spans in that order; a text can be covered by spans from more than one detector. Returns
// the count of accepted matches whose value was new to the redactor.
int64_t collectAuto(Redactor& r, const AutoOptions& o, std::string_view text, std::vector<span>& spans,
                    bool escape_aware) {
  const Expressions& x = expr();
  const std::bitset<kPatterns> present = x.present(text);
  Pass pass(r, text, spans, escape_aware);
  auto at = [&](Match m) { return text.substr(m.s, m.e - m.s); };
  if (o.IPv4 && present[kIPv4]) {
    for (auto m : matches(x[kIPv4], text)) {
      if (!validIPv4Parts(at(m)) || exemptIPv4(at(m))) continue;
      if (m.s > 0 && wordByte(text[m.s - 1])) continue;
      pass.accept(m, "ipv4", pseudoIPv4);
    }
  }
  if (o.IPv6 && present[kIPv6]) {
    for (auto m : matches(x[kIPv6], text)) {
      const std::string_view v = at(m);
      const bool hex_letter = v.find_first_of("abcdefABCDEF") != std::string_view::npos;
      // Requires a hex letter, so digit-only runs such as 12:30:45 are skipped; a match ending in
      // ':' is skipped as well.
      if (!hex_letter || isExemptIPv6(v) || v.ends_with(':')) continue;
      // A MAC address also fits the IPv6 expression, so it is left to the MAC detector.
      if (RE2::PartialMatch(re2::StringPiece(v.data(), v.size()), x[kMAC])) continue;
      pass.accept(m, "ipv6", pseudoIPv6);
    }
  }
  if (o.Email && present[kEmail]) {
    for (auto m : matches(x[kEmail], text)) {
      if (!exemptDomain(at(m))) pass.accept(m, "email", pseudoEmail);
    }
  }
  if (o.Phone && present[kPhone]) {
    for (auto m : matches(x[kPhone], text)) {
      // The match has exactly 11 digits; a digit on either side means it is part of a longer
      // number.
      if ((m.s > 0 && digit(text[m.s - 1])) || (m.e < text.size() && digit(text[m.e]))) continue;
      pass.accept(m, "phone", pseudoPhone);
    }
  }
  if (o.MAC && present[kMAC]) {
    for (auto m : matches(x[kMAC], text)) {
      // The 02:00:00 prefix is what pseudoMAC produces, so substitutes are not redacted a second
      // time.
      if (!core::toLowerASCII(at(m)).starts_with("02:00:00")) pass.accept(m, "mac", pseudoMAC);
    }
  }
  if (o.Key && present[kVendorKey]) {
    for (auto m : matches(x[kVendorKey], text)) pass.accept(m, "key", pseudoKey);
  }
  if (o.Key && present[kLongToken]) {
    for (auto m : matches(x[kLongToken], text)) {
      const std::string_view v = at(m);
      // Only tokens made of letters and digits are taken here; any token containing '_' or '-' is
      // passed over.
      if (looksLikeRandomToken(v) && v.find_first_of("_-") == std::string_view::npos) pass.accept(m, "key", pseudoKey);
    }
  }
  if (o.HostPort && present[kIPPort]) {
    for (auto m : matches(x[kIPPort], text)) {
      const std::string_view v = at(m);
      // The expression guarantees a colon, so the host is everything before the last one.
      const std::string_view host = v.substr(0, v.rfind(':'));
      if (exemptIPv4(host)) continue;
      pass.registerHost(host);
      pass.accept(m, "host_port", pseudoHostPort);
    }
  }
  if (o.HostPort && present[kNamePort]) {
    for (auto m : matches(x[kNamePort], text)) {
      const std::string_view v = at(m);
      const std::string_view host = v.substr(0, v.rfind(':'));
      // A word byte in front means the match begins inside a longer word.
      if (exemptDomain(host) || (m.s > 0 && wordByte(text[m.s - 1]))) continue;
      pass.registerHost(host);
      pass.accept(m, "host_port", pseudoHostPort);
    }
  }
  return pass.fresh();
}

}  // namespace corvane::privacy
