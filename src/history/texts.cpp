#include "history/texts.hpp"

#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "core/strings.hpp"

namespace corvane::history {
namespace {

bool continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

constexpr uint64_t kHighs = 0x8080808080808080ULL;

// The length of the valid UTF-8 text at the start of `s`: ASCII eight bytes at a time, other characters one by one.
size_t validRun(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (i + 8 <= s.size()) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if ((w & kHighs) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t next = i;
    if (core::decodeRune(s, next) == 0xFFFD && next == i + 1) return i;  // a real U+FFFD decodes from three bytes
    i = next;
  }
  return i;
}

// Appends `s` with each run of invalid bytes as one U+FFFD.
void appendRepaired(std::string& out, std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const size_t valid = validRun(s.substr(i));
    out.append(s.substr(i, valid));
    i += valid;
    if (i == s.size()) break;
    out += "\xEF\xBF\xBD";
    for (++i; i < s.size();) {  // the rest of the bad run
      size_t next = i;
      if (core::decodeRune(s, next) != 0xFFFD || next != i + 1) break;
      i = next;
    }
  }
}

}  // namespace

Capped capBytes(std::string_view b, size_t max) {
  if (b.size() <= max) return {std::string(b), false};
  const std::string marker = fmt::format("\n\n…(中间省略 {} 字节)…\n\n", b.size() - max);
  if (max < marker.size()) return {std::string(b.substr(0, max)), true};
  const size_t room = max - marker.size();
  size_t head = room / 2;
  const size_t tail_len = room - head;
  for (int steps = 0; steps < 4 && head > 0 && head < b.size() && continuation(b[head]); ++steps) --head;
  size_t tail = b.size() - tail_len;
  bool found = false;
  for (int tries = 0; tries < 4 && tail < b.size(); ++tries, ++tail) {
    if (!continuation(b[tail])) {
      found = true;
      break;
    }
  }
  std::string out;
  out.reserve(max);
  out.append(b.substr(0, head));
  out.append(marker);
  if (found) out.append(b.substr(tail));
  return {std::move(out), true};
}

std::string repairUTF8(std::string_view s) {
  const size_t valid = validRun(s);
  if (valid == s.size()) return std::string(s);
  std::string out;
  out.reserve(s.size());
  out.append(s.substr(0, valid));
  appendRepaired(out, s.substr(valid));
  return out;
}

bool repairUTF8InPlace(std::string& s) {
  const size_t valid = validRun(s);
  if (valid == s.size()) return false;
  std::string out;
  out.reserve(s.size());
  out.append(s, 0, valid);
  appendRepaired(out, std::string_view(s).substr(valid));
  s = std::move(out);
  return true;
}

}  // namespace corvane::history
