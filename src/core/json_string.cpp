#include "core/json_string.hpp"

namespace corvane::json {
namespace {

int hexQuad(std::string_view s, size_t at) {
  if (at + 4 > s.size()) return -1;
  int code = 0;
  for (size_t k = at; k < at + 4; ++k) {
    const char c = s[k];
    const int d = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
    if (d < 0) return -1;
    code = code * 16 + d;
  }
  return code;
}

void appendUTF8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {  // lone surrogates included: their three-byte form
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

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
    unsigned cp = static_cast<unsigned>(code);
    if (code >= 0xD800 && code <= 0xDBFF && inner.substr(i, 2) == "\\u") {
      if (const int low = hexQuad(inner, i + 2); low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + static_cast<unsigned>(low - 0xDC00);
        i += 6;
      }
    }
    appendUTF8(out, cp);
  }
  return true;
}

}  // namespace corvane::json
