// The OpenClaw file reader (JSON5) on any text: no crash, no sanitizer report, and
//   - on plain JSON it gives what the project's JSON parser gives (JSON is JSON5);
//   - the same document written back in JSON5's other forms - unquoted and escaped keys, single quotes, every
//     escape, line continuations, hexadecimal, signed and dotted numbers, odd white space, comments, trailing
//     commas - reads as the same document;
//   - whatever it reads (Infinity and NaN included) reads the same once written back in those forms.
// The forms are chosen by a generator seeded from the input, so every input tries other ones. The json5 package
// itself is the judge of the seeds and of a run's corpus in tests/e2e/sdk/tools.test.mjs.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/strings.hpp"
#include "toolcfg/json5.hpp"

using namespace corvane;
using namespace corvane::toolcfg;

namespace {

// Documents nested deeper than this are not written back in JSON5 forms, so both rewrite checks
// skip them.
constexpr int kMaxWriteDepth = 200;

// A small deterministic generator (splitmix64).
class Choices {
 public:
  explicit Choices(uint64_t seed) : state_(seed) {}
  // The same seed always gives the same sequence, so a failing input replays the same forms.
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // True with chance about 1 in n; n must not be zero.
  bool oneIn(uint64_t n) { return next() % n == 0; }
  size_t pick(size_t n) { return static_cast<size_t>(next() % n); }

