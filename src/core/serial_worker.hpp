#pragma once
// Hands items to one background thread that handles them in the order given, so that a hot path does not wait
// for slow work such as disk writes. The queue is bounded: a caller waits while it is full. close() handles what
// is queued, then ends the thread; an item handed over after that is handled on the caller's thread. Thread-safe.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace corvane::core {

template <class T>
class SerialWorker {
 public:
  SerialWorker(size_t capacity, std::function<void(T&&)> handle)
      : capacity_(capacity), handle_(std::move(handle)), thread_([this] { run(); }) {}
  ~SerialWorker() { close(); }
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  void post(T item) {
    std::unique_lock lock(mu_);
    space_.wait(lock, [&] { return queue_.size() < capacity_ || closed_; });
    if (closed_) {
      lock.unlock();
      handle_(std::move(item));
      return;
    }
    queue_.push_back(std::move(item));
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

 private:
  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      work_.wait(lock, [&] { return closed_ || !queue_.empty(); });
      if (queue_.empty()) return;  // closed, and everything handled
      std::deque<T> batch;
      batch.swap(queue_);
      space_.notify_all();
      lock.unlock();
      for (auto& item : batch) handle_(std::move(item));
      lock.lock();
    }
  }

  const size_t capacity_;
  const std::function<void(T&&)> handle_;
  std::mutex mu_;
  std::condition_variable work_, space_;
  std::deque<T> queue_;  // guarded by mu_
  bool closed_ = false;  // guarded by mu_
  std::thread thread_;   // last: starts after the fields it uses
};

}  // namespace corvane::core
