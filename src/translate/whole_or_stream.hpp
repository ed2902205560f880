#pragma once
// Channels that ignore "stream": true answer a stream request with one whole JSON body, mostly with status 200 and
// now and then under an event-stream type. The first byte of the body that is not white space tells the two apart:
// an event stream begins with a field ("data:", "event:") or a comment (":"), never with "{". A bridge reads the
// body through StreamOrWhole and, for a whole one, tells its answer to the client's stream writer with
// playWholeAnswer, so that the client gets the stream it asked for either way.

#include <functional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "translate/answer.hpp"

namespace corvane::translate {

class StreamOrWhole {
 public:
  // `stream` receives the body's bytes, in order, once the body is known to be an event stream.
  explicit StreamOrWhole(std::function<void(std::string_view)> stream) : stream_(std::move(stream)) {}

  void feed(std::string_view piece);
  // At the body's end. A body that never showed a byte other than white space goes to the stream reader, whose
  // end then sees a stream that said nothing.
  void finish();

  bool whole() const { return shape_ == Shape::Whole; }
  // The whole body, at most the relay's limit for whole answers (a longer one no longer parses).
  const std::string& body() const { return held_; }

 private:
  enum class Shape { Unknown, Stream, Whole };
  void toStream();

  std::function<void(std::string_view)> stream_;
  Shape shape_ = Shape::Unknown;
  std::string held_;  // white space so far, then the whole body
};

// Tells `sink` the whole answer `body` as the events of a stream, `read` parsing the channel's protocol. An error
// object in the body, or a body that does not parse, ends the stream with that error. Returns the error, empty for
// an answer that ended well.
std::string playWholeAnswer(std::string_view body, Result<Answer> (*read)(std::string_view), AnswerSink& sink);

}  // namespace corvane::translate
