// What the graph benchmarks share: a counting event sink, a running
// processor over a given graph, and a report that keeps the engine's log
// lines out of the way.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ext/stdio_filebuf.h>

#include <expected>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>

#include "graph/executor/graph_processor.h"
#include "runtime/app_handle.h"
#include "runtime/runtime.h"

namespace lumisk::benchmarks {

// Counts one event name instead of delivering it, and wakes the poster once
// the awaited count is reached (no spinning: the cost under callgrind is the
// engine's alone).
class CountingSink : public EventSink {
 public:
  explicit CountingSink(std::string counted) : m_counted(std::move(counted)) {}

  std::expected<void, std::string> deliver(std::string_view event, std::string) override {
    if (event != m_counted) return {};
    if (m_seen.fetch_add(1, std::memory_order_acq_rel) + 1 == m_target.load(std::memory_order_acquire)) {
      std::lock_guard lock(m_mutex);
      m_reached.notify_all();
    }
    return {};
  }
  // Runs `post` and waits until `count` more events have been counted.
  void wait_for_more(std::uint64_t count, const std::function<void()>& post) {
    const std::uint64_t target = m_seen.load() + count;
    m_target.store(target);
    post();
    std::unique_lock lock(m_mutex);
    m_reached.wait(lock, [&] { return m_seen.load() >= target; });
  }

 private:
  const std::string m_counted;
  std::atomic<std::uint64_t> m_seen{0};
  std::atomic<std::uint64_t> m_target{0};
  std::mutex m_mutex;
  std::condition_variable m_reached;
};

// A processor holding `graph` whose run loop runs on the application's
// runtime.
inline GraphProcessor start_processor(const AppHandle& app, MultiInstanceGraph graph) {
  auto [processor, receiver] = GraphProcessor::create(app);
  processor.update_multi_graph(std::move(graph));
  spawn_graph_task(
      app,
      [](GraphProcessor copy, GraphEventReceiver events) -> asio::awaitable<void> {
        auto loop = copy.run(std::move(events));
        co_await std::move(loop);
      }(processor, std::move(receiver)),
      "bench run loop");
  return processor;
}

// Sends standard output (the engine's log lines) to /dev/null and returns a
// descriptor of the original for the report.
inline int silence_stdout() {
  const int report_fd = ::dup(STDOUT_FILENO);
  const int null_fd = ::open("/dev/null", O_WRONLY);
  ::dup2(null_fd, STDOUT_FILENO);
  return report_fd;
}

// Runs the registered benchmarks with their report on `report_fd` and ends
// the process (without running the static destructors of the engine). The
// report is written to the descriptor itself, at its offset: `>>log` keeps
// what the file held, and lines that a caller wrote to it before stay.
[[noreturn]] inline void run_benchmarks(int argc, char** argv, int report_fd) {
  __gnu_cxx::stdio_filebuf<char> report_buffer(report_fd, std::ios::out);
  std::ostream report(&report_buffer);
  benchmark::Initialize(&argc, argv);
  benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
  reporter.SetOutputStream(&report);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  report.flush();
  std::_Exit(0);
}

}  // namespace lumisk::benchmarks
