#include "http/helpers.hpp"

#include <gtest/gtest.h>

namespace corvane::http {
namespace {

class StringBody final : public BodyReader {
 public:
  explicit StringBody(std::string s) : s_(std::move(s)) {}
  Result<size_t> read(char* buf, size_t n) override {
    n = std::min(n, s_.size() - pos_);
    std::copy_n(s_.data() + pos_, n, buf);
    pos_ += n;
    return n;
  }

 private:
  std::string s_;
  size_t pos_ = 0;
};

TEST(FormatDur, MillisecondsThenSeconds) {
  EXPECT_EQ(formatDur(0), "0 ms");
  EXPECT_EQ(formatDur(999), "999 ms");
  EXPECT_EQ(formatDur(1000), "1.00 s");
  EXPECT_EQ(formatDur(12345), "12.35 s");
}

TEST(QueryInt, OnlyPositiveDecimalIntegers) {
  struct Case {
    std::string query;
    int64_t want;
  };
  const Case cases[] = {{"n=25", 25}, {"n=0", 7},     {"n=-3", 7},         {"n=abc", 7},        {"n=", 7},
                        {"", 7},      {"m=5", 7},     {"n=25&n=30", 25},   {"x=1&n=%32%35", 25}, {"n=2.5", 7},
                        {"n=%2B4", 4}, {"n=+4", 7},  {"n=99999999999999999999", 7}};
  for (const auto& c : cases) {
    Request r;
    r.raw_query = c.query;
    EXPECT_EQ(queryInt(r, "n", 7), c.want) << c.query;
  }
}

TEST(QueryValue, DecodesPlusAndPercent) {
  Request r;
  r.raw_query = "q=a+b%2Fc&scope=all&bad=%zz";
  EXPECT_EQ(r.query("q"), "a b/c");
  EXPECT_EQ(r.query("bad"), "%zz");
  EXPECT_EQ(r.query("none"), std::nullopt);
}

TEST(DecodeJSONBody, OneMebibyteAtMost) {
  const std::string fits = "\"" + std::string(kMaxJSONBody - 2, 'a') + "\"";
  const std::string too_long = "\"" + std::string(2 * kMaxJSONBody, 'a') + "\"";
  for (bool declared : {true, false}) {
    SCOPED_TRACE(declared ? "with Content-Length" : "chunked");
    StringBody ok_body(fits), long_body(too_long);
    Request ok, bad;
    ok.body = &ok_body;
    bad.body = &long_body;
    ok.content_length = declared ? std::optional<uint64_t>(fits.size()) : std::nullopt;
    bad.content_length = declared ? std::optional<uint64_t>(too_long.size()) : std::nullopt;
    EXPECT_TRUE(decodeJSONBody(ok).ok());
    auto r = decodeJSONBody(bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ErrorKind::InvalidInput);
  }
}

TEST(WriteJSON, EscapesHtmlAndEndsWithNewline) {
  struct Recorder final : ResponseWriter {
    Headers h;
    int status = 0;
    std::string body;
    Headers& header() override { return h; }
    void writeHeader(int s) override {
      if (!status) status = s;
    }
    Status write(std::string_view d) override {
      writeHeader(200);
      body += d;
      return Ok();
    }
    Status flush() override { return Ok(); }
    bool headerWritten() const override { return status != 0; }
    Status end() override { return Ok(); }
  } w;
  writeJSON(w, 400, json::object{{"b", "<&>"}, {"a", 1}}, KeyOrder::Sorted);
  EXPECT_EQ(w.status, 400);
  EXPECT_EQ(w.body, "{\"a\":1,\"b\":\"\\u003c\\u0026\\u003e\"}\n");
  EXPECT_EQ(w.h.get("content-type"), "application/json; charset=utf-8");
}

TEST(ReadBodyLimited, MemoryFollowsTheBytesNotTheDeclaredLength) {
  // A client declares 32 MiB and sends a few bytes (then stalls or goes away): nothing reserves the 32 MiB.
  StringBody few(R"({"model":"m"})");
  Request r;
  r.body = &few;
  r.content_length = 32u << 20;
  auto body = readBodyLimited(r, 64u << 20);
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(*body, R"({"model":"m"})");
  EXPECT_LT(body->capacity(), 1u << 20);

  // A body that does arrive whole is read whole, across the buffer's growth.
  const std::string big(3u << 20, 'x');
  StringBody all(big);
  r.body = &all;
  r.content_length = big.size();
  auto read = readBodyLimited(r, 64u << 20);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, big);
}

}  // namespace
}  // namespace corvane::http
