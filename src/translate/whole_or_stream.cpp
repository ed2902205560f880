/*
 * Decides whether a channel's body is an event stream or one JSON object by its first byte that is
 * not white space, holding bytes until it can tell. Once the body is a stream, bytes go straight
 * to the stream callback; a whole body is kept, within a size bound, for playWholeAnswer. That
 * function parses the body and replays it as sink events.
 */
#include "translate/whole_or_stream.hpp"

#include <algorithm>

#include "relay/forward.hpp"
#include "relay/usage.hpp"

namespace corvane::translate {
namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// White space this long before anything else is no JSON body a channel sends: the stream reader gets it.
constexpr size_t kMaxLeadingBlank = 4096;

void appendBounded(std::string& to, std::string_view piece) {
  // With 10 bytes held under the limit there is room for limit minus 10; at or over the limit, min
  // makes the room 0 rather than wrapping around.
  const size_t room = relay::kMaxWholeAnswer - std::min(to.size(), relay::kMaxWholeAnswer);
  to.append(piece.substr(0, room));
}

}  // namespace

void StreamOrWhole::feed(std::string_view piece) {
  if (shape_ == Shape::Stream) {
    stream_(piece);
    return;
  }
  appendBounded(held_, piece);
  if (shape_ == Shape::Whole) return;
  // Only this piece is scanned: every earlier piece was all blank, or the shape would already be
  // known.
  size_t first = 0;
  while (first < piece.size() && isBlank(piece[first])) ++first;
  if (first == piece.size()) {
    if (held_.size() > kMaxLeadingBlank) toStream();
    return;
  }
  if (piece[first] == '{') {
    shape_ = Shape::Whole;
  } else {
    toStream();
  }
}

void StreamOrWhole::finish() {
  if (shape_ == Shape::Unknown) toStream();
}

void StreamOrWhole::toStream() {
  shape_ = Shape::Stream;
  // Held bytes go first, so the stream reader sees the body from its start, leading blanks
  // included.
  if (!held_.empty()) stream_(held_);
  held_.clear();
  held_.shrink_to_fit();
}

std::string playWholeAnswer(std::string_view body, Result<Answer> (*read)(std::string_view), AnswerSink& sink) {
  std::string error = relay::streamErrorFromJSON(body);
  Result<Answer> a = read(body);
  // An error object found in the body takes precedence over the parse failure's message.
  if (error.empty() && !a.ok()) error = a.error().message;
  if (!error.empty()) {
    // The sink still gets a begin, so the end that carries the error has a response to close.
    sink.begin({}, {});
    sink.end(AnswerEnd{.error = error});
    return error;
  }
  sink.begin(a->id, a->model);
  if (!a->thinking.empty()) sink.thinking(a->thinking);
  if (!a->text.empty()) sink.text(a->text);
  for (size_t i = 0; i < a->tools.size(); ++i) {
    const ToolCall& t = a->tools[i];
    // Tool numbers are positions, so each toolArgs matches the toolCall just before it.
    sink.toolCall(static_cast<int64_t>(i), t.id, t.name);
    if (!t.arguments.empty()) sink.toolArgs(static_cast<int64_t>(i), t.arguments);
  }
  sink.end(AnswerEnd{.finish = a->finish, .usage = a->usage});
  return {};
}

}  // namespace corvane::translate
