#pragma once
// Runs an action once, `delay` after the last of a burst of schedule() calls, on its own thread. stop() ends the
// thread without running a pending action (the owner saves once more itself). Thread-safe.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace corvane::core {

class Debouncer {
 public:
  Debouncer(std::chrono::milliseconds delay, std::function<void()> action)
      : delay_(delay), action_(std::move(action)), thread_([this] { run(); }) {}
  ~Debouncer() { stop(); }
  Debouncer(const Debouncer&) = delete;
  Debouncer& operator=(const Debouncer&) = delete;

  // Only an idle thread is woken: a waiting one finds the later time when its wait ends and waits on, so that a
  // burst of calls costs no wake-ups.
  void schedule() {
    bool idle;
    {
      std::lock_guard lock(mu_);
      idle = !due_;
      due_ = std::chrono::steady_clock::now() + delay_;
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

  const std::chrono::milliseconds delay_;
  const std::function<void()> action_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<std::chrono::steady_clock::time_point> due_;  // guarded by mu_
  bool stopped_ = false;                                      // guarded by mu_
  std::thread thread_;                                        // last: starts after the fields it uses
};

}  // namespace corvane::core
