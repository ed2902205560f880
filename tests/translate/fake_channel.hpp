#pragma once
// A channel's answer from memory and a client connection that keeps what it is sent, for the tests of the writers
// that forward bridged answers.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/response_writer.hpp"
#include "upstream/client.hpp"

namespace corvane::translate {

// The answer arrives in the pieces given; `broken` makes the read after the last piece fail, as a connection that
// drops does.
class FakeAnswer final : public upstream::Response {
 public:
  FakeAnswer(int status, std::vector<std::string> pieces, bool broken = false,
             std::string content_type = "text/event-stream")
      : status_(status), pieces_(std::move(pieces)), broken_(broken) {
    headers_.add("Content-Type", content_type);
    headers_.add("Content-Length", "999");
    headers_.add("request-id", "req_1");
  }
  int status() const override { return status_; }
  const http::Headers& headers() const override { return headers_; }
  Result<size_t> read(char* buf, size_t n) override {
    if (next_ == pieces_.size()) {
      if (broken_) return Error("transfer broke off");
      return size_t{0};
    }
    const std::string& p = pieces_[next_++];
    EXPECT_LE(p.size(), n);
    std::copy_n(p.data(), p.size(), buf);
    return p.size();
  }
  void close() override { closed = true; }
  bool closed = false;

 private:
  int status_;
  http::Headers headers_;
  std::vector<std::string> pieces_;
  size_t next_ = 0;
  bool broken_;
};

class FakeWriter final : public http::ResponseWriter {
 public:
  http::Headers& header() override { return headers; }
  void writeHeader(int s) override {
    if (status == 0) status = s;
  }
  Status write(std::string_view data) override {
    if (status == 0) status = 200;
    body.append(data);
    return Ok();
  }
  Status flush() override {
    ++flushes;
    return Ok();
  }
  bool headerWritten() const override { return status != 0; }
  Status end() override { return Ok(); }

  http::Headers headers;
  int status = 0;
  std::string body;
  int flushes = 0;
};

// `s` cut in two at its middle, as a channel's body often arrives.
inline std::vector<std::string> halves(const std::string& s) {
  return {s.substr(0, s.size() / 2), s.substr(s.size() / 2)};
}

}  // namespace corvane::translate
