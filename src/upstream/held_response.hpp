#pragma once
// An answer whose first bytes were read ahead (to see that it says something before the client is committed to
// it) and are handed out again before the rest.

#include <memory>
#include <string>

#include "upstream/client.hpp"

namespace corvane::upstream {

class HeldResponse final : public Response {
 public:
  HeldResponse(std::unique_ptr<Response> inner, std::string head) : inner_(std::move(inner)), head_(std::move(head)) {}

  int status() const override { return inner_->status(); }
  const http::Headers& headers() const override { return inner_->headers(); }
  Result<size_t> read(char* buf, size_t n) override {
    if (off_ < head_.size()) return fromHead(buf, n);
    return inner_->read(buf, n);
  }
  Result<size_t> readBy(char* buf, size_t n, std::chrono::steady_clock::time_point deadline) override {
    if (off_ < head_.size()) return fromHead(buf, n);
    return inner_->readBy(buf, n, deadline);
  }
  void close() override {
    inner_->close();
    head_.clear();
    off_ = 0;
  }

 private:
  size_t fromHead(char* buf, size_t n) {
    const size_t k = std::min(n, head_.size() - off_);
    head_.copy(buf, k, off_);
    off_ += k;
    if (off_ == head_.size()) {
      head_.clear();
      head_.shrink_to_fit();
      off_ = 0;
    }
    return k;
  }

  std::unique_ptr<Response> inner_;
  std::string head_;
  size_t off_ = 0;
};

}  // namespace corvane::upstream
