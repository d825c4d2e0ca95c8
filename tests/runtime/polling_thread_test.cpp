// The polling-thread helper that the keyboard listeners share: one poller at
// a time across stop and start, and a flag that never stays set without one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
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

// The caller of a start may hold a lock that the old thread needs to end its
// pass: the start returns without it, and the new body waits for the old.
TEST(PollingThread, AStartNeverWaitsForTheOldThreadButItsBodyDoes) {
  PollingThread thread;
  std::mutex needed;  // what the old thread's last pass still needs
  std::atomic<bool> old_in_pass{false};
  std::atomic<bool> old_ended{false};
  std::atomic<bool> new_began_after_old{false};
  std::atomic<bool> new_began{false};
  ASSERT_TRUE(thread.start([&](const PollingThread::Run& run) {
    while (run.active()) std::this_thread::sleep_for(1ms);
    old_in_pass = true;
    std::lock_guard pass(needed);
    old_ended = true;
  }));
  std::unique_lock held(needed);
  thread.stop();
  ASSERT_TRUE(test::eventually([&] { return old_in_pass.load(); }));
  // Under the lock the old thread waits for.
  ASSERT_EQ(thread.start([&](const PollingThread::Run& run) {
    new_began_after_old = old_ended.load();
    new_began = true;
    while (run.active()) std::this_thread::sleep_for(1ms);
  }),
            PollingThread::Started::New);
  EXPECT_TRUE(thread.is_running());
  EXPECT_FALSE(new_began) << "the new body ran beside the old one";
  held.unlock();
  ASSERT_TRUE(test::eventually([&] { return new_began.load(); }));
  EXPECT_TRUE(new_began_after_old);
  thread.end();
  EXPECT_FALSE(thread.is_running());
}

// `end` waits for every thread made, also one that has not yet begun its
// body because the one before it is still in its pass.
TEST(PollingThread, EndJoinsTheWholeChain) {
  Pollers pollers;
  std::atomic<bool> release{false};
  std::atomic<bool> stuck_ended{false};
  std::atomic<bool> ended{false};
  {
    PollingThread thread;
    ASSERT_TRUE(thread.start([&](const PollingThread::Run&) {
      while (!release) std::this_thread::sleep_for(1ms);
      stuck_ended = true;
    }));
    thread.stop();
    for (int i = 0; i < 5; ++i) {
      ASSERT_EQ(thread.start(pollers.body()), PollingThread::Started::New);
      thread.stop();
    }
    ASSERT_EQ(thread.start(pollers.body()), PollingThread::Started::New);
    std::thread ender([&] {
      thread.end();
      ended = true;
    });
    test::quiet_period(50ms);
    EXPECT_FALSE(ended) << "end returned before the stuck thread ended";
    EXPECT_EQ(pollers.started, 0);
    release = true;
    ender.join();
    EXPECT_TRUE(stuck_ended);
    EXPECT_EQ(pollers.now, 0);
  }
  // Each later thread ran its body in turn, one at a time, after the stuck one.
  EXPECT_EQ(pollers.started, 6);
  EXPECT_EQ(pollers.most, 1);
}

}  // namespace
}  // namespace lumisk
