#include "core/debouncer.hpp"

#include <atomic>

#include <gtest/gtest.h>

namespace corvane::core {
namespace {

using namespace std::chrono_literals;

TEST(Debouncer, ABurstRunsTheActionOnceAfterItsLastCall) {
  std::atomic<int> runs{0};
  Debouncer d(100ms, [&] { ++runs; });
  for (int i = 0; i < 5; ++i) {
    d.schedule();
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(runs.load(), 0);  // each call moved the time on
  for (int i = 0; i < 200 && runs == 0; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(runs.load(), 1);

  d.schedule();  // idle again: a new call starts a new wait
  for (int i = 0; i < 200 && runs == 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(runs.load(), 2);
}

TEST(Debouncer, ABurstThatNeverPausesRunsWithinTheMaximumWait) {
  std::atomic<int> runs{0};
  Debouncer d(1h, 50ms, [&] { ++runs; });  // the quiet time never comes; only the maximum wait can run it
  const auto until = std::chrono::steady_clock::now() + 400ms;
  while (std::chrono::steady_clock::now() < until) {
    d.schedule();
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_GE(runs.load(), 2);  // each run starts a new burst with its own maximum wait
}

TEST(Debouncer, StopDropsAPendingAction) {
  std::atomic<int> runs{0};
  Debouncer d(1h, [&] { ++runs; });
  d.schedule();
  d.stop();
  EXPECT_EQ(runs.load(), 0);
}

}  // namespace
}  // namespace corvane::core
