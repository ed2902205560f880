#include "core/json.hpp"

#include <cmath>
#include <iterator>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "core/strings.hpp"

namespace corvane::json {
namespace {

TEST(JsonSerialize, NumbersKeepTheirKindAndShortestForm) {
  struct Case {
    const char* name;
    value v;
    std::string_view want;
  };
  const Case cases[] = {
      {"integer_stays_integer", value(int64_t{42}), "42"},
      {"negative_integer", value(int64_t{-7}), "-7"},
      {"uint64_max", value(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {"double_shortest", value(5.4), "5.4"},
      {"integral_double_plain", value(1.0), "1"},
      {"price_in_millions_plain", value(2500000.0), "2500000"},
      {"small_fraction", value(0.000125), "0.000125"},
      {"tiny_uses_exponent", value(1e-7), "1e-07"},
      {"huge_uses_exponent", value(1e21), "1e+21"},
      {"nan_is_null", value(std::nan("")), "null"},
      {"infinity_is_null", value(std::numeric_limits<double>::infinity()), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(serialize(c.v), c.want);
  }
}

TEST(JsonSerialize, DoublesReadBackToTheSameValue) {
  for (double d : {0.1, 1.0 / 3.0, 123456.789, 2.5e-5, 9007199254740993.0, 1.7976931348623157e308}) {
    auto back = parse(serialize(value(d)));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->to_number<double>(), d) << serialize(value(d));
  }
}

TEST(JsonSerialize, StringEscapes) {
  struct Case {
    const char* name;
    std::string_view in;
    bool html;
    std::string_view want;
  };
  const Case cases[] = {
      {"quote_and_backslash", "a\"b\\c", false, R"("a\"b\\c")"},
      {"common_controls", "\n\r\t", false, R"("\n\r\t")"},
      {"other_controls_as_u", std::string_view("\x01\x1f", 2), false, R"("\u0001\u001f")"},
      {"html_escaped_when_asked", "<a>&", true, R"("\u003ca\u003e\u0026")"},
      {"html_raw_otherwise", "<a>&", false, R"("<a>&")"},
      {"chinese_kept", "渠道", false, "\"渠道\""},
      {"invalid_utf8_replaced",
       "a\xff"
       "b",
       false, R"("a\ufffdb")"},
      {"truncated_sequence_replaced", "\xe6\xb8", false, R"("\ufffd\ufffd")"},
      {"line_separators_escaped", "\u2028\u2029", false, R"("\u2028\u2029")"},
      {"lone_surrogate_form_as_its_escape",
       "a\xed\xa0\xbd"
       "b",
       false, R"("a\ud83db")"},
      {"low_surrogate_form_as_its_escape", "\xed\xbf\xbf", false, R"("\udfff")"},
      {"cut_surrogate_form_replaced", "\xed\xa0", false, R"("\ufffd\ufffd")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quoted(c.in, c.html), c.want);
  }
}

// The escaping rules one byte at a time, as the writer applied them before it learned to skip plain runs by the
// word: the oracle for the fast writer.
std::string quotedByteByByte(std::string_view s, bool html) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto escape = [](std::string& out, unsigned code) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xF];
  };
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b == '"' || b == '\\') {
        out += '\\';
        out += static_cast<char>(b);
      } else if (b == '\n' || b == '\r' || b == '\t' || b == '\b' || b == '\f') {
        out += b == '\n' ? "\\n" : b == '\r' ? "\\r" : b == '\t' ? "\\t" : b == '\b' ? "\\b" : "\\f";
      } else if (b < 0x20 || (html && (b == '<' || b == '>' || b == '&'))) {
        escape(out, b);
      } else {
        out += static_cast<char>(b);
      }
      ++i;
      continue;
    }
    if (b == 0xED && i + 3 <= s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xE0) == 0xA0 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xC0) == 0x80) {
      escape(out, 0xD000u | ((static_cast<unsigned>(s[i + 1]) & 0x3F) << 6) | (static_cast<unsigned>(s[i + 2]) & 0x3F));
      i += 3;
      continue;
    }
    const size_t start = i;
    const char32_t r = core::decodeRune(s, i);
    if (r == 0xFFFD && i == start + 1) {
      escape(out, 0xFFFD);
    } else if (r == 0x2028 || r == 0x2029) {
      escape(out, static_cast<unsigned>(r));
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  return out + "\"";
}

