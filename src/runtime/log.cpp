#include "runtime/log.h"

#include <stdio_ext.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "runtime/thread_name.h"

namespace lumisk {
namespace {

// Informational lines are many (several per graph event), and a write per
// line costs more than everything else an event does. So they go into
// standard output's stdio buffer, each whole under the stream's lock, and a
// thread of the log sends the buffer on shortly after the first line that
// has not gone out: under load many lines leave in one write, a lone line
// still shows within a few milliseconds, and lines keep their order (one
// stream). Whatever flushes stdio (a normal exit, the fflush(nullptr) before
// each _Exit, an error line) also sends them. Error lines are written at
// once, after the informational lines before them.
//
// What a hard crash (abort, a fatal signal, a kill) loses: the lines still in
// the buffer, that is those of the last few milliseconds (5 ms after the
// first of them, later only while this thread waits for a CPU). Older lines
// have gone out already. Flushing from a signal handler is not done: the
// crashing thread may hold the stream's lock, and stdio is not safe there.
constexpr auto kFlushDelay = std::chrono::milliseconds(5);

class Flusher {
 public:
  // Never destroyed: threads may log until the process ends.
  static Flusher& get() {
    static Flusher* const flusher = new Flusher();
    return *flusher;
  }

  // False when no thread could be started: the caller then flushes itself.
  bool running() const { return m_running; }

  // A line is waiting in the buffer.
  void note_pending() {
    if (m_pending.exchange(true, std::memory_order_acq_rel)) return;
    std::lock_guard lock(m_mutex);
    m_wake.notify_one();
  }

 private:
  Flusher() : m_pid(::getpid()) {
    try {
      m_thread = std::thread([this] {
        name_this_thread("lumisk-log");
        loop();
      });
      m_running = true;
    } catch (const std::system_error&) {  // NOLINT(bugprone-empty-catch): lines are then flushed one by one
    }
    if (m_running) std::atexit([] { get().close(); });
  }

  void loop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
      m_wake.wait(lock, [&] { return m_closed || m_pending.load(std::memory_order_acquire); });
      if (m_closed) return;
      // The lock is let go meanwhile; an exit ends the wait at once.
      if (m_wake.wait_for(lock, kFlushDelay, [&] { return m_closed; })) return;
      // Cleared before the flush: a line added meanwhile either goes out
      // with this flush or asks for the next one.
      m_pending.store(false, std::memory_order_release);
      std::fflush(stdout);
    }
  }

  // At exit, before stdio's own clean-up (which flushes without taking the
  // streams' locks): no flush of this thread may run beside it, and the
  // thread has ended when this returns.
  void close() {
    {
      std::lock_guard lock(m_mutex);
      m_closed = true;
      std::fflush(stdout);
      m_wake.notify_one();
    }
    // A forked child that exits has no such thread to join.
    if (::getpid() == m_pid) m_thread.join();
  }

  const pid_t m_pid;
  std::thread m_thread;
  std::mutex m_mutex;  // held by the thread while it flushes
  std::condition_variable m_wake;
  std::atomic<bool> m_pending{false};
  bool m_closed = false;
  bool m_running = false;
};

// Text from outside (a chat message, a name, an address the browser sent)
// reaches many lines: a CR or LF in it is written as "\r" or "\n", so that
// no such text can end its line early or forge one of its own.
// Two memchr over the line: find_first_of would run one memchr over the two
// characters for each character of the line, which was a quarter of a graph
// event's instructions.
bool needs_escape(std::string_view line) {
  if (line.empty()) return false;
  return std::memchr(line.data(), '\n', line.size()) != nullptr ||
         std::memchr(line.data(), '\r', line.size()) != nullptr;
}

std::string escaped_line(std::string_view line) {
  std::string out;
  out.reserve(line.size() + 8);
  for (const char c : line) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

void log_line(std::string_view line) {
  if (needs_escape(line)) {
    const std::string one_line = escaped_line(line);
    log_line(one_line);
    return;
  }
  Flusher& flusher = Flusher::get();
  std::FILE* const out = stdout;
  flockfile(out);
  // A line never straddles two writes: one that no longer fits in the buffer
  // first sends what is there.
  const std::size_t capacity = __fbufsize(out);
  if (capacity > 0 && __fpending(out) + line.size() + 1 > capacity) fflush_unlocked(out);
  fwrite_unlocked(line.data(), 1, line.size(), out);
  putc_unlocked('\n', out);
  // A line-buffered stream (a terminal) has just sent the line itself.
  const bool waiting = __fpending(out) > 0;
  if (waiting && !flusher.running()) fflush_unlocked(out);
  funlockfile(out);
  if (waiting && flusher.running()) flusher.note_pending();
}

void log_error_line(std::string_view line) {
  if (needs_escape(line)) {
    const std::string one_line = escaped_line(line);
    log_error_line(one_line);
    return;
  }
  std::fflush(stdout);
  std::string buffer;
  buffer.reserve(line.size() + 1);
  buffer.append(line);
  buffer.push_back('\n');
  std::FILE* const err = stderr;
  flockfile(err);
  fwrite_unlocked(buffer.data(), 1, buffer.size(), err);
  fflush_unlocked(err);
  funlockfile(err);
}

}  // namespace lumisk
