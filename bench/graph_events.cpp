// Events through the graph engine: posted on the queue of a processor that
// holds 100 instances of 10 nodes, each event matching one node, which runs
// and emits its events. The engine runs on one runtime worker.
//
//   bench_graph_events                       Google Benchmark, events/s
//   LUMISK_BENCH_ONESHOT=N bench_graph_events  handle N events once and exit
//                                            (for callgrind: bench/graph_callgrind.sh)
//
// The engine's log lines go to /dev/null; the report goes to the original
// standard output.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <thread>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>

#include "app/command_table.h"
#include "bench_support.h"
#include "graph/executor/graph_processor.h"
#include "runtime/runtime.h"

namespace lumisk {
namespace {

constexpr int kInstances = 100;
constexpr int kNodesPerInstance = 10;

Json node(const std::string& id, const std::string& type, Json data) {
  return Json{{"id", id}, {"type", type}, {"data", std::move(data)}, {"position", Json{{"x", 0}, {"y", 0}}}};
}

// Each instance: one hotkey action (the node the events name, last in the
// list so matching walks the whole instance) and nine other nodes wired
// among themselves.
MultiInstanceGraph bench_graph() {
  Json instances = Json::array();
  for (int i = 0; i < kInstances; ++i) {
    Json nodes = Json::array();
    Json edges = Json::array();
    for (int n = 0; n < kNodesPerInstance - 1; ++n) {
      const char* type = n % 3 == 0 ? "counter" : (n % 3 == 1 ? "delay" : "random");
      nodes.push_back(node("n" + std::to_string(n), type, Json{{"label", "Node " + std::to_string(n)}}));
      if (n > 0) {
        edges.push_back(Json{{"id", "e" + std::to_string(n)},
                             {"source", "n" + std::to_string(n - 1)},
                             {"target", "n" + std::to_string(n)}});
      }
    }
    nodes.push_back(
        node("hotkey", "vts-hotkey-action", Json{{"actionHotkeyId", "HK" + std::to_string(i)}, {"label", "Wave"}}));
    instances.push_back(Json{{"id", "instance-" + std::to_string(i)},
                             {"name", "Instance " + std::to_string(i)},
                             {"last_modified", 0},
                             {"is_active", true},
                             {"nodes", std::move(nodes)},
                             {"edges", std::move(edges)}});
  }
  return *json::read<MultiInstanceGraph>(Json{{"instances", std::move(instances)}});
}

struct Bench {
  std::shared_ptr<benchmarks::CountingSink> sink = std::make_shared<benchmarks::CountingSink>("vts_request");
  AppHandle app = make_application({"/tmp/lumisk-bench", sink, 1});
  std::optional<GraphProcessor> processor;
  std::vector<std::string> instance_ids;
  std::uint64_t next = 0;

  Bench() {
    processor = benchmarks::start_processor(app, bench_graph());
    for (int i = 0; i < kInstances; ++i) instance_ids.push_back("instance-" + std::to_string(i));
  }

  // Posts `count` events and waits until each one's node has run.
  void handle(std::uint64_t count) {
    sink->wait_for_more(count, [&] {
      for (std::uint64_t i = 0; i < count; ++i) {
        (void)processor->post(ExecuteNode{instance_ids[next++ % kInstances], "hotkey", 0});
      }
    });
  }
};

Bench& bench() {
  static Bench b;
  return b;
}

void BM_GraphEvents(benchmark::State& state) {
  const auto batch = static_cast<std::uint64_t>(state.range(0));
  for (auto _ : state) bench().handle(batch);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch));
  state.counters["events_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * batch), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GraphEvents)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumisk

int main(int argc, char** argv) {
  const int report_fd = lumisk::benchmarks::silence_stdout();
  if (const char* oneshot = std::getenv("LUMISK_BENCH_ONESHOT")) {
    lumisk::bench().handle(std::strtoull(oneshot, nullptr, 10));
    std::_Exit(0);
  }
  lumisk::benchmarks::run_benchmarks(argc, argv, report_fd);
}
