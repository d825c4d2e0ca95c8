// The async runtime: one io_context run by one worker thread per CPU, one
// run by a single thread for the light periodic pollers, plus a pool of
// threads for blocking work (file decoding, sound playback, process
// spawning) so that no runtime worker ever waits on it.
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/kept_thread.h"
#include "runtime/path_pool.h"

namespace lumisk {

namespace asio = boost::asio;

// Threads for blocking calls. Grows on demand up to its limit; beyond it jobs
// wait in order for a thread; idle threads wait for the next job. A job that
// throws is logged; the thread goes on with the next one. Its threads carry
// `thread_name` (15 bytes at most).
class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads = 64, const char* thread_name = "lumisk-blocking")
      : m_max_threads(max_threads), m_thread_name(thread_name) {}
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void post(std::move_only_function<void()> job);

 private:
  void worker_loop();

  const std::size_t m_max_threads;
  const char* const m_thread_name;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::move_only_function<void()>> m_jobs;
  std::vector<std::thread> m_threads;
  std::size_t m_idle = 0;
  bool m_stopping = false;
};

class Runtime {
 public:
  explicit Runtime(std::size_t worker_count = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::any_io_executor executor() { return m_io.get_executor(); }
  asio::io_context& io_context() { return m_io; }
  // The pollers' own thread: a timer, socket or posted job here wakes only
  // this thread, where on the workers' io_context each one wakes a second
  // worker to wait in the reactor. For tasks that wake often and do little
  // each time; what takes long belongs on run_blocking.
  asio::any_io_executor ticker_executor() { return m_ticks.get_executor(); }
  BlockingPool& blocking_pool() { return m_blocking; }
  // For calls that touch the file system at a path (see PathPool): what a
  // dead share holds never takes the threads of the blocking pool.
  PathPool& path_pool() { return m_paths; }
  std::size_t worker_count() const { return m_workers.size(); }
  // Whether the calling thread is one of this runtime's workers or its
  // pollers' thread.
  bool is_worker_thread() const;

  // How many sounds may play at once. A sound holds its thread until it has
  // played out, and a stalled device holds it for good, so sounds have
  // threads of their own: however many hang, every other blocking call still
  // finds a thread.
  static constexpr std::size_t kSoundThreads = 32;

  // Runs `job` on the blocking pool and resumes the awaiting coroutine on its
  // own executor with the job's result.
  // g++ 12 relocates a closure bitwise when it is created inside a co_await
  // expression, which breaks one that owns a short std::string: capture by
  // reference there, or create the awaitable in a statement of its own.
  template <class F>
  asio::awaitable<std::invoke_result_t<F>> run_blocking(F job) {
    return run_on(m_blocking, std::move(job));
  }

  // Runs `job` on the path pool under `path`'s mount and resumes the awaiting
  // coroutine with its result, or with the pool's time-out text (or the text
  // of an exception the job threw) as the error. The job may outlive the
  // coroutine (a stalled call is left behind): it owns what it uses.
  template <class F>
  asio::awaitable<std::expected<std::invoke_result_t<F>, std::string>> run_at_path(std::string_view path, F job);

  // Runs a sound's `job` on the sounds' own threads, or returns nothing at
  // once when kSoundThreads sounds are already playing.
  template <class F>
  asio::awaitable<std::optional<std::invoke_result_t<F>>> run_sound(F job);

 private:
  template <class F>
  static asio::awaitable<std::invoke_result_t<F>> run_on(BlockingPool& pool, F job);
  void stop_and_join();

  asio::io_context m_io;
  asio::executor_work_guard<asio::io_context::executor_type> m_guard;
  std::vector<KeptThread> m_workers;
  // A concurrency hint of 1: one thread runs it, so its scheduler never
  // hands work to another.
  asio::io_context m_ticks{1};
  asio::executor_work_guard<asio::io_context::executor_type> m_ticks_guard;
  KeptThread m_ticker;
  BlockingPool m_blocking;
  PathPool m_paths;
  std::mutex m_sounds_mutex;
  std::size_t m_sounds_playing = 0;
  BlockingPool m_sounds{kSoundThreads, "lumisk-sound"};
};

template <class F>
asio::awaitable<std::optional<std::invoke_result_t<F>>> Runtime::run_sound(F job) {
  {
    std::lock_guard lock(m_sounds_mutex);
    if (m_sounds_playing >= kSoundThreads) co_return std::nullopt;
    ++m_sounds_playing;
  }
  // The place is given back on the sound's thread as soon as the job ends,
  // before the awaiting coroutine resumes, so a sound started from that
  // coroutine finds it free.
  auto counted = [this, &job]() {
    struct Release {
      Runtime* runtime;
      ~Release() {
        std::lock_guard lock(runtime->m_sounds_mutex);
        --runtime->m_sounds_playing;
      }
    } release{this};
    return job();
  };
  co_return co_await run_on(m_sounds, std::move(counted));
}

template <class F>
asio::awaitable<std::expected<std::invoke_result_t<F>, std::string>> Runtime::run_at_path(std::string_view path,
                                                                                          F job) {
  using R = std::invoke_result_t<F>;
  using Outcome = std::expected<R, std::string>;
  static_assert(!std::is_void_v<R>, "a job on the path pool returns its outcome");
  const std::string where(path);
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Outcome)>(
      [this, &where, &job](auto handler) mutable {
        // One of the two answers runs, each through `waiting`.
        using Handler = decltype(handler);
        struct Waiting {
          Handler handler;
          asio::executor_work_guard<asio::associated_executor_t<Handler>> work;
        };
        auto work = asio::make_work_guard(handler);
        auto waiting = std::make_shared<Waiting>(Waiting{std::move(handler), std::move(work)});
        auto resume = [](std::shared_ptr<Waiting> w, Outcome outcome) {
          auto ex = w->work.get_executor();
          asio::dispatch(ex, [w = std::move(w), outcome = std::move(outcome)]() mutable {
            std::move(w->handler)(std::move(outcome));
          });
        };
        // Only the failure's answer owns the handler and its work guard: the
        // pool destroys it when it goes, while the io_context is still there,
        // and a stalled job that returns after that finds no one to answer.
        m_paths.post(
            where,
            [job = std::move(job), weak = std::weak_ptr<Waiting>(waiting), resume]() mutable -> PathPool::Delivery {
              Outcome outcome(job());
              return [weak, resume, outcome = std::move(outcome)]() mutable {
                if (auto w = weak.lock()) resume(std::move(w), std::move(outcome));
              };
            },
            [waiting, resume](std::string why) mutable {
              resume(std::move(waiting), std::unexpected(std::move(why)));
            });
      },
      asio::use_awaitable);
}

