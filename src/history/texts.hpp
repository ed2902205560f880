#pragma once
// Shortening and repairing the texts kept in call details.

#include <string>
#include <string_view>

namespace corvane::history {

struct Capped {
  std::string text;
  bool shortened = false;
};

// At most `max` bytes: the head and the tail of `b` around the marker "\n\n…(中间省略 N 字节)…\n\n", cut only at UTF-8
// character boundaries. A limit smaller than the marker gives the plain first `max` bytes.
Capped capBytes(std::string_view b, size_t max);

// Each run of bytes that is not valid UTF-8 becomes one U+FFFD.
std::string repairUTF8(std::string_view s);
// The same on `s` itself; returns whether anything changed. A valid text, the usual case, is only read.
bool repairUTF8InPlace(std::string& s);

}  // namespace corvane::history
