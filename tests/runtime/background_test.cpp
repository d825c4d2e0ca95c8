// The background facility every source runs on, driven the three ways a
// source drives it: a run gate's body on a thread of its own, in a coroutine
// on the pollers' thread, and under the polling thread. Each row meets the
// same four cases: a stop then a start in one pass, a stop during a long
// wait, a double start, and a stop seen within one tick.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "runtime/background.h"
#include "runtime/polling_thread.h"
#include "runtime/runtime.h"
#include "support/eventually.h"
#include "support/row_name.h"

namespace lumisk {
namespace {

using namespace std::chrono_literals;

// Far longer than any test waits: a body still in this wait when its run
// ends proves the end woke it.
constexpr auto kLongWait = std::chrono::hours(1);

// What the bodies of one row share with the test.
struct Bodies {
  std::atomic<int> live{0};     // bodies between their start and their end
  std::atomic<int> most{0};     // the most that were live at once
  std::atomic<int> started{0};  // bodies that began
  std::atomic<int> ended{0};    // bodies that ended
  std::atomic<int> ticks{0};    // passes of every body
  std::atomic<int> waits{0};    // waits begun, of every body

  void began() {
    ++started;
    const int inside = ++live;
    int seen = most.load();
    while (inside > seen && !most.compare_exchange_weak(seen, inside)) {
    }
  }
  void finished() {
    --live;
    ++ended;
  }
};

// One way of running a body: `start` answers whether it began a new one.
class Driver {
 public:
  virtual ~Driver() = default;
  // A body that ticks every `period` until its run ends.
  virtual bool start(Bodies& bodies, SteadyClock::duration period) = 0;
  virtual void stop() = 0;
  virtual bool is_running() = 0;
};

// A gate's body on a thread of its own that blocks in wait_until.
class ThreadDriver final : public Driver {
 public:
  ~ThreadDriver() override {
    m_gate.stop();
    for (auto& thread : m_threads) thread.join();
  }
  bool start(Bodies& bodies, SteadyClock::duration period) override {
    auto run = m_gate.begin();
    if (!run) return false;
    m_threads.emplace_back([&bodies, period, run = *run] {
      bodies.began();
      TickSchedule ticks(period, CatchUp::Skip);
      for (;;) {
        ++bodies.waits;
        if (!run.wait_until(ticks.next())) break;
        ++bodies.ticks;
      }
      bodies.finished();
    });
    return true;
  }
  void stop() override { m_gate.stop(); }
  bool is_running() override { return m_gate.is_running(); }

 private:
  RunGate m_gate;
  std::vector<std::thread> m_threads;
};

// A gate's body as a coroutine on the pollers' thread.
class CoroutineDriver final : public Driver {
 public:
  ~CoroutineDriver() override { m_gate.stop(); }
  bool start(Bodies& bodies, SteadyClock::duration period) override {
    auto run = m_gate.begin();
    if (!run) return false;
    asio::co_spawn(
        m_runtime.ticker_executor(),
        [](Bodies& bodies, SteadyClock::duration period, RunGate::Run run) -> asio::awaitable<void> {
          bodies.began();
          TickSchedule ticks(period, CatchUp::Burst);
          for (;;) {
            ++bodies.waits;
            if (!co_await run.async_wait_until(ticks.next())) break;
            ++bodies.ticks;
          }
          bodies.finished();
        }(bodies, period, *run),
        asio::detached);
    return true;
  }
  void stop() override { m_gate.stop(); }
  bool is_running() override { return m_gate.is_running(); }

 private:
  Runtime m_runtime{1};
  RunGate m_gate;
};

// The polling thread's body, as the device readers use it.
class PollingDriver final : public Driver {
 public:
  bool start(Bodies& bodies, SteadyClock::duration period) override {
    auto started = m_thread.start([&bodies, period](const PollingThread::Run& run) {
      bodies.began();
      TickSchedule ticks(period, CatchUp::Pause);
      for (;;) {
        ++bodies.waits;
        if (!run.wait_until(ticks.next())) break;
        ++bodies.ticks;
      }
      bodies.finished();
    });
    return started && *started == PollingThread::Started::New;
  }
  void stop() override { m_thread.stop(); }
  bool is_running() override { return m_thread.is_running(); }

