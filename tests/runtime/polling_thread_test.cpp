// The polling-thread helper that the keyboard listeners share: one poller at
// a time across stop and start, and a flag that never stays set without one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "runtime/polling_thread.h"
#include "support/eventually.h"

namespace lumisk {
namespace {

using namespace std::chrono_literals;

// A body that counts the threads polling at the same moment.
struct Pollers {
  std::atomic<int> now{0};
  std::atomic<int> most{0};
  std::atomic<int> started{0};

  std::function<void(const PollingThread::Run&)> body() {
    return [this](const PollingThread::Run& run) {
      ++started;
      const int inside = ++now;
      int seen = most.load();
      while (inside > seen && !most.compare_exchange_weak(seen, inside)) {
      }
      while (run.active()) std::this_thread::sleep_for(1ms);
      --now;
    };
  }
};

TEST(PollingThread, AStopFollowedAtOnceByAStartLeavesOnePoller) {
  Pollers pollers;
  PollingThread thread;
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(thread.start(pollers.body()), PollingThread::Started::New);
    thread.stop();
  }
  ASSERT_EQ(thread.start(pollers.body()), PollingThread::Started::New);
  EXPECT_TRUE(test::eventually([&] { return pollers.started == 21; }));
  EXPECT_EQ(pollers.most, 1);
  EXPECT_TRUE(thread.is_running());
  thread.end();
  EXPECT_EQ(pollers.now, 0);
  EXPECT_FALSE(thread.is_running());
}

TEST(PollingThread, ASecondStartWhileRunningMakesNoThread) {
  Pollers pollers;
  PollingThread thread;
  ASSERT_EQ(thread.start(pollers.body()), PollingThread::Started::New);
  EXPECT_EQ(thread.start(pollers.body()), PollingThread::Started::AlreadyRunning);
  EXPECT_TRUE(test::eventually([&] { return pollers.started == 1; }));
  thread.end();
  EXPECT_EQ(pollers.started, 1);
}

TEST(PollingThread, AThreadThatGivesUpClearsOnlyItsOwnFlag) {
  PollingThread thread;
  std::atomic<bool> gave_up{false};
  ASSERT_TRUE(thread.start([&](const PollingThread::Run& run) {
    run.give_up();
    gave_up = true;
  }));
  EXPECT_TRUE(test::eventually([&] { return gave_up.load() && !thread.is_running(); }));

  // An old thread giving up late leaves the newer start running.
  std::atomic<bool> release{false};
  ASSERT_TRUE(thread.start([&](const PollingThread::Run& run) {
    while (!release) std::this_thread::sleep_for(1ms);
    run.give_up();
  }));
  thread.stop();
  std::thread restart([&] {
    ASSERT_TRUE(thread.start([](const PollingThread::Run& run) {
      while (run.active()) std::this_thread::sleep_for(1ms);
    }));
  });
  release = true;
  restart.join();
  EXPECT_TRUE(thread.is_running());
}

}  // namespace
}  // namespace lumisk
