#pragma once
// Restores pseudonyms in a streamed answer's decoded texts before they reach the writer: one filter per text (the
// answer, the reasoning, each tool call's arguments), so that a pseudonym split between two events is still found,
// and what a filter holds back is passed on before the next event of another kind, keeping the order.

#include <map>
#include <memory>
#include <string>

#include "translate/answer.hpp"

namespace corvane::translate {

// `pairs`: pseudonym -> real value. `next` must outlive the sink.
std::unique_ptr<AnswerSink> restoringSink(AnswerSink& next, std::map<std::string, std::string> pairs);

}  // namespace corvane::translate