// Escapes fall at every offset of an 8-byte word and plain runs of every length lie between them, so each way a
// flagged byte can sit in a word (first, last, after a borrow, in the short tail) is met.
TEST(JsonSerialize, StringEscapesMatchTheByteByByteRules) {
  // clang-format off
  const std::string_view pieces[] = {
      "a", "Z", " ", "~", "\x7f", " x=1 ", "0123456789abcdef",                  // plain
      "\"", "\\", "\n", "\r", "\t", "\b", "\f", std::string_view("\0", 1), "\x01", "\x1f",  // escaped ASCII
      "<", ">", "&",                                                               // escaped with html only
      "渠", "é", "😀", "\u2027", "\xef\xbf\xbd", "\xed\x9f\xbf",                   // valid, kept
      "\u2028", "\u2029", "\xed\xa0\xbd", "\xed\xbf\xbf",                          // valid or surrogate, escaped
      "\xed\xa0", "\xff", "\xc0\xaf", "\xe6\xb8", "\xf4\x90\x80\x80", "\x80", "\xe2\x80"};  // invalid
  // clang-format on
  std::mt19937 rng(20261217);
  std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1), len(0, 40);
  for (int round = 0; round < 3000; ++round) {
    std::string s;
    for (size_t n = len(rng); n > 0; --n) s += pieces[pick(rng)];
    for (bool html : {false, true}) {
      ASSERT_EQ(json::quoted(s, html), quotedByteByByte(s, html)) << "html=" << html << " round " << round;
    }
  }
  // A long plain run with one escape at each position: the word loop, then the short tail.
  for (size_t at = 0; at < 40; ++at) {
    std::string s(40, 'q');
    s[at] = '"';
    ASSERT_EQ(json::quoted(s), quotedByteByByte(s, false)) << at;
  }
}

TEST(JsonSerialize, SortedKeysAndIndent) {
  object o{{"b", 1}, {"a", object{{"d", array{}}, {"c", object{}}}}};
  EXPECT_EQ(serialize(o), R"({"b":1,"a":{"d":[],"c":{}}})");
  EXPECT_EQ(serialize(o, {.sort_keys = true}), R"({"a":{"c":{},"d":[]},"b":1})");
  EXPECT_EQ(serialize(array{1, array{2}}, {.indent = 2}), "[\n  1,\n  [\n    2\n  ]\n]");
}

TEST(JsonParse, AcceptsDeepNestingAndRejectsTrailingData) {
  std::string deep = std::string(200, '[') + std::string(200, ']');
  EXPECT_TRUE(parse(deep).ok());
  EXPECT_TRUE(parse(" {\"a\":1}\n").ok());
  EXPECT_FALSE(parse("{\"a\":1} x").ok());
  EXPECT_FALSE(parse("{\"a\":").ok());
  EXPECT_FALSE(parse("").ok());
}

TEST(JsonParse, InvalidUtf8OnlyWhenAllowed) {
  const std::string text = "\"a\xff\"";
  EXPECT_FALSE(parse(text).ok());
  EXPECT_TRUE(parse(text, {.allow_invalid_utf8 = true}).ok());
}

