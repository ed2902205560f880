#include "relay/top_level_scan.hpp"

#include <cstdint>
#include <cstring>

#include "verify/prompt_counter.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvane::relay {
namespace {

constexpr size_t kBad = static_cast<size_t>(-1);
// Open containers at once, the top-level object included: what the full parse allows (its max_depth).
constexpr int kMaxDepth = 10000;
// An exponent above this is left to the full parse: whether it overflows there depends on the digits before it.
constexpr int64_t kMaxPlainExponent = 100000000;
// Beyond this, digit counts could reach that parse's overflow rules too.
constexpr size_t kMaxBody = size_t(1) << 30;

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// The code unit of the \uXXXX escape at p[j], or -1.
int hexQuad(const char* p, size_t n, size_t j) {
  if (j + 6 > n || p[j + 1] != 'u') return -1;
  int v = 0;
  for (size_t k = j + 2; k < j + 6; ++k) {
    const int d = hexValue(p[k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

size_t skipBlanks(const char* p, size_t n, size_t i) {
  while (i < n && (p[i] == ' ' || p[i] == '\n' || p[i] == '\r' || p[i] == '\t')) ++i;
  return i;
}

// Whether a turn is instructions (a "system" or "developer" message) rather than the conversation's own first
// turn: chat bodies carry their instructions as the first messages, and a key from them alone would make every
// conversation of one client the same. A quote inside a string is escaped, so the pattern cannot match text.
bool instructionsTurn(std::string_view turn) {
  for (size_t at = turn.find("\"role\""); at != std::string_view::npos; at = turn.find("\"role\"", at + 1)) {
    size_t j = skipBlanks(turn.data(), turn.size(), at + 6);
    if (j >= turn.size() || turn[j] != ':') continue;
    const std::string_view role = turn.substr(skipBlanks(turn.data(), turn.size(), j + 1));
    return role.starts_with("\"system\"") || role.starts_with("\"developer\"");
  }
  return false;
}

// The length of the escape at p[j] (a backslash), or 0 when it is not one JSON allows. A surrogate pair is taken as
// one escape of twelve bytes. `excess` grows by the bytes the escape has beyond the one character it stands for
// (a lone surrogate, carried as it is, is one character too).
size_t escapeLength(const char* p, size_t n, size_t j, int64_t& excess) {
  if (j + 1 >= n) return 0;
  switch (p[j + 1]) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      excess += 1;
      return 2;
    case 'u': {
      const int unit = hexQuad(p, n, j);
      if (unit < 0) return 0;
      if (unit >= 0xD800 && unit <= 0xDBFF && j + 7 < n && p[j + 6] == '\\') {
        const int low = hexQuad(p, n, j + 6);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          excess += 11;
          return 12;
        }
      }
      excess += 5;
      return 6;
    }
    default:
      return 0;
  }
}

// `i` is just past an opening quote; returns the position just past the closing one, or kBad; `excess` as for
// escapeLength, summed over the string. Sixteen bytes are tested at once for the three bytes that matter (quote,
// backslash, control character); an escape is checked where it stands and the same block goes on from behind it,
// so text full of \n and \" costs no reloads. Other bytes pass as they are, invalid UTF-8 included.
size_t skipString(const char* p, size_t n, size_t i, int64_t& excess) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), control = _mm_set1_epi8(0x1F);
  while (i + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                     _mm_cmpeq_epi8(_mm_max_epu8(v, control), control));  // max(v, 0x1F) == 0x1F: v < 0x20
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(special));
    const size_t base = i;
    i += 16;
    while (mask != 0) {
      const size_t j = base + static_cast<size_t>(__builtin_ctz(mask));
      if (p[j] == '"') return j + 1;
      if (p[j] != '\\') return kBad;  // a control character
      const size_t len = escapeLength(p, n, j, excess);
      if (len == 0) return kBad;
      if (j + len >= base + 16) {
        i = j + len;
        break;
      }
      mask &= ~0u << (j + len - base);
    }
  }
