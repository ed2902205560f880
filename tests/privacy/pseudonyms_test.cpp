/*
 * Pins the pseudonym generators to fixed outputs and to the shapes their results must keep. The
 * optional second argument of pseudoIPv4 and pseudoHostPort picks a later candidate for the same
 * input. fallbackReplace turns an integer into an address inside a fixed block, and returns an
 * empty string for host and port values.
 */
#include "privacy/pseudonyms.hpp"

#include <regex>

#include <gtest/gtest.h>

namespace corvane::privacy {
namespace {

TEST(Pseudonyms, WorkedExamples) {
  // Exact values fix the derivation: changing it would change every pseudonym these functions
  // produce.
  EXPECT_EQ(pseudoIPv4("10.0.0.1"), "203.0.113.138");
  EXPECT_EQ(pseudoIPv4("10.0.0.2"), "198.51.100.7");
  EXPECT_EQ(pseudoIPv4("8.8.8.8"), "198.51.100.8");
  EXPECT_EQ(pseudoIPv4("10.0.0.1", 1), "203.0.113.185");
  EXPECT_EQ(pseudoHostPort("10.0.0.1:8080"), "203.0.113.138:8080");
  EXPECT_EQ(pseudoHostPort("10.0.0.1:8080", 1), "203.0.113.185:8080");
  EXPECT_EQ(pseudoMAC("00:1a:2b:3c:4d:5e"), "02:00:00:ce:51:e7");
  EXPECT_EQ(pseudoIPv6("2400:cb00:2048:1:0:0:0:1"), "2001:db8::cff0");
}

TEST(Pseudonyms, ShapesStayInReservedRanges) {
  for (std::string v : {"alice@corp.com", "bob@x.org", "13800138000", "db.internal:5432", "sk-abc"}) {
    EXPECT_TRUE(std::regex_match(pseudoEmail(v), std::regex("u[0-9a-z]+@d[0-9a-z]+\\.example"))) << v;
    EXPECT_TRUE(std::regex_match(pseudoPhone(v), std::regex("12[1-9]\\d{8}"))) << v;
    EXPECT_TRUE(std::regex_match(pseudoKey(v), std::regex("[0-9a-f]{32}"))) << v;
    EXPECT_TRUE(std::regex_match(pseudoHostName(v), std::regex("h[0-9a-z]+\\.example"))) << v;
  }
  EXPECT_TRUE(std::regex_match(pseudoHostPort("db.internal:5432"), std::regex("h[0-9a-z]+\\.example:5432")));
  // A host with a port does not reuse the bare host's pseudonym; the test compares the first eight
  // characters.
  EXPECT_NE(pseudoHostPort("db.internal:5432").substr(0, 8), pseudoHostName("db.internal").substr(0, 8));
}

TEST(Pseudonyms, Fallbacks) {
  EXPECT_EQ(fallbackReplace("203.0.113.5", 1), "198.18.0.1");
  // The number is added to 198.18.0.0. 65536 carries one into the second octet (198.19), and 258
  // is 1*256 + 2, giving 1.2 in the last two octets.
  EXPECT_EQ(fallbackReplace("198.51.100.5", 65536 + 258), "198.19.1.2");
  // 255 shows as ff in hex in the last group of the IPv6 result.
  EXPECT_EQ(fallbackReplace("2001:db8::1f", 255), "2001:db8:1::ff");
  EXPECT_EQ(fallbackReplace("h1.example:80", 1), "");
  EXPECT_EQ(base36(0), "0");
  // 36*36 written in base 36 is 100, just as 10*10 is 100 in decimal.
  EXPECT_EQ(base36(36 * 36), "100");
}

}  // namespace
}  // namespace corvane::privacy
