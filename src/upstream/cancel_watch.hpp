#pragma once
// A cancel flag for an exchange with a channel that rises at a time limit or when an outer flag rises (the
// client went away, the program is closing), whichever comes first, at any point of the exchange, a body that
// trickles included. It is raised from a thread of its own, since nothing signals the outer flag's change.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace corvane::upstream {

class CancelWatch {
 public:
  CancelWatch(std::chrono::milliseconds limit, const std::atomic<bool>* outer)
      : deadline_(std::chrono::steady_clock::now() + limit), outer_(outer), thread_([this] { run(); }) {}
  ~CancelWatch() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }
  CancelWatch(const CancelWatch&) = delete;
  CancelWatch& operator=(const CancelWatch&) = delete;

  const std::atomic<bool>* flag() const { return &flag_; }
  bool expired() const { return expired_.load(); }

 private:
  void run() {
    // The outer flag is polled: nothing signals its change.
    constexpr auto kPoll = std::chrono::milliseconds(25);
    std::unique_lock lock(mu_);
    while (!done_) {
      if (outer_ && outer_->load(std::memory_order_relaxed)) break;
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline_) {
        expired_ = true;
        break;
      }
      cv_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(kPoll, deadline_ - now));
    }
    flag_ = true;
  }

  const std::chrono::steady_clock::time_point deadline_;
  const std::atomic<bool>* outer_;
  std::atomic<bool> flag_{false};
  std::atomic<bool> expired_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;   // guarded by mu_
  std::thread thread_;  // last: it uses the members above
};

}  // namespace corvane::upstream