#endif
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c == '"') return i + 1;
    if (c < 0x20) return kBad;
    if (c == '\\') {
      const size_t len = escapeLength(p, n, i, excess);
      if (len == 0) return kBad;
      i += len - 1;
    }
  }
  return kBad;
}

// p[i] is '-' or a digit.
size_t skipNumber(const char* p, size_t n, size_t i, bool& undecided) {
  if (p[i] == '-') ++i;
  if (i >= n || !isDigit(p[i])) return kBad;
  if (p[i] == '0') {
    ++i;
  } else {
    while (i < n && isDigit(p[i])) ++i;
  }
  if (i < n && p[i] == '.') {
    ++i;
    if (i >= n || !isDigit(p[i])) return kBad;
    while (i < n && isDigit(p[i])) ++i;
  }
  if (i < n && (p[i] == 'e' || p[i] == 'E')) {
    ++i;
    if (i < n && (p[i] == '+' || p[i] == '-')) ++i;
    if (i >= n || !isDigit(p[i])) return kBad;
    int64_t e = 0;
    for (; i < n && isDigit(p[i]); ++i) {
      if (e <= kMaxPlainExponent) e = e * 10 + (p[i] - '0');
    }
    if (e > kMaxPlainExponent) undecided = true;
  }
  return i;
}

size_t skipWord(const char* p, size_t n, size_t i, std::string_view word) {
  return n - i >= word.size() && std::memcmp(p + i, word.data(), word.size()) == 0 ? i + word.size() : kBad;
}

}  // namespace