 private:
  PollingThread m_thread;
};

struct Row {
  std::string name;
  std::function<std::unique_ptr<Driver>()> make;
};

class Background : public ::testing::TestWithParam<Row> {
 protected:
  Bodies bodies;  // outlives the driver and its bodies
  std::unique_ptr<Driver> driver = GetParam().make();
};

TEST_P(Background, AStopThenAStartInOnePassLeavesOneLiveBody) {
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(driver->start(bodies, 1ms));
    driver->stop();
  }
  ASSERT_TRUE(driver->start(bodies, 1ms));
  EXPECT_TRUE(test::eventually([&] { return bodies.ended == 20 && bodies.started == 21; }));
  EXPECT_TRUE(driver->is_running());
  EXPECT_EQ(bodies.live, 1);
  // The bodies of a thread helper run one after the other.
  if (GetParam().name == "PollingThread") {
    EXPECT_EQ(bodies.most, 1);
  }
  const int before = bodies.ticks;
  EXPECT_TRUE(test::eventually([&] { return bodies.ticks > before; })) << "the newest body does not tick";
}

TEST_P(Background, AStopDuringALongWaitEndsTheBody) {
  ASSERT_TRUE(driver->start(bodies, kLongWait));
  // The first tick is at once; the body then waits for the second.
  ASSERT_TRUE(test::eventually([&] { return bodies.ticks == 1; }));
  ASSERT_TRUE(test::eventually([&] { return bodies.waits == 2; }));
  driver->stop();
  EXPECT_TRUE(test::eventually([&] { return bodies.ended == 1; }));
  EXPECT_FALSE(driver->is_running());
  EXPECT_EQ(bodies.ticks, 1);
}

TEST_P(Background, ADoubleStartGivesOneLiveBody) {
  ASSERT_TRUE(driver->start(bodies, 1ms));
  EXPECT_FALSE(driver->start(bodies, 1ms));
  ASSERT_TRUE(test::eventually([&] { return bodies.ticks > 3; }));
  EXPECT_EQ(bodies.started, 1);
  EXPECT_EQ(bodies.most, 1);
  driver->stop();
  EXPECT_TRUE(test::eventually([&] { return bodies.ended == 1; }));
}

TEST_P(Background, AStopIsSeenWithinOneTick) {
  ASSERT_TRUE(driver->start(bodies, 20ms));
  ASSERT_TRUE(test::eventually([&] { return bodies.ticks >= 2; }));
  driver->stop();
  const int at_stop = bodies.ticks;
  ASSERT_TRUE(test::eventually([&] { return bodies.ended == 1; }));
  // The pass under way when the stop came may finish; none begins after it.
  EXPECT_LE(bodies.ticks, at_stop + 1);
  test::quiet_period(60ms);
  EXPECT_LE(bodies.ticks, at_stop + 1);
}

INSTANTIATE_TEST_SUITE_P(Drivers, Background,
                         ::testing::Values(Row{"GateOnAThread", [] { return std::make_unique<ThreadDriver>(); }},
                                           Row{"GateInACoroutine", [] { return std::make_unique<CoroutineDriver>(); }},
                                           Row{"PollingThread", [] { return std::make_unique<PollingDriver>(); }}),
                         test::RowName{});

// The catch-up rules after ticks that came late: the due times of a schedule
// whose period has long passed.
struct CatchUpRow {
  std::string name;
  CatchUp rule;
  // Whether the second and third ticks are due at once after the stall.
  bool second_due_at_once;
  bool third_due_at_once;
};

class CatchUpRules : public ::testing::TestWithParam<CatchUpRow> {};

TEST_P(CatchUpRules, ALateScheduleCatchesUpByItsRule) {
  const auto period = 50ms;
  TickSchedule ticks(period, GetParam().rule);
  const auto first = ticks.next();
  EXPECT_LE(first, SteadyClock::now()) << "the first tick is due at once";
  // A stall of several periods.
  std::this_thread::sleep_for(period * 4);
  const auto now = SteadyClock::now();
  const auto second = ticks.next();
  const auto third = ticks.next();
  EXPECT_EQ(second <= now, GetParam().second_due_at_once);
  EXPECT_EQ(third <= now, GetParam().third_due_at_once);
  EXPECT_LE(second, third);
  if (GetParam().rule == CatchUp::Burst) {
    EXPECT_EQ(third - second, period);
  }
  if (GetParam().rule == CatchUp::Skip) {
    // A whole period after the call that found it late, then on from there.
    EXPECT_GE(second - now, period);
    EXPECT_EQ(third - second, period);
  }
}

INSTANTIATE_TEST_SUITE_P(Rules, CatchUpRules,
                         ::testing::Values(CatchUpRow{"BurstMakesUpTheMissedTicks", CatchUp::Burst, true, true},
                                           CatchUpRow{"SkipDropsThem", CatchUp::Skip, false, false},
                                           CatchUpRow{"PauseCountsFromTheCall", CatchUp::Pause, false, false}),
                         test::RowName{});

// A body that drops its owner's last reference ends the helper on its own
// thread; the thread is still joined, and nothing is left running.
TEST(PollingThreadOwner, ABodyHoldingTheLastReferenceEndsCleanly) {
  struct Owner {
    PollingThread thread;
  };
  std::atomic<bool> body_done{false};
  auto owner = std::make_shared<Owner>();
  std::weak_ptr<Owner> watch = owner;
  ASSERT_TRUE(owner->thread.start([keep = owner, &body_done](const PollingThread::Run& run) {
    while (run.active()) run.wait_until(SteadyClock::now() + 5ms);
    body_done = true;
  }));
  owner->thread.stop();
  owner.reset();  // the body holds the last reference now
  EXPECT_TRUE(test::eventually([&] { return body_done.load() && watch.expired(); }));
  // Another helper's start joins the kept thread.
  PollingThread other;
  ASSERT_TRUE(other.start([](const PollingThread::Run& run) { run.wait_until(SteadyClock::now() + kLongWait); }));
  other.end();
  EXPECT_FALSE(other.is_running());
}

}  // namespace
}  // namespace lumisk
