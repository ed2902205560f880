/*
 * Wraps another AnswerSink and passes each decoded text through its own filter chain, a runeFilter
 * around a literalFilter built from `pairs`: one for the answer text, one for the reasoning and
 * one per tool call number. A filter's Write may return less than it was given and keep the rest
 * until later input or Flush. switchTo therefore flushes the previous target whenever an event
 * goes to another one, so the next sink sees pieces in the order they arrived.
 */
#include "translate/restoring_sink.hpp"

#include "privacy/filter.hpp"

namespace corvane::translate {
namespace {

class RestoringSink final : public AnswerSink {
 public:
  RestoringSink(AnswerSink& next, std::map<std::string, std::string> pairs)
      : next_(next), pairs_(std::move(pairs)), text_(make()), thinking_(make()) {}

  void begin(std::string_view id, std::string_view model) override { next_.begin(id, model); }

  void text(std::string_view delta) override {
    switchTo(kText);
    if (auto out = text_->Write(delta); !out.empty()) next_.text(out);
  }

  void thinking(std::string_view delta) override {
    switchTo(kThinking);
    if (auto out = thinking_->Write(delta); !out.empty()) next_.thinking(out);
  }

  void toolCall(int64_t index, std::string_view id, std::string_view name) override {
    // Flushing first puts whatever the previous target held ahead of the new call's announcement.
    switchTo(index);
    args_[index] = make();
    next_.toolCall(index, id, name);
  }

  void toolArgs(int64_t index, std::string_view delta) override {
    auto it = args_.find(index);
    // Arguments for a number that never had a toolCall still get a filter, so their text is passed
    // on rather than dropped.
    if (it == args_.end()) it = args_.emplace(index, make()).first;
    switchTo(index);
    if (auto out = it->second->Write(delta); !out.empty()) next_.toolArgs(index, out);
  }

  void end(const AnswerEnd& e) override {
    // kNone is not a target, so this switch only flushes what the last target held, and end comes
    // after every held piece.
    switchTo(kNone);
    next_.end(e);
  }

 private:
  // The text events last went to: tool calls by their number, the others below them.
  static constexpr int64_t kNone = -1, kText = -2, kThinking = -3;

  std::unique_ptr<privacy::Filter> make() const {
    return std::make_unique<privacy::runeFilter>(std::make_unique<privacy::literalFilter>(pairs_));
  }

  // Only the text events last went to can hold anything back: each switch passes it on first.
  void switchTo(int64_t to) {
    // Two text deltas in a row keep the filter's held tail; only text followed by thinking or a
    // tool call flushes it.
    if (to == current_) return;
    const int64_t from = current_;
    current_ = to;
    if (from == kText) {
      if (auto rest = text_->Flush(); !rest.empty()) next_.text(rest);
    } else if (from == kThinking) {
      if (auto rest = thinking_->Flush(); !rest.empty()) next_.thinking(rest);
    } else if (from >= 0) {
      if (auto it = args_.find(from); it != args_.end()) {
        if (auto rest = it->second->Flush(); !rest.empty()) next_.toolArgs(from, rest);
      }
    }
  }

  AnswerSink& next_;
  const std::map<std::string, std::string> pairs_;
  std::unique_ptr<privacy::Filter> text_, thinking_;
  std::map<int64_t, std::unique_ptr<privacy::Filter>> args_;
  int64_t current_ = kNone;
};

}  // namespace

std::unique_ptr<AnswerSink> restoringSink(AnswerSink& next, std::map<std::string, std::string> pairs) {
  return std::make_unique<RestoringSink>(next, std::move(pairs));
}

}  // namespace corvane::translate
