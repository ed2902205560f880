#pragma once
// Whether a channel's answer has begun to say something: the first text, reasoning or tool call of a stream in
// any of the protocols (chat completions, Responses, Messages, Gemini), or a whole answer with content. Until then
// a failing answer can still go to the next channel unseen by the client.

#include <string>
#include <string_view>

#include "translate/sse_lines.hpp"

namespace corvane::upstream {

class FirstOutput {
 public:
  enum class Verdict {
    Waiting,  // nothing said yet
    Output,   // the answer has begun: the rest goes to the client as it comes
    Failed,   // the answer ended, errored or is empty before saying anything: why()
  };

  // Feeds the next bytes of an event stream.
  Verdict feed(std::string_view bytes);
  // The stream ended (after the last feed).
  Verdict finish();
  // A whole answer's body, all of it.
  Verdict whole(std::string_view body);

  const std::string& why() const { return why_; }

 private:
  Verdict event(std::string_view payload);
  Verdict fail(std::string why);

  translate::sseDataLines lines_;
  Verdict verdict_ = Verdict::Waiting;
  std::string why_;
};

}  // namespace corvane::upstream