TopLevelScan scanTopLevel(std::string_view body, verify::PromptCounter* prompt) {
  enum class Key { Other, Model, Stream, CacheKey, Metadata, System, Turns };
  const auto topKey = [](std::string_view name) {
    if (name == "model") return Key::Model;
    if (name == "stream") return Key::Stream;
    if (name == "prompt_cache_key") return Key::CacheKey;
    if (name == "metadata") return Key::Metadata;
    if (name == "system" || name == "instructions" || name == "systemInstruction") return Key::System;
    if (name == "messages" || name == "input" || name == "contents") return Key::Turns;
    return Key::Other;
  };
  TopLevelScan out;
  const char* p = body.data();
  const size_t n = body.size();
  if (n >= kMaxBody) {
    out.verdict = TopLevelScan::Verdict::Undecided;
    return out;
  }
  size_t i = skipBlanks(p, n, 0);
  if (i >= n || p[i] != '{') return out;

  // One bit per open container, set for an object; the top-level object is at depth 1.
  uint64_t objects[kMaxDepth / 64 + 1] = {};
  int depth = 0;
  const auto open = [&](bool object) {
    if (depth == kMaxDepth) return false;
    if (prompt) prompt->enter(object);
    const uint64_t bit = uint64_t(1) << (depth & 63);
    objects[depth >> 6] = object ? objects[depth >> 6] | bit : objects[depth >> 6] & ~bit;
    ++depth;
    return true;
  };
  const auto inObject = [&] { return (objects[(depth - 1) >> 6] >> ((depth - 1) & 63)) & 1; };
  const auto close = [&] {
    --depth;
    if (prompt) prompt->leave();
  };

  Key key = Key::Other;
  bool undecided = false;
  std::string_view model;
  bool stream = false;
  // The top-level value being walked when its key is one of the conversation's, and the first turn's start.
  Key spanned = Key::Other;
  size_t span_start = 0, turn_start = 0, last_start = 0;  // last_start: the element being walked
  bool in_turns = false;

  // The states of the walk: a value starts at p[i], a key starts at p[i], or a value has just ended before p[i].
  // Blanks are skipped before entering the first two.
  (void)open(true);
  i = skipBlanks(p, n, i + 1);
  if (i < n && p[i] == '}') {
    ++i;
    close();
    goto after_value;
  }
  goto key;

value:
  if (i >= n) return out;
  {
    const bool top = depth == 1;
    const char first = p[i];
    if (top) {
      spanned = key == Key::Model || key == Key::Stream ? Key::Other : key;
      span_start = i;
      in_turns = key == Key::Turns && first == '[';
      if (key == Key::Turns) out.first_turn = {};  // the last member of a name counts, as in the full parse
    } else if (depth == 2 && in_turns && out.first_turn.empty()) {
      if (turn_start == 0) turn_start = i;
      last_start = i;
    }
    switch (first) {
      case '"': {
        const size_t start = i + 1;
        int64_t excess = 0;
        i = skipString(p, n, start, excess);
        if (i == kBad) return out;
        if (prompt) prompt->rawString(std::string_view(p + start, i - 1 - start), excess);
        if (top && key == Key::Model) {
          // Escapes need decoding, which the full parse does.
          if (excess != 0) undecided = true;
          model = std::string_view(p + start, i - 1 - start);
        } else if (top && key == Key::Stream) {
          stream = false;
        }
        goto after_value;
      }
      case '{':
        if (!open(true)) return out;
        i = skipBlanks(p, n, i + 1);
        if (i < n && p[i] == '}') {
          ++i;
          close();
          goto after_value;
        }
        goto key;
      case '[':
        if (!open(false)) return out;
        i = skipBlanks(p, n, i + 1);
        if (i < n && p[i] == ']') {
          ++i;
          close();
          goto after_value;
        }
        goto value;
      case 't':
        i = skipWord(p, n, i, "true");
        break;
      case 'f':
        i = skipWord(p, n, i, "false");
        break;
      case 'n':
        i = skipWord(p, n, i, "null");
        break;
      default:
        if (p[i] != '-' && !isDigit(p[i])) return out;
        i = skipNumber(p, n, i, undecided);
        break;
    }
    if (i == kBad) return out;
    if (prompt) prompt->scalar();
    // A scalar other than a string: only true sets the stream, and the model is no longer a name (an object or
    // array leaves both as they were, as the full parse does).
    if (top && key == Key::Stream) stream = first == 't';
    if (top && key == Key::Model) model = {};
  }

after_value:
  // The first turn runs from the first element to the end of the first that is not instructions.
  if (depth == 2 && in_turns && turn_start != 0 && out.first_turn.empty() &&
      !instructionsTurn(std::string_view(p + last_start, i - last_start))) {
    out.first_turn = std::string_view(p + turn_start, i - turn_start);
  }
  if (depth == 1 && spanned != Key::Other) {
    const std::string_view span(p + span_start, i - span_start);
    switch (spanned) {
      case Key::CacheKey:
        out.cache_key = span;
        break;
      case Key::Metadata:
        out.metadata = span;
        break;
      case Key::System:
        out.system = span;
        break;
      case Key::Turns:
        if (!in_turns) out.first_turn = span;
        break;
      default:
        break;
    }
    spanned = Key::Other;
    in_turns = false;
    turn_start = 0;
  }
  if (depth == 0) {
    if (skipBlanks(p, n, i) != n) return out;
    out.verdict = undecided ? TopLevelScan::Verdict::Undecided : TopLevelScan::Verdict::Object;
    out.model = model;
    out.stream = stream;
    return out;
  }
  i = skipBlanks(p, n, i);
  if (i >= n) return out;
  if (p[i] == ',') {
    i = skipBlanks(p, n, i + 1);
    if (inObject()) goto key;
    goto value;
  }
  if (p[i] != (inObject() ? '}' : ']')) return out;
  ++i;
  close();
  goto after_value;

key:
  if (i >= n || p[i] != '"') return out;
  {
    const size_t start = i + 1;
    int64_t excess = 0;
    i = skipString(p, n, start, excess);
    if (i == kBad) return out;
    const std::string_view name(p + start, i - 1 - start);
    const bool escaped = excess != 0;
    if (escaped && (depth == 1 || prompt)) undecided = true;  // names spelled with escapes are for the full parse
    if (depth == 1) key = topKey(name);
    if (prompt) prompt->keyEnd(name);
  }
  i = skipBlanks(p, n, i);
  if (i >= n || p[i] != ':') return out;
  i = skipBlanks(p, n, i + 1);
  goto value;
}

}  // namespace corvane::relay