// A lone surrogate escape is valid JSON: it parses, and writing the string again gives the same escape back.
TEST(JsonParse, LoneSurrogateEscapesReadAndWriteBack) {
  struct Case {
    const char* name;
    std::string_view in, held, written;
  };
  const Case cases[] = {
      {"lone_high", R"("cut \ud83d")", "cut \xed\xa0\xbd", R"("cut \ud83d")"},
      {"lone_low", R"("\ude00x")", "\xed\xb8\x80x", R"("\ude00x")"},
      {"upper_case_hex", R"("\uD83D")", "\xed\xa0\xbd", R"("\ud83d")"},
      {"low_then_high", R"("\ude00\ud83d")", "\xed\xb8\x80\xed\xa0\xbd", R"("\ude00\ud83d")"},
      {"lone_then_pair", R"("\ud83d\ud83d\ude00")", "\xed\xa0\xbd\xf0\x9f\x98\x80", "\"\\ud83d\xf0\x9f\x98\x80\""},
      {"after_escaped_backslash", R"("\\\ud83d")", "\\\xed\xa0\xbd", R"("\\\ud83d")"},
      {"escaped_backslash_is_text", R"(["\\ud83d", "\ud800"])", "", R"(["\\ud83d","\ud800"])"},
      {"in_a_key", R"({"\udbff": 1})", "", R"({"\udbff":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool allow_invalid : {false, true}) {
      auto v = parse(c.in, {.allow_invalid_utf8 = allow_invalid});
      ASSERT_TRUE(v.ok()) << v.error().message;
      if (v->is_string()) {
        EXPECT_EQ(std::string_view(v->get_string()), c.held);
      }
      EXPECT_EQ(serialize(*v), c.written);
    }
  }
}

TEST(JsonParse, LoneSurrogatesDoNotExcuseOtherFaults) {
  struct Case {
    const char* name;
    std::string_view in;
    bool allow_invalid;
  };
  const Case cases[] = {
      {"syntax_error_too", R"({"a":"\ud83d",})", true},
      {"short_escape", R"("\ud83")", true},
      {"invalid_utf8_not_allowed", "\"\\ud83d \xff\"", false},
      {"trailing_data", R"("\ud83d" x)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(parse(c.in, {.allow_invalid_utf8 = c.allow_invalid}).ok());
  }
  EXPECT_TRUE(parse("\"\\ud83d \xff\"", {.allow_invalid_utf8 = true}).ok());
}

TEST(CarryLoneSurrogates, OnlyTextsWithOneAreCopied) {
  EXPECT_FALSE(carryLoneSurrogates(R"({"a":"\u00e9\ud83d\ude00\\ud83d\n"})"));
  EXPECT_EQ(carryLoneSurrogates(R"("\ud83d\\ud83d")"), "\"\xed\xa0\xbd\\\\ud83d\"");
}

TEST(JsonAsInt, AnyNumberGivesAnIntegerAndNothingThrows) {
  struct Case {
    const char* name;
    value v;
    int64_t want;
  };
  const Case cases[] = {
      {"integer", value(int64_t{3}), 3},
      {"fraction_truncated", value(0.5), 0},
      {"negative_fraction", value(-2.7), -2},
      {"beyond_int64", value(1e20), 0},
      {"infinity", value(std::numeric_limits<double>::infinity()), 0},
      {"text", value("1"), 0},
      {"null", value(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(asInt(&c.v), c.want);
  }
  EXPECT_EQ(asInt(nullptr), 0);
}

TEST(JsonExactInt, OnlyIntegersThatFit) {
  struct Case {
    const char* text;
    std::optional<int64_t> want;
  };
  const Case cases[] = {
      {"41", 41},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"9223372036854775808", std::nullopt},    // 2^63: to_number<int64_t> throws on it
      {"8787.0", 8787},                         // an integer from a writer that only knows doubles
      {"9.2233720368547758e18", std::nullopt},  // the double 2^63 is out of range too
      {"1e300", std::nullopt},                  // a cast would be undefined
      {"2.5", std::nullopt},
      {"\"3\"", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse(c.text);
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(exactInt(*v), c.want);
  }
}

}  // namespace
}  // namespace corvane::json
