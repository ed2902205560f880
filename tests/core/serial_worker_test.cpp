#include "core/serial_worker.hpp"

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

}  // namespace
}  // namespace corvane::core
