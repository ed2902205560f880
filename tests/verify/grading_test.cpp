// Grading of probe answers, with the figures a run meets: equations that contain the answer among other numbers,
// thousands commas, code fences, case and word boundaries, thinking-only answers.

#include "verify/grading.hpp"

#include <gtest/gtest.h>

#include "verify/probe_questions.hpp"

namespace corvane::verify {
namespace {

TEST(GradeReply, JudgesRepliesAsAPersonWould) {
  struct Case {
    std::string reply;
    std::vector<std::string> expected;
    bool pass;
  };
  const Case cases[] = {
      {"391", {"391"}, true},
      {"**391**", {"391"}, true},
      {"17 × 23 = 391", {"391"}, false},  // every number must be the answer
      {"答案是 1,234", {"1234"}, true},
      {"1,234,567", {"1234567"}, true},
      {"391.0", {"391"}, true},
      {"-3", {"3"}, false},
      {"```python\n[1,4,9,16,25]\n```", {"[1, 4, 9, 16, 25]"}, true},
      {"J", {"j"}, true},
      {"ollehx", {"olleh"}, false},  // no word boundary
      {"答案:olleh。", {"olleh"}, true},
      {"False", {"False"}, true},
      {"`False`", {"False"}, true},
      {"后天是星期天。", {"星期日", "星期天", "周日", "星期七"}, true},
      {"apple,banana,cherry,fig,pear", {"apple, banana, cherry, fig, pear"}, true},
      {"9.9", {"9.9"}, true},
      {"9.11", {"9.9"}, false},
      {"", {"3"}, false},
      {"```", {"3"}, false},  // nothing left after cleaning
      {"3", {"", "  "}, false},
      {"羊", {"羊"}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(gradeReply(c.reply, c.expected), c.pass) << c.reply;
}

TEST(GradeReply, BuiltInQuestionsPassWithTheirOwnAnswers) {
  const auto& questions = builtinQuestions();
  ASSERT_EQ(questions.size(), 24u);
  for (const auto& q : questions) {
    for (const auto& e : q.expected) EXPECT_TRUE(gradeReply(e, q.expected)) << q.note;
  }
}

TEST(ExtractReplyText, TakesTheAnswerTextOfEitherProtocol) {
  struct Case {
    std::string body;
    std::string reply;
  };
  const Case cases[] = {
      {R"({"choices":[{"message":{"role":"assistant","content":"391"}}]})", "391"},
      {R"({"content":[{"type":"thinking","thinking":"17*23"},{"type":"text","text":"39"},{"type":"text","text":"1"}]})",
       "391"},
      {R"({"content":[{"type":"thinking","thinking":"391"}]})", ""},  // only thinking: no reply
      {R"({"output":[{"content":[{"type":"output_text","text":"x"}]}],"output_text":"y"})", "y"},
      {"not json", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(extractReplyText(c.body), c.reply) << c.body;
}

TEST(NumbersIn, ReadsEachDistinctNumberOnce) {
  EXPECT_EQ(numbersIn("3 加 3 等于 6,不是 -2.5"), (std::vector<double>{3, 6, -2.5}));
  EXPECT_EQ(numbersIn("1,234 and 5,6"), (std::vector<double>{1234, 5, 6}));
  EXPECT_EQ(parseNumber(" 11111101000 "), 11111101000.0);
  EXPECT_EQ(parseNumber("[2, 5, 8]"), std::nullopt);
}

}  // namespace
}  // namespace corvane::verify
