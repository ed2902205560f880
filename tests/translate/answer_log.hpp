#pragma once
// An AnswerSink that writes down what it receives, one line per event. Consecutive deltas of one text are joined:
// where a text is cut between events is no part of the contract.

#include <string>
#include <vector>

#include <fmt/format.h>

#include "translate/answer.hpp"

namespace corvane::translate {

class AnswerLog final : public AnswerSink {
 public:
  void begin(std::string_view id, std::string_view model) override { line(fmt::format("begin {} {}", id, model)); }
  void text(std::string_view d) override { delta("text:", d); }
  void thinking(std::string_view d) override { delta("thinking:", d); }
  void toolCall(int64_t i, std::string_view id, std::string_view name) override {
    line(fmt::format("call#{} {} {}", i, id, name));
  }
  void toolArgs(int64_t i, std::string_view d) override { delta(fmt::format("args#{}:", i), d); }
  void end(const AnswerEnd& e) override {
    line(fmt::format("end {} {}/{}/{}/{} {}", e.finish, e.usage.Prompt, e.usage.Completion, e.usage.CacheRead,
                     e.usage.CacheWrite, e.error));
  }

  std::string joined() const {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
  }

  std::vector<std::string> lines;

 private:
  void line(std::string l) {
    lines.push_back(std::move(l));
    open_.clear();
  }
  void delta(const std::string& kind, std::string_view d) {
    if (open_ == kind) {
      lines.back() += d;
      return;
    }
    lines.push_back(kind + std::string(d));
    open_ = kind;
  }
  std::string open_;
};

}  // namespace corvane::translate
