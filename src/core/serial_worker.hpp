#pragma once
// Hands items to one background thread that handles them in the order given, so that a hot path does not wait
// for slow work such as disk writes. close() handles what is queued, then ends the thread; an item handed over
// after that is handled on the caller's thread. Thread-safe.
//
// The queue holds at most `capacity` items as given. What a full queue does depends on the worker:
// - without a shedding policy, post() waits for room;
// - with one, post() never waits for the worker: each item beyond `capacity` first makes the oldest queued item
//   that is still whole lighter (`lighten`, counted by lightened()), so that at most `capacity` whole items are
//   queued; with `hard_cap` items queued in all, the caller handles its item itself, as after close() (counted by
//   handledByCaller()). Nothing is dropped: a worker that cannot keep up shares its work with the callers, which
//   bounds the memory without losing an item.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace corvane::core {

template <class T>
struct ShedPolicy {
  // Runs under the worker's lock on the caller's thread, so keep it cheap (drop parts, do not build new ones).
  // Returns whether it removed anything.
  std::function<bool(T&)> lighten;
  // Items queued in all, lightened ones included (at least `capacity`); beyond it callers handle their own.
  size_t hard_cap = 0;
};

// Work for quiet times, such as giving memory back after a burst: `run` is called on the worker's thread once no
// item has come for `after` since the last one was handled, and again only after more items.
struct IdleHook {
  std::chrono::milliseconds after{1000};
  std::function<void()> run;
};

template <class T>
class SerialWorker {
 public:
  // With `gather`, the worker sleeps that long after each wake-up before it takes the queue, so that items that
  // come meanwhile join the batch: under a steady stream it wakes once per `gather` rather than once per item
  // (each wake-up costs the poster a system call and the worker a context switch). Items wait that much longer.
  SerialWorker(size_t capacity, std::function<void(T&&)> handle, std::optional<ShedPolicy<T>> shed = std::nullopt,
               std::optional<IdleHook> idle = std::nullopt, std::chrono::microseconds gather = {})
      : capacity_(capacity),
        handle_(std::move(handle)),
        shed_(std::move(shed)),
        idle_(std::move(idle)),
        gather_(gather),
        thread_([this] { run(); }) {}
  ~SerialWorker() { close(); }
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  void post(T item) {
    std::unique_lock lock(mu_);
    if (!shed_) space_.wait(lock, [&] { return queue_.size() < capacity_ || closed_; });
    const bool by_caller = closed_ || (shed_ && queue_.size() >= std::max(shed_->hard_cap, capacity_));
    if (by_caller) {
      if (!closed_) handled_by_caller_.fetch_add(1, std::memory_order_relaxed);
      lock.unlock();
      handle_(std::move(item));
      return;
    }
    if (shed_) shedLocked();
    queue_.push_back(std::move(item));
    // Woken after the unlock, the worker finds the mutex free instead of blocking on it at once.
    lock.unlock();
    work_.notify_one();
  }

  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    work_.notify_all();
    space_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // Items made lighter, and items the callers handled themselves, because the queue was full (0 without a
  // shedding policy).
  int64_t lightened() const { return lightened_.load(std::memory_order_relaxed); }
  int64_t handledByCaller() const { return handled_by_caller_.load(std::memory_order_relaxed); }

 private:
  // Keeps at most `capacity` whole items queued. The lightened items are always the oldest, so they form the front
  // of the queue and the next one to lighten is found without a search.
  void shedLocked() {
    if (queue_.size() >= capacity_ && lightened_front_ < queue_.size()) {
      if (shed_->lighten(queue_[lightened_front_])) lightened_.fetch_add(1, std::memory_order_relaxed);
      ++lightened_front_;
    }
  }

  void run() {
    std::deque<T> batch;  // emptied after each batch and swapped back in: its block map is reused, not reallocated
    bool idle_owed = false;
    std::unique_lock lock(mu_);
    for (;;) {
      const auto ready = [&] { return closed_ || !queue_.empty(); };
      if (idle_ && idle_owed) {
        if (!work_.wait_for(lock, idle_->after, ready)) {
          idle_owed = false;
          lock.unlock();
          idle_->run();
          lock.lock();
          continue;
        }
      } else {
        work_.wait(lock, ready);
      }
      if (queue_.empty()) return;  // closed, and everything handled
      if (gather_.count() > 0 && !closed_) {
        // Asleep, not waiting on work_: posting meanwhile wakes no one.
        lock.unlock();
        std::this_thread::sleep_for(gather_);
        lock.lock();
      }
      batch.swap(queue_);
      lightened_front_ = 0;
      space_.notify_all();
      lock.unlock();
      for (auto& item : batch) handle_(std::move(item));
      batch.clear();
      idle_owed = true;
      lock.lock();
    }
  }

  const size_t capacity_;
  const std::function<void(T&&)> handle_;
  const std::optional<ShedPolicy<T>> shed_;
  const std::optional<IdleHook> idle_;
  const std::chrono::microseconds gather_;
  std::mutex mu_;
  std::condition_variable work_, space_;
  std::deque<T> queue_;         // guarded by mu_
  size_t lightened_front_ = 0;  // guarded by mu_: how many items at the front of queue_ are lightened
  bool closed_ = false;         // guarded by mu_
  std::atomic<int64_t> lightened_{0}, handled_by_caller_{0};
  std::thread thread_;  // last: starts after the fields it uses
};

}  // namespace corvane::core
