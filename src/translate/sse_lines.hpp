#pragma once
// The "data:" payloads of an event stream as its bytes arrive, for the answer readers. Event names are not needed:
// every payload the readers use names its own type. Lines of no interest (comments, "event:", blank) are skipped.

#include <string>
#include <string_view>

#include "core/strings.hpp"

namespace corvane::translate {

class sseDataLines {
 public:
  // Calls on(payload) for every complete "data:" line in `bytes`, trimmed.
  template <class F>
  void feed(std::string_view bytes, F&& on) {
    if (skipping_) {
      const size_t nl = bytes.find('\n');
      if (nl == std::string_view::npos) return;
      bytes.remove_prefix(nl + 1);
      skipping_ = false;
    }
    buf_.append(bytes);
    size_t start = 0;
    for (;;) {
      const size_t nl = buf_.find('\n', start);
      if (nl == std::string::npos) break;
      line(std::string_view(buf_).substr(start, nl - start), on);
      start = nl + 1;
    }
    buf_.erase(0, start);
    // A body without line feeds holds no event; it must not grow without bound.
    if (buf_.size() > kMaxLine) {
      buf_.clear();
      buf_.shrink_to_fit();
      skipping_ = true;
    }
  }

  // The last line, when the body ended without a line feed.
  template <class F>
  void finish(F&& on) {
    if (!skipping_ && !buf_.empty()) line(buf_, on);
    buf_.clear();
  }

 private:
  template <class F>
  static void line(std::string_view l, F& on) {
    l = core::trimSpace(l);
    if (!l.starts_with("data:")) return;
    on(core::trimSpace(l.substr(5)));
  }

  static constexpr size_t kMaxLine = 16 << 20;
  std::string buf_;
  bool skipping_ = false;
};

}  // namespace corvane::translate
