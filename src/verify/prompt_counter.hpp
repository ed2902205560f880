#pragma once
// Counts the prompt characters of a model-call body from the events of a streaming JSON parse, so that the relay
// can measure a body in the pass that reads its model name instead of parsing it a second time. Which texts count:
// message contents and their text parts, system texts and blocks, instructions and input, texts inside tool-call
// inputs; not tool definitions. Characters are UTF-8 code points, counted as the bytes that do not continue a
// sequence, a loop the compiler turns into vector code.

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "verify/prompt_chars.hpp"

namespace corvane::verify {

class PromptCounter {
 public:
  // A container begins: the value of the current key in an object, or an element of an array.
  void enter(bool object) {
    Frame f{.object = object, .parent = Name::Root, .active = frames_.empty()};
    if (!frames_.empty()) {
      const Frame& up = frames_.back();
      const bool shallow = frames_.size() <= kMaxDepth;
      if (up.object) {
        f.active = up.active && shallow && descends(key_);
        f.parent = key_;
      } else {
        f.active = up.active && shallow;
        f.parent = up.parent;
      }
    }
    frames_.push_back(f);
    key_ = Name::Other;
  }
  void leave() {
    if (!frames_.empty()) frames_.pop_back();
    key_ = Name::Other;
  }
  // A key, in the pieces the parser hands over.
  void keyPart(std::string_view s) {
    if (key_len_ + s.size() <= sizeof(key_buf_)) std::copy(s.begin(), s.end(), key_buf_ + key_len_);
    key_len_ += s.size();
  }
  void keyEnd(std::string_view s) {
    keyPart(s);
    key_ = key_len_ <= sizeof(key_buf_) ? nameOf(std::string_view(key_buf_, key_len_)) : Name::Other;
    key_len_ = 0;
  }
  // A string value, in pieces; `last` ends it.
  void stringPart(std::string_view s) {
    if (counting()) total_ += codePoints(s);
  }
  void stringEnd(std::string_view last) {
    stringPart(last);
    key_ = Name::Other;
  }
  // A string value as it stands between its quotes, escapes not decoded (the relay's skipping walk): its escapes
  // are `escape_excess` characters more than the characters they stand for.
  void rawString(std::string_view raw, int64_t escape_excess) {
    if (counting()) total_ += codePoints(raw) - escape_excess;
    key_ = Name::Other;
  }
  void scalar() { key_ = Name::Other; }

  int64_t total() const { return std::min(total_, kMaxPromptChars); }

 private:
  enum class Name : uint8_t {
    Root,
    Other,
    Text,
    Query,
    Prompt,
    System,
    Content,
    Instructions,
    Input,
    Tools,
    Messages,
    ToolUse
  };
  struct Frame {
    bool object;
    Name parent;
    bool active;
  };
  // Prompt texts never sit deeper; a body nesting 10000 levels costs no more than this.
  static constexpr size_t kMaxDepth = 256;

  static Name nameOf(std::string_view k) {
    static constexpr std::pair<std::string_view, Name> kNames[] = {
        {"text", Name::Text},
        {"query", Name::Query},
        {"prompt", Name::Prompt},
        {"system", Name::System},
        {"content", Name::Content},
        {"instructions", Name::Instructions},
        {"input", Name::Input},
        {"tools", Name::Tools},
        {"messages", Name::Messages},
        {"tool_use", Name::ToolUse},
        // Gemini's turns, their parts and its system instruction.
        {"contents", Name::Messages},
        {"parts", Name::Content},
        {"systemInstruction", Name::System}};
    for (const auto& [text, name] : kNames) {
      if (k == text) return name;
    }
    return Name::Other;
  }
  static bool descends(Name k) {
    return k == Name::Input || k == Name::Tools || k == Name::System || k == Name::Content || k == Name::Messages ||
           k == Name::ToolUse || k == Name::Instructions;
  }
  static bool isText(Name k) {
    return k == Name::Text || k == Name::Query || k == Name::Prompt || k == Name::System || k == Name::Content ||
           k == Name::Instructions;
  }
  static bool textParent(Name p) {
    return p == Name::Root || p == Name::Input || p == Name::System || p == Name::Content || p == Name::Messages ||
           p == Name::Instructions;
  }
  bool counting() const {
    if (frames_.empty() || total_ >= kMaxPromptChars) return false;
    const Frame& f = frames_.back();
    if (!f.object || !f.active) return false;
    // A Responses-style input given as one text counts too.
    return (isText(key_) && textParent(f.parent)) || (f.parent == Name::Root && key_ == Name::Input);
  }
  static int64_t codePoints(std::string_view s) {
    int64_t n = 0;
    // Counted in byte lanes, 255 bytes at a time, then widened: a 64-bit count per byte would cost the vector code
    // most of its width.
    while (!s.empty()) {
      const size_t len = std::min<size_t>(s.size(), 255);
      uint8_t chunk = 0;
      for (size_t i = 0; i < len; ++i) chunk += (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
      n += chunk;
      s.remove_prefix(len);
    }
    return n;
  }

  std::vector<Frame> frames_;
  Name key_ = Name::Other;
  char key_buf_[16] = {};
  size_t key_len_ = 0;
  int64_t total_ = 0;
};

}  // namespace corvane::verify
