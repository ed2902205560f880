#include "core/json.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include <boost/json/parser.hpp>

#include "core/strings.hpp"

namespace corvane::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendEscape(std::string& out, unsigned code) {
  const char esc[6] = {
      '\\', 'u', kHex[(code >> 12) & 0xF], kHex[(code >> 8) & 0xF], kHex[(code >> 4) & 0xF], kHex[code & 0xF]};
  out.append(esc, sizeof esc);
}

// The bytes a JSON string literal takes as they are: printable ASCII other than '"' and '\\' (and, for
// html_escape, '<', '>' and '&'). Bytes from 0x80 up need a look too (invalid UTF-8, U+2028/9, surrogate forms).
bool plainByte(unsigned char b, bool html_escape) {
  return b >= 0x20 && b < 0x80 && b != '"' && b != '\\' && !(html_escape && (b == '<' || b == '>' || b == '&'));
}

// The escapes of the ASCII bytes that need one (empty for the rest): the short forms core::shortEscape gives, else
// \u00XX. '<', '>' and '&' are left to appendQuoted, which escapes them only when asked.
struct AsciiEscape {
  char text[6] = {};
  uint8_t size = 0;
};
constexpr std::array<AsciiEscape, 128> kAsciiEscapes = [] {
  std::array<AsciiEscape, 128> t{};
  for (unsigned b = 0; b < 0x20; ++b) t[b] = {{'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0xF]}, 6};
  const std::pair<char, char> shorts[] = {{'"', '"'},  {'\\', '\\'}, {'\n', 'n'}, {'\r', 'r'},
                                          {'\t', 't'}, {'\b', 'b'},  {'\f', 'f'}};
  for (auto [c, letter] : shorts) t[static_cast<unsigned char>(c)] = {{'\\', letter}, 2};
  return t;
}();

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

// The high bit of each zero byte of `w` is set, and possibly of bytes above a zero one (the borrow runs upward),
// never below the lowest zero byte: the lowest flag is exact.
constexpr uint64_t zeroBytes(uint64_t w) {
  return (w - kOnes) & ~w & kHighs;
}
constexpr uint64_t bytesEqual(uint64_t w, unsigned char c) {
  return zeroBytes(w ^ (kOnes * c));
}

// The first byte at or after `p` that is not plain, or `end`. Eight bytes at a time: a word with no flag is
// skipped whole, and in a flagged one the lowest flag names the byte (little-endian loads).
const char* skipPlain(const char* p, const char* end, bool html_escape) {
  if constexpr (std::endian::native == std::endian::little) {
    while (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      uint64_t flags = ((w - kOnes * 0x20) & ~w & kHighs)  // below 0x20
                       | (w & kHighs) | bytesEqual(w, '"') | bytesEqual(w, '\\');
      if (html_escape) flags |= bytesEqual(w, '<') | bytesEqual(w, '>') | bytesEqual(w, '&');
      if (flags != 0) return p + (std::countr_zero(flags) >> 3);
      p += 8;
    }
  }
  while (p < end && plainByte(static_cast<unsigned char>(*p), html_escape)) ++p;
  return p;
}

void newline(std::string& out, const WriteOptions& o, int depth) {
  if (o.indent <= 0) return;
  out += '\n';
  out.append(static_cast<size_t>(o.indent) * static_cast<size_t>(depth), ' ');
}

void write(std::string& out, const value& v, const WriteOptions& o, int depth) {
  switch (v.kind()) {
    case boost::json::kind::null:
      out += "null";
      return;
    case boost::json::kind::bool_:
      out += v.get_bool() ? "true" : "false";
      return;
    case boost::json::kind::int64: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.get_int64());
      out.append(buf, r.ptr);
      return;
    }
    case boost::json::kind::uint64: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.get_uint64());
      out.append(buf, r.ptr);
      return;
    }
    case boost::json::kind::double_:
      appendDouble(out, v.get_double());
      return;
    case boost::json::kind::string:
      appendQuoted(out, v.get_string(), o.html_escape);
      return;
    case boost::json::kind::array: {
      const auto& a = v.get_array();
      if (a.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& e : a) {
        if (!first) out += ',';
        first = false;
        newline(out, o, depth + 1);
        write(out, e, o, depth + 1);
      }
      newline(out, o, depth);
      out += ']';
      return;
    }
    case boost::json::kind::object: {
      const auto& obj = v.get_object();
      if (obj.empty()) {
        out += "{}";
        return;
      }
      std::vector<const boost::json::key_value_pair*> entries;
      entries.reserve(obj.size());
      for (const auto& kv : obj) entries.push_back(&kv);
      if (o.sort_keys) {
        std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->key() < b->key(); });
      }
      out += '{';
      bool first = true;
      for (const auto* kv : entries) {
        if (!first) out += ',';
        first = false;
        newline(out, o, depth + 1);
        appendQuoted(out, kv->key(), o.html_escape);
        out += o.indent > 0 ? ": " : ":";
        write(out, kv->value(), o, depth + 1);
      }
      newline(out, o, depth);
      out += '}';
      return;
    }
  }
}

