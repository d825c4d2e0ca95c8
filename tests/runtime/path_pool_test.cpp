// The path pool: calls under one mount hold a share of its threads, a call
// held too long is answered with the time-out, and a throwing call is an
// answer, never the end of the process.
#include "runtime/path_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "support/eventually.h"
#include "support/row_name.h"

namespace lumisk {
namespace {

using namespace std::chrono_literals;

// A gate that holds the calls behind it, as a dead share holds its readers.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(m_mutex);
    ++m_waiting;
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_open; });
    --m_waiting;
  }
  void open() {
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
  }
  int waiting() {
    std::lock_guard lock(m_mutex);
    return m_waiting;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_waiting = 0;
  bool m_open = false;
};

// What each call was answered with, by its number.
class Answers {
 public:
  void add(int id, std::string text) {
    std::lock_guard lock(m_mutex);
    m_answers.emplace_back(id, std::move(text));
  }
  std::size_t size() {
    std::lock_guard lock(m_mutex);
    return m_answers.size();
  }
  std::vector<std::pair<int, std::string>> all() {
    std::lock_guard lock(m_mutex);
    return m_answers;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::pair<int, std::string>> m_answers;
};

void post_held(PathPool& pool, const std::string& path, int id, Gate& gate, Answers& answers) {
  pool.post(
      path,
      [&gate, &answers, id]() -> PathPool::Delivery {
        gate.wait();
        return [&answers, id] { answers.add(id, "done"); };
      },
      [&answers, id](std::string why) { answers.add(id, why); });
}

TEST(PathPool, MountPointsAreReadFromTheTextOfThePath) {
  EXPECT_EQ(PathPool::mount_of("/proc/self/status"), "/proc");
  EXPECT_EQ(PathPool::mount_of("/proc"), "/proc");
  EXPECT_EQ(PathPool::mount_of("/proc/../proc/self"), "/proc");
  // Whole components only, and ".." is applied before the look-up.
  EXPECT_NE(PathPool::mount_of("/procs/x"), "/proc");
  EXPECT_NE(PathPool::mount_of("/proc/../x"), "/proc");
  EXPECT_EQ(PathPool::mount_of("relative/path"), "");
}

TEST(PathPool, OneStalledMountHoldsOnlyItsShareAndTheRestRunElsewhere) {
  PathPool pool({.threads = 8, .per_mount = 3, .patience = 60s});
  Gate gate;
  Answers answers;
  // Seven calls under one mount: three are taken, four wait behind them.
  for (int i = 0; i < 7; ++i) post_held(pool, "/proc/self/stalled-" + std::to_string(i), i, gate, answers);
  ASSERT_TRUE(test::eventually([&] { return gate.waiting() == 3; }));
  test::quiet_period(100ms);
  EXPECT_EQ(gate.waiting(), 3) << "a mount took more than its share";

  // A call under another mount finds a thread at once.
  std::promise<std::string> elsewhere;
  pool.post(
      "/elsewhere/file", [&]() -> PathPool::Delivery { return [&] { elsewhere.set_value("answered"); }; },
      [&](std::string why) { elsewhere.set_value(why); });
  auto answered = elsewhere.get_future();
  ASSERT_EQ(answered.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(answered.get(), "answered");
  EXPECT_EQ(answers.size(), 0u);

  // Once the mount answers, every waiting call runs, in order.
  gate.open();
  ASSERT_TRUE(test::eventually([&] { return answers.size() == 7; }));
  for (const auto& [id, text] : answers.all()) EXPECT_EQ(text, "done") << id;
}

TEST(PathPool, ACallHeldTooLongIsAnsweredAndItsPlaceFreedOnlyWhenItReturns) {
  PathPool pool({.threads = 8, .per_mount = 1, .patience = 300ms});
  EXPECT_EQ(pool.timeout_text(), "the file system did not answer within 0.3 s");
  EXPECT_EQ(PathPool().timeout_text(), "the file system did not answer within 30 s");
  Gate gate;
  Answers answers;
  post_held(pool, "/proc/self/a", 1, gate, answers);
  post_held(pool, "/proc/self/b", 2, gate, answers);
  // Both are answered with the time-out: the one running and the one that
  // waited for its place; the latter never runs.
  ASSERT_TRUE(test::eventually([&] { return answers.size() == 2; }));
  for (const auto& [id, text] : answers.all()) EXPECT_EQ(text, pool.timeout_text()) << id;
  EXPECT_EQ(gate.waiting(), 1);

  // The stalled call still holds the mount's one place: a new call waits.
  Gate later;
  later.open();
  std::promise<std::string> next;
  pool.post(
      "/proc/self/c", [&]() -> PathPool::Delivery { return [&] { next.set_value("ran"); }; },
      [&](std::string why) { next.set_value(why); });
  auto ran = next.get_future();
  // Until the stalled call returns, when its answer is dropped.
  gate.open();
  ASSERT_EQ(ran.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(ran.get() == "ran" || ran.get() == pool.timeout_text());
  test::quiet_period(100ms);
  EXPECT_EQ(answers.size(), 2u) << "a call was answered twice";
}

// Calls queued behind a dead share were kept after their time-out until a
// call on that share returned, which it never does: they piled up for ever.
// Rows: behind the mount's own share, and behind a pool whose every thread
// other stalled mounts hold.
struct HeldBehind {
  const char* name;
  std::vector<std::string> stalled;  // each holds one thread
  std::string queued;
};

class PathPoolHeldBehind : public testing::TestWithParam<HeldBehind> {};

TEST_P(PathPoolHeldBehind, CallsAnsweredWhileTheyWaitAreLetGo) {
  const HeldBehind& row = GetParam();
  std::set<std::string> mounts{PathPool::mount_of(row.queued)};
  for (const auto& path : row.stalled) mounts.insert(PathPool::mount_of(path));
  ASSERT_EQ(mounts.size(), row.stalled.size() == 1 ? 1u : row.stalled.size() + 1) << "the rows need these mounts";

  Gate gate;
  Answers answers;
  PathPool pool({.threads = 2, .per_mount = 1, .patience = 300ms});
  // A failed check still lets the stalled calls end before the pool goes.
  struct OpenAtEnd {
    Gate& gate;
    ~OpenAtEnd() { gate.open(); }
  } open_at_end{gate};
  auto held = std::make_shared<int>(0);  // one count per call that keeps its work
  const auto post_counted = [&](const std::string& path, int id) {
    pool.post(
        path,
        [&gate, &answers, id, held]() -> PathPool::Delivery {
          gate.wait();
          return [&answers, id] { answers.add(id, "done"); };
        },
        [&answers, id](std::string why) { answers.add(id, why); });
  };
  int id = 0;
  for (const auto& path : row.stalled) post_counted(path, id++);
  ASSERT_TRUE(test::eventually([&] { return gate.waiting() == static_cast<int>(row.stalled.size()); }));
  constexpr int kQueued = 40;
  for (int i = 0; i < kQueued; ++i) post_counted(row.queued, id++);
  ASSERT_TRUE(test::eventually([&] { return answers.size() == row.stalled.size() + kQueued; }));
  for (const auto& [call, text] : answers.all()) EXPECT_EQ(text, pool.timeout_text()) << call;

  // The next call lets go of those answered; the stalled ones keep theirs.
  pool.post(
      "/proc/self/next", []() -> PathPool::Delivery { return {}; }, [](std::string) {});
  EXPECT_EQ(held.use_count(), 1 + static_cast<long>(row.stalled.size()));

  gate.open();
  ASSERT_TRUE(test::eventually([&] { return held.use_count() == 1; }));
  EXPECT_EQ(answers.size(), row.stalled.size() + kQueued) << "a call was answered twice";
}

INSTANTIATE_TEST_SUITE_P(Rows, PathPoolHeldBehind,
                         testing::Values(HeldBehind{"BehindItsMount", {"/proc/self/a"}, "/proc/self/b"},
                                         HeldBehind{"BehindEveryThread", {"/proc/self/a", "/sys/a"}, "/no-such-dir/a"}),
                         test::RowName{});

TEST(PathPool, AThrowingCallIsAnsweredWithItsTextAndThePoolGoesOn) {
  PathPool pool({.threads = 2, .per_mount = 1, .patience = 60s});
  std::promise<std::string> failed;
  pool.post(
      "/proc/self/x", []() -> PathPool::Delivery { throw std::runtime_error("basic_ios::clear: iostream error"); },
      [&](std::string why) { failed.set_value(why); });
  auto why = failed.get_future();
  ASSERT_EQ(why.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(why.get(), "basic_ios::clear: iostream error");
  std::promise<bool> after;
  pool.post(
      "/proc/self/y", [&]() -> PathPool::Delivery { return [&] { after.set_value(true); }; },
      [&](std::string) { after.set_value(false); });
  auto ok = after.get_future();
  ASSERT_EQ(ok.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(ok.get());
}

TEST(PathPool, ACoroutineAwaitsTheOutcomeOrTheTimeOut) {
  Runtime runtime(1);
  auto outcome =
      asio::co_spawn(runtime.executor(), runtime.run_at_path("/proc/self", [] { return 42; }), asio::use_future);
  ASSERT_EQ(outcome.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(outcome.get(), 42);

  auto thrown = asio::co_spawn(runtime.executor(),
                               runtime.run_at_path("/proc/self", []() -> int { throw std::runtime_error("no"); }),
                               asio::use_future);
  ASSERT_EQ(thrown.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(thrown.get(), std::unexpected(std::string("no")));
}

// A window closed while a dead share held a read never ended the program.
// Nor may that read, once the share comes back, answer a caller that went
// with the pool.
TEST(PathPool, GoesWithoutWaitingForACallAStalledMountStillHoldsAndNeverAnswersIt) {
  Gate gate;
  Answers answers;
  auto work_kept = std::make_shared<int>(0);
  auto fail_kept = std::make_shared<int>(0);
  const auto start = std::chrono::steady_clock::now();
  {
    PathPool pool({.threads = 4, .per_mount = 2, .patience = 60s});
    pool.post(
        "/proc/self/held",
        [&gate, &answers, work_kept]() -> PathPool::Delivery {
          gate.wait();
          return [&answers] { answers.add(1, "done"); };
        },
        [&answers, fail_kept](std::string why) { answers.add(1, why); });
    ASSERT_TRUE(test::eventually([&] { return gate.waiting() == 1; }));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  EXPECT_TRUE(PathPool::left_calls_behind());
  // What the caller waits with went with the pool.
  EXPECT_EQ(fail_kept.use_count(), 1);
  // The call still runs to its end, on a thread of its own, for no one.
  gate.open();
  ASSERT_TRUE(test::eventually([&] { return work_kept.use_count() == 1; }));
  EXPECT_EQ(answers.size(), 0u);
}

// A call still stuck when the program quit resumed its coroutine, once the
// share came back, on an io_context destroyed by then.
TEST(PathPool, ACoroutineWhoseRuntimeWentWhileItsCallWasStuckIsNeverResumed) {
  Gate gate;
  struct OpenAtEnd {
    Gate& gate;
    ~OpenAtEnd() { gate.open(); }
  } open_at_end{gate};
  auto job_kept = std::make_shared<int>(0);
  std::atomic<bool> resumed = false;
  {
    Runtime runtime(1);
    asio::co_spawn(runtime.executor(),
                   runtime.run_at_path("/proc/self/held",
                                       [&gate, job_kept] {
                                         gate.wait();
                                         return 1;
                                       }),
                   [&resumed](std::exception_ptr, std::expected<int, std::string>) { resumed = true; });
    ASSERT_TRUE(test::eventually([&] { return gate.waiting() == 1; }));
  }
  ASSERT_TRUE(PathPool::left_calls_behind());
  gate.open();
  ASSERT_TRUE(test::eventually([&] { return job_kept.use_count() == 1; }));
  test::quiet_period(100ms);
  EXPECT_FALSE(resumed);
}

// A job that throws on the blocking pool was the end of the process.
TEST(BlockingPool, AThrowingJobIsLoggedAndTheNextOneRuns) {
  BlockingPool pool(1);
  pool.post([] { throw std::runtime_error("basic_ios::clear: iostream error"); });
  std::promise<void> ran;
  pool.post([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(20s), std::future_status::ready);
}

}  // namespace
}  // namespace lumisk
