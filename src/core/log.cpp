#include "core/log.hpp"

#include <cstdio>
#include <memory>
#include <mutex>

#include "core/time.hpp"

namespace corvane::log {
namespace {

std::mutex sink_mu;
std::shared_ptr<const Sink> current_sink =
    std::make_shared<const Sink>([](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); });

}  // namespace

void appendEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  size_t done = 0;  // bytes of `text` already in `out`
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::string_view escape;
    char code[8];
    size_t width = 1;  // bytes of `text` the escape stands for
    if (c < 0x20 || c == 0x7f) {
      if (c == '\r') {
        escape = "\\r";
      } else if (c == '\n') {
        escape = "\\n";
      } else if (c == '\t') {
        escape = "\\t";
      } else {
        code[0] = '\\', code[1] = 'x', code[2] = kHex[c >> 4], code[3] = kHex[c & 15];
        escape = std::string_view(code, 4);
      }
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // U+0080..U+009F: a terminal may take U+009B as the start of an escape sequence.
      const auto low = static_cast<unsigned char>(text[i + 1]);
      code[0] = '\\', code[1] = 'u', code[2] = '0', code[3] = '0', code[4] = kHex[low >> 4], code[5] = kHex[low & 15];
      escape = std::string_view(code, 6);
      width = 2;
    } else if (c == 0xe2 && text.substr(i + 1, 1) == "\x80" && i + 2 < text.size() &&
               (text[i + 2] == '\xa8' || text[i + 2] == '\xa9')) {
      escape = text[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";  // line and paragraph separators
      width = 3;
    } else {
      continue;
    }
    out.append(text.substr(done, i - done));
    out.append(escape);
    i += width - 1;
    done = i + 1;
  }
  out.append(text.substr(done));
}

void setSink(Sink sink) {
  auto next = std::make_shared<const Sink>(std::move(sink));
  std::lock_guard lock(sink_mu);
  current_sink = std::move(next);
}

void write(std::string_view message) {
  std::shared_ptr<const Sink> sink;
  {
    std::lock_guard lock(sink_mu);
    sink = current_sink;
  }
  if (!*sink) return;
  std::string line = core::formatLogStamp(core::Clock::now());
  line.reserve(line.size() + message.size() + 2);
  line += ' ';
  line += message;
  if (line.back() != '\n') line += '\n';
  (*sink)(line);
}

}  // namespace corvane::log
