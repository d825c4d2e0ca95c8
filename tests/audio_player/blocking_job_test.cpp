// The player hands its request to the blocking pool as a job that owns the
// path: the job must arrive there as a properly moved object. (g++ 12 copies
// objects passed into Asio's initiating coroutine byte by byte, which leaves
// a short std::string pointing into the caller's frame.)
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "runtime/runtime.h"

namespace lumisk {
namespace {

// Knows its own address; any copy that did not go through a constructor
// (a bytewise copy) is noticed by the next move or by the check.
struct SelfAware {
  const SelfAware* self = this;
  std::atomic<int>* broken;
  explicit SelfAware(std::atomic<int>* counter) : broken(counter) {}
  SelfAware(const SelfAware& other) : broken(other.broken) { other.check(); }
  SelfAware(SelfAware&& other) noexcept : broken(other.broken) { other.check(); }
  ~SelfAware() { check(); }
  void check() const {
    if (self != this) ++*broken;
  }
};

TEST(BlockingJob, ArrivesMovedNotCopiedBytewise) {
  Runtime runtime(1);
  std::atomic<int> broken{0};
  auto task = [&]() -> asio::awaitable<std::string> {
    auto job = [probe = SelfAware(&broken), path = std::string("x.wav")]() {
      probe.check();
      return path;
    };
    co_return co_await runtime.run_blocking(std::move(job));
  };
  auto future = asio::co_spawn(runtime.executor(), task(), asio::use_future);
  EXPECT_EQ(future.get(), "x.wav");
  EXPECT_EQ(broken.load(), 0);
}

}  // namespace
}  // namespace lumisk