template <class F>
asio::awaitable<std::invoke_result_t<F>> Runtime::run_on(BlockingPool& pool, F job) {
  using R = std::invoke_result_t<F>;
  // The job stays in this frame, which is suspended until the job is done;
  // the initiation and the pool entry only point at it, because the
  // initiation is copied bitwise too (see above) and must hold nothing else.
  // An exception thrown by the job is carried back and rethrown here: on the
  // pool thread it would end the process.
  F* target = &job;
  if constexpr (std::is_void_v<R>) {
    co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr)>(
        [&pool, target](auto handler) mutable {
          auto work = asio::make_work_guard(handler);
          pool.post([target, handler = std::move(handler), work = std::move(work)]() mutable {
            std::exception_ptr failure;
            try {
              (*target)();
            } catch (...) {
              failure = std::current_exception();
            }
            auto ex = work.get_executor();
            asio::dispatch(ex, [handler = std::move(handler), failure]() mutable { std::move(handler)(failure); });
          });
        },
        asio::use_awaitable);
  } else {
    auto result =
        co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, std::optional<R>)>(
            [&pool, target](auto handler) mutable {
              auto work = asio::make_work_guard(handler);
              pool.post([target, handler = std::move(handler), work = std::move(work)]() mutable {
                std::exception_ptr failure;
                std::optional<R> result;
                try {
                  result.emplace((*target)());
                } catch (...) {
                  failure = std::current_exception();
                }
                auto ex = work.get_executor();
                asio::dispatch(ex, [handler = std::move(handler), failure, result = std::move(result)]() mutable {
                  std::move(handler)(failure, std::move(result));
                });
              });
            },
            asio::use_awaitable);
    co_return std::move(*result);
  }
}

}  // namespace lumisk
