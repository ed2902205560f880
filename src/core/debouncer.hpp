#pragma once
// Runs an action once, `delay` after the last of a burst of schedule() calls, on its own thread. With a maximum
// wait, a burst that never pauses still runs the action at the latest `max_wait` after its first call, so that
// continuous work is saved every so often. stop() ends the thread without running a pending action (the owner
// saves once more itself). Thread-safe.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace corvane::core {

class Debouncer {
 public:
  using Duration = std::chrono::steady_clock::duration;

  Debouncer(Duration delay, std::function<void()> action) : Debouncer(delay, std::nullopt, std::move(action)) {}
  Debouncer(Duration delay, std::optional<Duration> max_wait, std::function<void()> action)
      : delay_(delay), max_wait_(max_wait), action_(std::move(action)), thread_([this] { run(); }) {}
  ~Debouncer() { stop(); }
  Debouncer(const Debouncer&) = delete;
  Debouncer& operator=(const Debouncer&) = delete;

  // Only an idle thread is woken: the due time of a burst only moves later, so a waiting thread finds the later
  // time when its wait ends and waits on, and a burst of calls costs no wake-ups.
  void schedule() {
    bool idle;
    {
      std::lock_guard lock(mu_);
      const auto now = std::chrono::steady_clock::now();
      idle = !due_;
      if (idle) {
        deadline_.reset();
        if (max_wait_) deadline_ = now + *max_wait_;
      }
      due_ = now + delay_;
      if (deadline_ && *deadline_ < *due_) due_ = deadline_;
    }
    if (idle) cv_.notify_all();
  }

  void stop() {
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    std::unique_lock lock(mu_);
    while (!stopped_) {
      if (!due_) {
        cv_.wait(lock);
        continue;
      }
      if (std::chrono::steady_clock::now() < *due_) {
        cv_.wait_until(lock, *due_);
        continue;
      }
      due_.reset();
      lock.unlock();
      action_();
      lock.lock();
    }
  }

  const Duration delay_;
  const std::optional<Duration> max_wait_;
  const std::function<void()> action_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<std::chrono::steady_clock::time_point> due_;       // guarded by mu_
  std::optional<std::chrono::steady_clock::time_point> deadline_;  // guarded by mu_: the burst's latest due time
  bool stopped_ = false;                                           // guarded by mu_
  std::thread thread_;                                             // last: starts after the fields it uses
};

}  // namespace corvane::core
