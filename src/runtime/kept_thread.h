// A thread that is always owned: by whoever started it, who joins it, or,
// once let go, by the process, which joins it when it ends. Nothing here
// ever detaches a thread.
//
// Some threads cannot be waited for by what started them: the thread that
// ends a runtime dropped on its own worker, a sign-in's redirect listener
// that waits for a browser, a path pool's call that a dead network share
// holds. Those are let go. A thread let go that ends is joined by the next
// one let go that ends, so that at most one that has ended is not yet
// joined; that last one is joined at the process's exit (an atexit step
// registered with the first thread let go).
//
// A thread let go that still runs at exit is neither joined nor cancelled:
// the end of the process (exit_group) ends it with every other thread. That
// is the case of a listener still waiting for its browser, and of a call a
// dead share holds in the kernel, which no join could wait out and no
// cancellation wakes. The kernel ends such a call as soon as it can be
// interrupted: at once where the share's server never took the request, or
// once the share is dropped where it took it and never answers. A call that
// returns meanwhile finds what it uses still there (see PathPool).
//
// Thread safety: the owner's calls come from one thread at a time, which
// may be any thread.
#pragma once

#include <functional>
#include <memory>
#include <thread>

namespace lumisk {

class KeptThread {
 public:
  using Body = std::move_only_function<void()>;

  KeptThread() = default;
  // Starts `body` on a new thread; throws std::system_error, as std::thread
  // does, when no thread can be started.
  explicit KeptThread(Body body);
  // An owner that neither joined nor let go joins, as std::jthread does.
  ~KeptThread();
  KeptThread(KeptThread&& other) noexcept = default;
  KeptThread& operator=(KeptThread&& other) noexcept;
  KeptThread(const KeptThread&) = delete;
  KeptThread& operator=(const KeptThread&) = delete;

  // Waits for the thread's end. A thread cannot join itself: called on the
  // thread itself, this lets it go instead.
  void join();
  // Hands the thread to the process (see above); never waits for more
  // than the end of a thread whose body has returned already.
  void let_go();
  // Whether this owns a thread, not yet joined or let go.
  bool owns() const { return m_core != nullptr; }
  std::thread::id get_id() const;

  // What the thread, its owner and the process share of it.
  struct Core;

 private:
  std::shared_ptr<Core> m_core;
};

// Starts `body` on a thread let go at once, for work no one waits for.
void start_let_go(KeptThread::Body body);

}  // namespace lumisk
