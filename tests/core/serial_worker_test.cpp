#include "core/serial_worker.hpp"

#include <future>
#include <mutex>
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

TEST(SerialWorker, AFullQueueShedsInsteadOfWaiting) {
  struct Item {
    int id = 0;
    bool whole = true;
  };
  std::vector<Item> seen;
  std::mutex gate;
  std::unique_lock held(gate);
  std::promise<void> blocked;
  SerialWorker<Item> w(
      4,
      [&](Item&& v) {
        if (v.id == 0) {
          blocked.set_value();
          std::lock_guard wait_for_gate(gate);
        }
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

  // Each post beyond 4 lightened the oldest whole item; beyond 8 the oldest went.
  EXPECT_EQ(w.lightened(), 16);
  EXPECT_EQ(w.dropped(), 12);
  ASSERT_EQ(seen.size(), 9u);
  EXPECT_EQ(seen[0].id, 0);
  for (size_t i = 1; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].id, static_cast<int>(i) + 12);
    EXPECT_EQ(seen[i].whole, seen[i].id > 16) << seen[i].id;
  }
}

}  // namespace
}  // namespace corvane::core
