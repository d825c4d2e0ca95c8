// Threads for calls that touch the file system at a path (the page's reads,
// its pictures, folder grants), apart from every other blocking call.
//
// A network share that stops answering holds each call below it until the
// share comes back or is dropped, which may be never. So the calls under one
// mount point hold at most `per_mount` threads, and the rest of them wait in
// order behind those: reads elsewhere still find threads, and secrets, the
// opener and sounds (on the runtime's other pools) never wait for them.
//
// A call not finished after `patience` is answered with its `fail` and the
// text "the file system did not answer within 30 s"; its thread, and its
// place among its mount's threads, come free when the stalled call returns.
// A call still waiting for a thread by then never runs.
//
// A pool that goes ends its idle threads and waits a moment for the busy
// ones; a thread a stalled call still holds is let go to the process (see
// KeptThread), so a dead share never keeps the program from ending. The
// calls it leaves are never answered: their `fail` is destroyed with the
// pool, and a `work` that returns later has its delivery dropped, so a
// `work` should reach its caller only through what its `fail` owns.
//
// The mount of a path is read from its text (the longest mount point that
// holds it), without touching the disk: a symbolic link into a share counts
// under the mount that holds the link.
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace lumisk {

class PathPool {
 public:
  struct Limits {
    std::size_t threads = 64;
    std::size_t per_mount = 16;
    std::chrono::milliseconds patience = std::chrono::seconds(30);
  };
  // Hands the outcome of a call to its caller. Runs on a pool thread.
  using Delivery = std::move_only_function<void()>;
  // The blocking part of a call: touches the disk, then says how to answer.
  using Work = std::move_only_function<Delivery()>;
  // Answers a call that failed without an outcome: the time-out's text, or
  // the text of an exception its work threw.
  using Fail = std::move_only_function<void(std::string)>;

  PathPool() : PathPool(Limits{}) {}
  explicit PathPool(Limits limits);
  ~PathPool();
  PathPool(const PathPool&) = delete;
  PathPool& operator=(const PathPool&) = delete;

  // Runs `work` for `path`, which need not be absolute or exist. Exactly
  // one of the delivery that `work` returns and `fail` runs, once.
  void post(std::string_view path, Work work, Fail fail);

  // "the file system did not answer within 30 s"
  std::string timeout_text() const;
  // The mount point whose calls `path` is counted with.
  static std::string mount_of(std::string_view path);

  // Whether a pool ever went with calls still held (see ~PathPool): what
  // those calls use must then outlive it.
  static bool left_calls_behind();

 private:
  struct State;
  std::shared_ptr<State> m_state;
};

}  // namespace lumisk
