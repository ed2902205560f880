#pragma once
// Grading of probe answers. A reply passes when it names an expected answer as a whole word (case, spaces and
// punctuation ignored), or, for a numeric answer, when every number it contains equals it: "391" passes for
// 17 × 23, while a reply that writes out the equation does not, since it also contains 17 and 23.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::verify {

// The answer text of a whole model answer: text blocks of either protocol, else the first `content` or
// `output_text` text found. Thinking blocks carry no text here. Not JSON: empty.
std::string extractReplyText(std::string_view body);

// Without code fences, bold marks and backquotes, trimmed.
std::string cleanReply(std::string_view text);
// The value of a text that is one decimal number (optional minus, optional fraction), else nullopt.
std::optional<double> parseNumber(std::string_view text);
// The distinct numbers of a text in order of first appearance; "1,234" is read as 1234.
std::vector<double> numbersIn(std::string_view text);
// Lower-cased letters and digits of any script, every run of other characters one space, trimmed.
std::string tokenizeAnswer(std::string_view text);
// Whether `needle` occurs in `haystack` with no ASCII lower-case letter or digit right before or after it.
bool containsToken(std::string_view haystack, std::string_view needle);

bool gradeReply(std::string_view reply, const std::vector<std::string>& expected);

}  // namespace corvane::verify