 private:
  uint64_t state_;
};

// Folds each input byte in by xor then multiply, so the same input always yields the same seed for
// the writer.
uint64_t fnv1a(std::string_view s) {
  uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
  return h;
}

// Counts container levels: scalars are 0 and an empty array or object is 1, so [[1]] gives 2.
int depthOf(const json::value& v) {
  int d = 0;
  if (v.is_array()) {
    for (const auto& e : v.get_array()) d = std::max(d, depthOf(e));
    return d + 1;
  }
  if (v.is_object()) {
    for (const auto& kv : v.get_object()) d = std::max(d, depthOf(kv.value()));
    return d + 1;
  }
  return 0;
}

// Numbers as doubles, allowing the last bit: the JSON parser does not always round to nearest.
bool sameNumber(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b || std::nextafter(a, b) == b;
}

// Any numeric kind may come back as another, e.g. 5 written as 0x5 and read as an integer, so
// every number is widened to double before comparing.
double asDouble(const json::value& v) {
  if (v.is_int64()) return static_cast<double>(v.get_int64());
  if (v.is_uint64()) return static_cast<double>(v.get_uint64());
  return v.get_double();
}

// Numbers match across kinds; objects are matched by key lookup after a size check, so key order
// does not matter.
bool same(const json::value& a, const json::value& b) {
  if (a.is_number() && b.is_number()) return sameNumber(asDouble(a), asDouble(b));
  if (a.kind() != b.kind()) return false;
  if (a.is_array()) {
    const auto &x = a.get_array(), &y = b.get_array();
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
      if (!same(x[i], y[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    const auto &x = a.get_object(), &y = b.get_object();
    if (x.size() != y.size()) return false;
    for (const auto& kv : x) {
      const auto* other = y.if_contains(kv.key());
      if (other == nullptr || !same(kv.value(), *other)) return false;
    }
    return true;
  }
  return a == b;
}

class Writer {
 public:
  explicit Writer(uint64_t seed) : rnd_(seed) {}

  // Clearing the buffer first lets one Writer produce several documents; white space and comments
  // may surround the whole value.
  std::string write(const json::value& v) {
    out_.clear();
    space();
    value(v);
    space();
    return out_;
  }

 private:
  // Each turn continues with chance 1 in 2; half of the picks are one of the two comment forms,
  // whose text holds quotes, brackets and a broken "* /" that must not end the block comment
  // early.
  void space() {
    static constexpr std::string_view kSpaces[] = {" ",      "\t",     "\n",     "\r\n",   "\v",     "\f",    "\u00a0",
                                                   "\ufeff", "\u2028", "\u2029", "\u3000", "\u1680", "\u202f"};
    while (rnd_.oneIn(2)) {
      switch (rnd_.pick(4)) {
        case 0:
          out_ += "// it's \"a\" /* comment, } ]\n";
          break;
        case 1:
          out_ += "/* a // b ' \" , } ] * / **/";
          break;
        default:
          out_ += kSpaces[rnd_.pick(std::size(kSpaces))];
      }
    }
  }

  // ASCII letters, '$' and '_' anywhere, digits only after the first character; an empty key never
  // qualifies and is always quoted.
  static bool identifierLike(std::string_view key) {
    if (key.empty()) return false;
    for (size_t i = 0; i < key.size(); ++i) {
      const char c = key[i];
      const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_';
      if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
    }
    return true;
  }

  void key(std::string_view k) {
    if (!identifierLike(k) || rnd_.oneIn(4)) return string(k);
    for (char c : k) {
      if (rnd_.oneIn(6)) {
        out_ += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
      } else {
        out_ += c;
      }
    }
  }

  void escapedUnit(char32_t unit) {
    const auto u = static_cast<unsigned>(unit);
    // Upper or lower hex digits are picked at random; both must read the same.
    out_ += rnd_.oneIn(2) ? fmt::format("\\u{:04X}", u) : fmt::format("\\u{:04x}", u);
  }

  void string(std::string_view s) {
    const char quote = rnd_.oneIn(2) ? '\'' : '"';
    out_ += quote;
    for (size_t i = 0; i < s.size();) {
      // Inserted before any character, including the first and never after the last.
      if (rnd_.oneIn(16)) out_ += rnd_.oneIn(2) ? "\\\n" : "\\\r\n";  // a line continuation adds nothing
      const auto b = static_cast<unsigned char>(s[i]);
      // A lone surrogate in its 3-byte form can only be written as its escape.
      if (b == 0xED && i + 2 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xE0) == 0xA0) {
        escapedUnit(0xD000 | ((static_cast<unsigned char>(s[i + 1]) & 0x3F) << 6) |
                    (static_cast<unsigned char>(s[i + 2]) & 0x3F));
        i += 3;
        continue;
      }
      const size_t start = i;
      const char32_t c = core::decodeRune(s, i);
      const std::string_view raw = s.substr(start, i - start);
      // The chosen quote and the backslash must always be escaped; the other quote character may
      // be.
      if (c == static_cast<unsigned char>(quote) || c == '\\') {
        out_ += '\\';
        out_ += static_cast<char>(c);
      } else if (c == '\n' || c == '\r') {
        // A raw line break cannot appear inside a string, so both are always escaped.
        out_ += c == '\n' ? (rnd_.oneIn(2) ? "\\n" : "\\x0a") : "\\r";
      } else if (c == '\'' || c == '"') {
        if (rnd_.oneIn(2)) out_ += '\\';
        out_ += static_cast<char>(c);
      } else if (rnd_.oneIn(5)) {
        if (c <= 0xFF && rnd_.oneIn(2)) {
          out_ += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
        } else if (c >= 0x10000) {
          escapedUnit(0xD800 + ((c - 0x10000) >> 10));
          escapedUnit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else if (c == 0 && !(i < s.size() && s[i] >= '0' && s[i] <= '9')) {
          out_ += "\\0";
        } else if ((c == 'a' || c == 'c' || c == 'z' || c == '#') && rnd_.oneIn(2)) {
          out_ += '\\';  // any other escaped character stands for itself
          out_ += static_cast<char>(c);
        } else {
          escapedUnit(c);
        }
      } else {
        out_ += raw;
      }
    }
    out_ += quote;
  }

  void number(const json::value& v) {
    if (v.is_double()) {
      const double d = v.get_double();
      if (std::isnan(d)) {
        out_ += rnd_.oneIn(2) ? "NaN" : (rnd_.oneIn(2) ? "+NaN" : "-NaN");
        return;
      }
      if (std::isinf(d)) {
        out_ += d < 0 ? "-Infinity" : (rnd_.oneIn(2) ? "Infinity" : "+Infinity");
        return;
      }
      // Only whole values below 2^53 are written in hex, where the cast to uint64_t is exact; the
      // sign goes before the 0x.
      if (d == std::trunc(d) && std::fabs(d) < 9007199254740992.0 && rnd_.oneIn(3)) {
        out_ += d < 0 ? "-" : (rnd_.oneIn(2) ? "+" : "");
        const auto n = static_cast<uint64_t>(std::fabs(d));
        out_ += rnd_.oneIn(2) ? fmt::format("0x{:x}", n) : fmt::format("0X{:X}", n);
        return;
      }
      std::string text;
      json::appendDouble(text, d);
      // Drops the leading zero to give forms such as .5 and -.5, or adds a trailing dot such as
      // 5., each with chance 1 in 2.
      if (text.rfind("0.", 0) == 0 && rnd_.oneIn(2)) text.erase(0, 1);                   // .5
      if (text.rfind("-0.", 0) == 0 && rnd_.oneIn(2)) text.erase(1, 1);                  // -.5
      if (text.find_first_of(".eE") == std::string::npos && rnd_.oneIn(2)) text += '.';  // 5.
      if (d > 0 && rnd_.oneIn(3)) text.insert(0, "+");
      out_ += text;
      return;
    }
    const bool negative = v.is_int64() && v.get_int64() < 0;
    // Negating after the cast to unsigned avoids overflow for the most negative int64, whose
    // magnitude is 9223372036854775808.
    const uint64_t magnitude = v.is_uint64() ? v.get_uint64()
                               : negative    ? 0 - static_cast<uint64_t>(v.get_int64())
                                             : static_cast<uint64_t>(v.get_int64());
    out_ += negative ? "-" : (rnd_.oneIn(3) ? "+" : "");
    if (rnd_.oneIn(3)) {
      out_ += fmt::format("0x{:x}", magnitude);
    } else {
      out_ += fmt::format("{}", magnitude);
      if (rnd_.oneIn(4)) out_ += rnd_.oneIn(2) ? "." : ".0e0";
    }
  }

  void value(const json::value& v) {
    if (v.is_object()) {
      out_ += '{';
      bool first = true;
      for (const auto& kv : v.get_object()) {
        if (!first) out_ += ',';
        first = false;
        space();
        key(kv.key());
        space();
        out_ += ':';
        space();
        value(kv.value());
        space();
      }
      // A trailing comma is added only after at least one member, never inside an empty container.
      if (!first && rnd_.oneIn(2)) {
        out_ += ',';
        space();
      }
      out_ += '}';
    } else if (v.is_array()) {
      out_ += '[';
      bool first = true;
      for (const auto& e : v.get_array()) {
        if (!first) out_ += ',';
        first = false;
        space();
        value(e);
        space();
      }
      if (!first && rnd_.oneIn(2)) {
        out_ += ',';
        space();
      }
      out_ += ']';
    } else if (v.is_string()) {
      string(v.get_string());
    } else if (v.is_number()) {
      number(v);
    } else {
      out_ += v.is_null() ? "null" : v.get_bool() ? "true" : "false";
    }
  }

  Choices rnd_;
  std::string out_;
};

// `doc` written in three sets of JSON5 forms reads as `doc` again.
void rewrittenReadsTheSame(const json::value& doc, uint64_t seed) {
  if (depthOf(doc) > kMaxWriteDepth) return;
  // Three rounds with consecutive seeds try three different sets of forms for the same document.
  for (uint64_t round = 0; round < 3; ++round) {
    const std::string text = Writer(seed + round).write(doc);
    const auto again = readJSON5(text);
    if (!again || !same(*again, doc)) {
      fmt::print(stderr, "JSON5 form:\n{}\nerror: {}\n", text, again ? "different value" : again.error().message);
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Seeding from the input makes each input try its own forms and repeat them on every run.
  const uint64_t seed = fnv1a(text);
  JSON5Syntax used;
  // `used` records which JSON5-only syntax the read met; parseJSON5's result below is not checked,
  // it only has to finish without a crash or sanitizer report.
  const auto read = readJSON5(text, &used);
  (void)parseJSON5(text);
  if (read) rewrittenReadsTheSame(*read, seed);

  const auto plain = json::parse(text);
  if (!plain) return 0;
  // Beyond depth 400 plain JSON is still rewritten but not compared with the JSON5 read or checked
  // for syntax flags.
  if (depthOf(*plain) <= 400) {
    if (!read || !same(*read, *plain)) std::abort();
    // Plain JSON must not be reported as having used comments, trailing commas or other JSON5-only
    // syntax.
    if (used.comments || used.trailing_commas || used.other) std::abort();
  }
  // A seed different from the one used for the JSON5 read, so the plain document gets other forms.
  rewrittenReadsTheSame(*plain, seed ^ 0x5EED);
  return 0;
}
