/*
 * Tests restoringSink, which wraps an AnswerLog and replaces pseudonyms with their originals from
 * kPairs while events stream through it. A pseudonym cut across several events is held back until
 * it can be matched, then released as a single event of the kind it started in. When the next
 * event moves to another call or kind, the held bytes go out unrestored.
 */
#include "translate/restoring_sink.hpp"

#include <gtest/gtest.h>

#include "translate/answer_log.hpp"

namespace corvane::translate {
namespace {

const std::map<std::string, std::string> kPairs = {{"203.0.113.138", "10.0.0.1"}, {"u1x@d2.example", "bob@corp.io"}};

TEST(RestoringSink, PseudonymsSplitAcrossEventsComeBackInOrder) {
  AnswerLog log;
  auto s = restoringSink(log, kPairs);
  s->begin("id", "m");
  s->thinking("host 203.0.");
  s->thinking("113.138 is up");
  s->text("mail u1x@d2");  // held back from here
  s->text(".example and ");
  s->text("203.0.");  // held back: a text that switches to a tool call passes it on first
  s->toolCall(0, "call_1", "ping");
  s->toolArgs(0, R"({"to":"u1x@)");
  // The trailing "203." stays unrestored in args#0, because the next arguments go to call 1.
  s->toolArgs(0, R"(d2.example","ip":"203.)");
  s->toolCall(1, "call_2", "trace");
  s->toolArgs(1, R"({"ip":"203.0.113.138)");
  s->thinking("again 203.0.113.138");  // held whole until the next byte: end() passes it on
  s->end({.finish = "tool_calls"});
  EXPECT_EQ(log.joined(),
            "begin id m\n"
            "thinking:host 10.0.0.1 is up\n"
            "text:mail bob@corp.io and 203.0.\n"
            "call#0 call_1 ping\n"
            "args#0:{\"to\":\"bob@corp.io\",\"ip\":\"203.\n"
            "call#1 call_2 trace\n"
            "args#1:{\"ip\":\"10.0.0.1\n"
            "thinking:again 10.0.0.1\n"
            "end tool_calls 0/0/0/0 \n");
}

TEST(RestoringSink, TextResumedAfterAToolCallStillRestores) {
  AnswerLog log;
  auto s = restoringSink(log, kPairs);
  s->begin("", "");
  s->text("a ");
  s->toolCall(0, "c", "f");
  s->toolArgs(0, "{}");
  s->text("at 203.0.113.1");
  s->text("38.");
  s->end({});
  // A default end logs an empty finish and zero counts.
  EXPECT_EQ(log.joined(), "begin  \ntext:a \ncall#0 c f\nargs#0:{}\ntext:at 10.0.0.1.\nend  0/0/0/0 \n");
}

}  // namespace
}  // namespace corvane::translate
