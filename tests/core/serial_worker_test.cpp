#include "core/serial_worker.hpp"

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace corvane::core {
namespace {

TEST(SerialWorker, HandlesEverythingInOrderAndDrainsOnClose) {
  std::vector<int> seen;  // touched by the worker's thread only until close() returns
  std::mutex gate;
  std::unique_lock held(gate);  // the first item blocks the worker, so that the queue fills and posting waits
  SerialWorker<int> w(4, [&](int&& v) {
    if (v == 0) std::lock_guard wait_for_gate(gate);
    seen.push_back(v);
  });
  std::thread producer([&] {
    for (int i = 0; i < 50; ++i) w.post(i);
  });
  held.unlock();
  producer.join();
  w.post(50);
  w.close();  // what is queued is handled before the thread ends
  ASSERT_EQ(seen.size(), 51u);
  for (int i = 0; i <= 50; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], i);

  w.post(51);  // after close: on the caller's thread
  EXPECT_EQ(seen.back(), 51);
  EXPECT_EQ(seen.size(), 52u);
}

TEST(SerialWorker, AFullQueueShedsInsteadOfWaitingAndLosesNothing) {
  struct Item {
    int id = 0;
    bool whole = true;
    bool by_caller = false;
  };
  std::mutex seen_mu;
  std::vector<Item> seen;
  std::mutex gate;
  std::unique_lock held(gate);
  std::promise<void> blocked;
  std::thread::id worker;
  SerialWorker<Item> w(
      4,
      [&](Item&& v) {
        if (v.id == 0) {
          worker = std::this_thread::get_id();
          blocked.set_value();
          std::lock_guard wait_for_gate(gate);
        }
        v.by_caller = std::this_thread::get_id() != worker;
        std::lock_guard lock(seen_mu);
        seen.push_back(v);
      },
      ShedPolicy<Item>{.lighten =
                           [](Item& v) {
                             const bool was = v.whole;
                             v.whole = false;
                             return was;
                           },
                       .hard_cap = 8});
  w.post({0});
  blocked.get_future().wait();  // the worker holds item 0, so everything after it queues
  auto producer = std::async(std::launch::async, [&] {
    for (int i = 1; i <= 20; ++i) w.post({i});
  });
  const bool waited = producer.wait_for(std::chrono::seconds(10)) == std::future_status::timeout;
  held.unlock();
  producer.get();
  ASSERT_FALSE(waited) << "post() waited for the worker";
  w.close();

  // Posts 5 to 8 lightened the four oldest queued items; from post 9 on, with 8 queued, the caller handled its
  // own item, whole. Every item was handled once.
  EXPECT_EQ(w.lightened(), 4);
  EXPECT_EQ(w.handledByCaller(), 12);
  ASSERT_EQ(seen.size(), 21u);
  std::sort(seen.begin(), seen.end(), [](const Item& a, const Item& b) { return a.id < b.id; });
  for (int i = 0; i <= 20; ++i) {
    SCOPED_TRACE(i);
    const Item& v = seen[static_cast<size_t>(i)];
    EXPECT_EQ(v.id, i);
    EXPECT_EQ(v.whole, i == 0 || i > 4);
    EXPECT_EQ(v.by_caller, i > 8);
  }
}

// The idle hook runs once per quiet spell that follows work: never before the first item, not again while
// nothing new comes, and again after more items.
TEST(SerialWorker, IdleHookRunsOnceAfterEachSpellOfWork) {
  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::string> events;
  auto note = [&](std::string e) {
    std::lock_guard lock(mu);
    events.push_back(std::move(e));
    changed.notify_all();
  };
  auto idles = [&] {
    std::lock_guard lock(mu);
    return std::count(events.begin(), events.end(), "idle");
  };
  auto awaitIdles = [&](long n) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, std::chrono::seconds(10),
                            [&] { return std::count(events.begin(), events.end(), "idle") >= n; });
  };
  SerialWorker<int> w(
      8, [&](int&& v) { note(std::to_string(v)); }, std::nullopt,
      IdleHook{.after = std::chrono::milliseconds(20), .run = [&] { note("idle"); }});
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  EXPECT_EQ(idles(), 0);  // no work yet
  w.post(1);
  w.post(2);
  ASSERT_TRUE(awaitIdles(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  EXPECT_EQ(idles(), 1);  // quiet since: not again
  w.post(3);
  ASSERT_TRUE(awaitIdles(2));
  w.close();
  std::lock_guard lock(mu);
  EXPECT_EQ(events, (std::vector<std::string>{"1", "2", "idle", "3", "idle"}));
}

}  // namespace
}  // namespace corvane::core
