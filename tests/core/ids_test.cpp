#include "core/ids.hpp"

#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "core/crypto.hpp"

namespace corvane::core {
namespace {

TEST(Ids, AccessKeyIsCvAndFortyAlphanumerics) {
  const std::regex form("cv-[0-9a-zA-Z]{40}");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string k = NewAccessKey();
    ASSERT_EQ(k.size(), 43u);
    EXPECT_TRUE(std::regex_match(k, form)) << k;
    seen.insert(k);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(Ids, NewIDIsTwelveLowerHexDigits) {
  const std::regex form("[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(NewID(), form));
  EXPECT_NE(NewID(), NewID());
}

TEST(Digests, KnownVectors) {
  EXPECT_EQ(md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5Hex("root"), "63a9f0ea7bb98050796b649e85481845");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(fnv1a64(""), 14695981039346656037ull);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cull);
}

}  // namespace
}  // namespace corvane::core
