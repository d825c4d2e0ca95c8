#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <condition_variable>
#include <future>
#include <latch>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "runtime/async_shared_mutex.h"
#include "runtime/kept_thread.h"
#include "support/eventually.h"

namespace lumisk {
namespace {

TEST(Runtime, OneWorkerPerCpuByDefault) {
  Runtime runtime;
  EXPECT_EQ(runtime.worker_count(), std::max(1u, std::thread::hardware_concurrency()));
}

TEST(Runtime, BlockingJobsRunOffTheWorkersAndConcurrently) {
  // One worker only: if blocking jobs ran on it, the second job could never
  // start while the first waits for it, and the latch would never open.
  Runtime runtime(1);
  std::latch both_started(2);
  auto job = [&] {
    both_started.arrive_and_wait();
    return std::this_thread::get_id();
  };
  auto a = asio::co_spawn(runtime.executor(), runtime.run_blocking(job), asio::use_future);
  auto b = asio::co_spawn(runtime.executor(), runtime.run_blocking(job), asio::use_future);
  ASSERT_EQ(a.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_EQ(b.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_NE(a.get(), b.get());
}

TEST(Runtime, ThePollersThreadIsOneThreadBesideTheWorkers) {
  // Jobs posted from many threads at once all run on the one pollers'
  // thread, which is none of the workers and counts as the runtime's own.
  Runtime runtime(2);
  // What the jobs write is shared with them: a job that comes late finds it
  // still there, and the test fails rather than hangs.
  const auto on = [](asio::any_io_executor executor, auto job) {
    using Result = decltype(job());
    auto result = std::make_shared<std::promise<Result>>();
    auto answer = result->get_future();
    asio::post(executor, [result, job] { result->set_value(job()); });
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "a job posted to the runtime did not run";
      return Result{};
    }
    return answer.get();
  };
  const auto id = [] { return std::this_thread::get_id(); };
  const auto ticker = on(runtime.ticker_executor(), id);
  std::vector<std::future<std::thread::id>> posted;
  std::vector<std::thread> posters;
  auto promises = std::make_shared<std::vector<std::promise<std::thread::id>>>(16);
  for (auto& promise : *promises) posted.push_back(promise.get_future());
  for (auto& promise : *promises) {
    posters.emplace_back([&, promises] {
      asio::post(runtime.ticker_executor(), [promises, &promise, id] { promise.set_value(id()); });
    });
  }
  for (auto& poster : posters) poster.join();
  for (auto& answer : posted) {
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(answer.get(), ticker);
  }
  for (int i = 0; i < 8; ++i) EXPECT_NE(on(runtime.executor(), id), ticker);
  Runtime* const shared = &runtime;
  EXPECT_TRUE(on(runtime.ticker_executor(), [shared] { return shared->is_worker_thread(); }));
  EXPECT_TRUE(on(runtime.executor(), [shared] { return shared->is_worker_thread(); }));
  EXPECT_FALSE(runtime.is_worker_thread());
}

// Each kind of the runtime's threads carries its own name, so that a look at
// the process's threads tells the workers, the pollers' thread and the
// blocking pool apart.
TEST(Runtime, ItsThreadsAreNamedByTheirKind) {
  Runtime runtime(2);
  const auto name = [] {
    char text[16] = {};
    pthread_getname_np(pthread_self(), text, sizeof text);
    return std::string(text);
  };
  const auto on = [&](asio::any_io_executor executor) { return asio::post(executor, asio::use_future(name)).get(); };
  EXPECT_EQ(on(runtime.executor()), "lumisk-worker");
  EXPECT_EQ(on(runtime.ticker_executor()), "lumisk-ticker");
  auto blocking = asio::co_spawn(runtime.executor(), runtime.run_blocking(name), asio::use_future);
  EXPECT_EQ(blocking.get(), "lumisk-blocking");
  auto sound = asio::co_spawn(runtime.executor(), runtime.run_sound(name), asio::use_future);
  EXPECT_EQ(sound.get(), std::optional<std::string>("lumisk-sound"));
  std::promise<std::string> path_thread;
  runtime.path_pool().post(
      "/",
      [&path_thread, name]() -> PathPool::Delivery {
        return [&path_thread, text = name()]() mutable { path_thread.set_value(std::move(text)); };
      },
      [&path_thread](std::string error) { path_thread.set_value("failed: " + error); });
  EXPECT_EQ(path_thread.get_future().get(), "lumisk-paths");
  // The test's own thread keeps its name.
  EXPECT_NE(name(), "lumisk-worker");
}

TEST(Runtime, BlockingVoidJob) {
  Runtime runtime(1);
  std::atomic<int> ran = 0;
  auto done = asio::co_spawn(
      runtime.executor(), [&]() -> asio::awaitable<void> { co_await runtime.run_blocking([&] { ++ran; }); },
      asio::use_future);
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(ran.load(), 1);
}

TEST(BlockingPool, JobsPostedTogetherRunTogetherWhileOneThreadIsIdle) {
  // A woken idle thread counts as idle until it runs: a second job posted in
  // that moment must still get a thread of its own, or a long sound would
  // hold back the next one.
  // The window is short: a fresh pool with one idle thread each round.
  for (int round = 0; round < 100; ++round) {
    BlockingPool pool;
    std::promise<void> warmed;
    pool.post([&] { warmed.set_value(); });
    warmed.get_future().wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the thread waits again

    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    std::atomic<int> met = 0;
    std::latch finished(2);
    auto job = [&] {
      {
        std::unique_lock lock(m);
        ++arrived;
        cv.notify_all();
        if (cv.wait_for(lock, std::chrono::seconds(2), [&] { return arrived >= 2; })) ++met;
      }
      finished.count_down();
    };
    pool.post(job);
    pool.post(job);
    finished.wait();
    ASSERT_EQ(met.load(), 2) << "round " << round;
  }
}

TEST(BlockingPool, AJobThatPostsWhileThePoolIsDestroyedEndsCleanly) {
  // Work still running at shutdown may post more work: the pool must neither
  // start threads that nobody joins nor grow its thread list under the join.
  for (int round = 0; round < 20; ++round) {
    auto pool = std::make_unique<BlockingPool>();
    std::promise<void> started;
    std::atomic<bool> go = false;
    std::atomic<int> posted = 0, ran = 0;
    pool->post([&pool_ref = *pool, &started, &go, &posted, &ran] {
      started.set_value();
      while (!go) std::this_thread::yield();
      for (int i = 0; i < 200; ++i) {
        ++posted;
        pool_ref.post([&ran] { ++ran; });
        std::this_thread::sleep_for(std::chrono::microseconds(10));
      }
    });
    started.get_future().wait();
    go = true;
    pool.reset();
    // The threads that were still there took every job before they ended.
    ASSERT_EQ(ran.load(), posted.load()) << "round " << round;
  }
}

TEST(Runtime, AJobThatThrowsFailsItsAwaiterNotTheProcess) {
  Runtime runtime(1);
  auto value = asio::co_spawn(
      runtime.executor(),
      [&]() -> asio::awaitable<std::string> {
        try {
          co_await runtime.run_blocking([]() -> int { throw std::runtime_error("job failed"); });
        } catch (const std::runtime_error& e) {
          co_return e.what();
        }
        co_return "no exception";
      },
      asio::use_future);
  auto nothing = asio::co_spawn(
      runtime.executor(),
      [&]() -> asio::awaitable<std::string> {
        try {
          co_await runtime.run_blocking([] { throw std::runtime_error("void job failed"); });
        } catch (const std::runtime_error& e) {
          co_return e.what();
        }
        co_return "no exception";
      },
      asio::use_future);
  ASSERT_EQ(value.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_EQ(nothing.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(value.get(), "job failed");
  EXPECT_EQ(nothing.get(), "void job failed");
}

asio::awaitable<void> hold(AsyncSharedMutex& m, bool writer, std::atomic<int>& active, std::atomic<int>& max_active,
                           std::atomic<int>& writers_inside, std::atomic<bool>& overlap) {
  auto ex = co_await asio::this_coro::executor;
  auto body = [&]() -> asio::awaitable<void> {
    const int now = ++active;
    int seen = max_active.load();
    while (now > seen && !max_active.compare_exchange_weak(seen, now)) {
    }
    if (writer) {
      if (++writers_inside != 1 || now != 1) overlap = true;
    } else if (writers_inside.load() != 0) {
      overlap = true;
    }
    asio::steady_timer t(ex, std::chrono::milliseconds(5));
    co_await t.async_wait(asio::use_awaitable);
    if (writer) --writers_inside;
    --active;
  };
  if (writer) {
    auto lock = co_await m.lock();
    co_await body();
  } else {
    auto lock = co_await m.lock_shared();
    co_await body();
  }
}

// A runtime dropped on one of its own threads has that thread join itself,
// which a std::thread answers with a throw. A kept thread joined from itself
// is let go instead, and still runs to its end, dropping what it holds.
TEST(KeptThread, OneJoinedFromItselfIsLetGoAndRunsToItsEnd) {
  struct Shared {
    KeptThread thread;
    std::atomic<int> outcome = 0;  // 1: joined from itself, 2: that threw
  };
  auto shared = std::make_shared<Shared>();
  auto held = std::make_shared<int>(0);
  std::promise<void> placed;
  shared->thread = KeptThread([shared, held, ready = placed.get_future().share()] {
    ready.wait();
    try {
      shared->thread.join();
      shared->outcome = 1;
    } catch (const std::system_error&) {
      shared->outcome = 2;
    }
  });
  placed.set_value();
  ASSERT_TRUE(test::eventually([&] { return shared->outcome != 0; }));
  EXPECT_EQ(shared->outcome, 1) << "a thread joined from itself threw";
  EXPECT_FALSE(shared->thread.owns());
  EXPECT_TRUE(test::eventually([&] { return held.use_count() == 1; }));
}

TEST(AsyncSharedMutex, ReadersShareWritersExclude) {
  Runtime runtime(4);
  AsyncSharedMutex m;
  std::atomic<int> active = 0, max_active = 0, writers_inside = 0;
  std::atomic<bool> overlap = false;
  std::vector<std::future<void>> all;
  for (int i = 0; i < 40; ++i) {
    all.push_back(asio::co_spawn(runtime.executor(), hold(m, i % 5 == 0, active, max_active, writers_inside, overlap),
                                 asio::use_future));
  }
  for (auto& f : all) ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_FALSE(overlap.load());
  EXPECT_GT(max_active.load(), 1);  // readers did run together
}

TEST(AsyncSharedMutex, AWaitingWriterIsNotStarvedByNewReaders) {
  Runtime runtime(2);
  AsyncSharedMutex m;
  ASSERT_TRUE(m.try_lock_shared());
  std::atomic<bool> writer_done = false;
  auto writer = asio::co_spawn(
      runtime.executor(),
      [&]() -> asio::awaitable<void> {
        auto lock = co_await m.lock();
        writer_done = true;
      },
      asio::use_future);
  // Once the writer has queued, a new reader must wait behind it.
  EXPECT_TRUE(test::eventually([&] {
    if (!m.try_lock_shared()) return true;
    m.unlock_shared();
    return false;
  }));
  EXPECT_FALSE(m.try_lock_shared());
  m.unlock_shared();
  ASSERT_EQ(writer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(writer_done.load());
  EXPECT_TRUE(m.try_lock_shared());
  m.unlock_shared();
}

}  // namespace
}  // namespace lumisk
