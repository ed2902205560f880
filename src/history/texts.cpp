#include "history/texts.hpp"

#include <fmt/format.h>

#include "core/strings.hpp"

namespace corvane::history {
namespace {

bool continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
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
  std::string out;
  out.reserve(s.size());
  bool in_bad_run = false;
  for (size_t i = 0; i < s.size();) {
    const size_t start = i;
    const char32_t r = core::decodeRune(s, i);
    const bool bad = r == 0xFFFD && i == start + 1;  // a real U+FFFD decodes from three bytes
    if (bad) {
      if (!in_bad_run) out += "\xEF\xBF\xBD";
      in_bad_run = true;
      continue;
    }
    in_bad_run = false;
    out.append(s.substr(start, i - start));
  }
  return out;
}

}  // namespace corvane::history