// One attempt with Boost's parser. `ec` is set when Boost rejects the text; content after the value is an error
// too, with `ec` clear.
Result<value> parseOnce(std::string_view text, bool allow_invalid_utf8, boost::json::storage_ptr storage,
                        boost::system::error_code& ec) {
  boost::json::parse_options po;
  po.max_depth = 10000;
  po.allow_invalid_utf8 = allow_invalid_utf8;
  boost::json::parser p(boost::json::storage_ptr(), po);
  p.reset(std::move(storage));
  size_t used = p.write_some(text.data(), text.size(), ec);
  if (ec) return Error(fmt::format("JSON 格式错误(第 {} 字节附近): {}", used, ec.message()));
  // write_some stops after one complete value; anything but white space after it is an error.
  for (size_t i = used; i < text.size(); ++i) {
    char c = text[i];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      return Error(fmt::format("JSON 第 {} 字节后有多余内容", i));
    }
  }
  return p.release();
}

// The value of the four hex digits at text[at], or -1 when they are not four hex digits.
int hexQuad(std::string_view text, size_t at) {
  if (at + 4 > text.size()) return -1;
  int code = 0;
  for (size_t k = at; k < at + 4; ++k) {
    const char c = text[k];
    const int d = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
    if (d < 0) return -1;
    code = code * 16 + d;
  }
  return code;
}

// The three bytes at s[i] are a surrogate in generalized UTF-8 (what carryLoneSurrogates writes).
bool surrogateAt(std::string_view s, size_t i) {
  if (i + 3 > s.size() || static_cast<unsigned char>(s[i]) != 0xED) return false;
  const auto b1 = static_cast<unsigned char>(s[i + 1]), b2 = static_cast<unsigned char>(s[i + 2]);
  return b1 >= 0xA0 && b1 <= 0xBF && b2 >= 0x80 && b2 <= 0xBF;
}

}  // namespace

Result<value> parse(std::string_view text, ParseOptions options, boost::json::storage_ptr storage) {
  boost::system::error_code ec;
  auto parsed = parseOnce(text, options.allow_invalid_utf8, storage, ec);
  if (!ec) return parsed;
  // Only a text Boost rejected pays for the copy. The carried form is invalid UTF-8 by design, so the retry must
  // allow it; for a caller that does not allow invalid UTF-8 the rest of the text is checked here.
  if (auto carried = carryLoneSurrogates(text); carried && (options.allow_invalid_utf8 || core::validUTF8(text))) {
    boost::system::error_code again_ec;
    if (auto again = parseOnce(*carried, true, std::move(storage), again_ec); again.ok()) return again;
  }
  return parsed;
}

std::optional<std::string> carryLoneSurrogates(std::string_view text) {
  std::string out;
  size_t copied = 0;  // text[0, copied) is in `out`
  for (size_t i = text.find('\\'); i != std::string_view::npos && i + 1 < text.size(); i = text.find('\\', i)) {
    if (text[i + 1] != 'u') {
      i += 2;  // a short escape, "\\" included: the next byte is never the start of one
      continue;
    }
    const int code = hexQuad(text, i + 2);
    if (code < 0xD800 || code > 0xDFFF) {
      i += 2;
      continue;
    }
    if (code <= 0xDBFF && text.substr(i + 6, 2) == "\\u") {
      if (const int low = hexQuad(text, i + 8); low >= 0xDC00 && low <= 0xDFFF) {
        i += 12;  // a proper pair
        continue;
      }
    }
    out.append(text, copied, i - copied);
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
    i += 6;
    copied = i;
  }
  if (copied == 0) return std::nullopt;
  out.append(text, copied);
  return out;
}

