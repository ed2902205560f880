#pragma once
// Passes every event of an answer on and keeps how it ended, which the channel's own bytes do not always tell (a
// stream cut short has no error event).

#include <string>

#include "translate/answer.hpp"

namespace corvane::translate {

class EndSeen final : public AnswerSink {
 public:
  explicit EndSeen(AnswerSink& next) : next_(next) {}
  void begin(std::string_view id, std::string_view model) override { next_.begin(id, model); }
  void text(std::string_view d) override { next_.text(d); }
  void thinking(std::string_view d) override { next_.thinking(d); }
  void toolCall(int64_t i, std::string_view id, std::string_view name) override { next_.toolCall(i, id, name); }
  void toolArgs(int64_t i, std::string_view d) override { next_.toolArgs(i, d); }
  void end(const AnswerEnd& e) override {
    error = e.error;
    next_.end(e);
  }
  std::string error;  // empty while the answer has not ended, and for one that ended well

 private:
  AnswerSink& next_;
};

}  // namespace corvane::translate