bool decodeStringLiteral(std::string_view inner, std::string& out) {
  out.clear();
  out.reserve(inner.size());
  size_t i = 0;
  while (i < inner.size()) {
    const size_t bs = inner.find('\\', i);
    if (bs == std::string_view::npos) {
      out.append(inner, i);
      break;
    }
    out.append(inner, i, bs - i);
    if (bs + 1 >= inner.size()) return false;
    const char e = inner[bs + 1];
    i = bs + 2;
    if (e != 'u') {
      static constexpr std::string_view kNames = "\"\\/bfnrt", kBytes = "\"\\/\b\f\n\r\t";
      const size_t k = kNames.find(e);
      if (k == std::string_view::npos) return false;
      out += kBytes[k];
      continue;
    }
    const int code = hexQuad(inner, bs + 2);
    if (code < 0) return false;
    i = bs + 6;
    char32_t cp = static_cast<char32_t>(code);
    if (code >= 0xD800 && code <= 0xDBFF && inner.substr(i, 2) == "\\u") {
      if (const int low = hexQuad(inner, i + 2); low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + static_cast<char32_t>(low - 0xDC00);
        i += 6;
      }
    }
    core::appendRune(out, cp);
  }
  return true;
}

int64_t asInt(const value* v) {
  if (!v) return 0;
  if (v->is_int64()) return v->get_int64();
  if (v->is_uint64()) return static_cast<int64_t>(v->get_uint64());
  if (v->is_double() && std::isfinite(v->get_double()) && std::fabs(v->get_double()) < 9.2e18) {
    return static_cast<int64_t>(v->get_double());
  }
  return 0;
}

std::optional<int64_t> exactInt(const value& v) {
  if (v.is_int64()) return v.get_int64();
  if (v.is_uint64()) {
    if (v.get_uint64() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(v.get_uint64());
  }
  if (v.is_double()) {
    const double d = v.get_double();
    // 2^63 is the first double outside int64; every integral double below it in magnitude converts exactly.
    if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) >= 9223372036854775808.0) return std::nullopt;
    return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

std::string serialize(const value& v, const WriteOptions& options) {
  std::string out;
  write(out, v, options, 0);
  return out;
}

void serializeTo(std::string& out, const value& v, const WriteOptions& options) {
  write(out, v, options, 0);
}

void appendQuoted(std::string& out, std::string_view s, bool html_escape) {
  // Most texts need few escapes; room for the plain ones saves the doublings of a long text.
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  const char* const begin = s.data();
  const char* const end = begin + s.size();
  const char* run = begin;  // start of the pending run of bytes that need no escaping
  const char* p = begin;
  for (;;) {
    p = skipPlain(p, end, html_escape);
    if (p == end) break;
    const auto b = static_cast<unsigned char>(*p);
    if (b < 0x80) {
      out.append(run, p);
      if (const AsciiEscape& esc = kAsciiEscapes[b]; esc.size > 0) {
        out.append(esc.text, esc.size);
      } else {
        appendEscape(out, b);  // '<', '>' or '&'
      }
      run = ++p;
      continue;
    }
    const auto i = static_cast<size_t>(p - begin);
    if (surrogateAt(s, i)) {
      out.append(run, p);
      appendEscape(out, 0xD000u | (static_cast<unsigned>(p[1] & 0x3F) << 6) | static_cast<unsigned>(p[2] & 0x3F));
      run = p += 3;
      continue;
    }
    size_t next = i;
    const char32_t r = core::decodeRune(s, next);
    if ((r == 0xFFFD && next == i + 1) || r == 0x2028 || r == 0x2029) {
      out.append(run, p);
      appendEscape(out, r == 0x2028 || r == 0x2029 ? static_cast<unsigned>(r) : 0xFFFDu);
      run = begin + next;
    }
    p = begin + next;
  }
  out.append(run, end);
  out += '"';
}

std::string quoted(std::string_view s, bool html_escape) {
  std::string out;
  appendQuoted(out, s, html_escape);
  return out;
}

void appendDouble(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[400];  // fixed notation of 1e21 needs 22 digits; the exponent branch is short
  const double a = std::fabs(d);
  std::to_chars_result r;
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  } else {
    r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  }
  out.append(buf, r.ptr);
}

std::string_view kindName(const value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      return "null";
    case boost::json::kind::bool_:
      return "布尔值";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
      return "整数";
    case boost::json::kind::double_:
      return "数字";
    case boost::json::kind::string:
      return "字符串";
    case boost::json::kind::array:
      return "数组";
    case boost::json::kind::object:
      return "对象";
  }
  return "?";
}

}  // namespace corvane::json
