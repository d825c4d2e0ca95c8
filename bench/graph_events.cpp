// Events through the graph engine, on one runtime worker:
//   BM_GraphEvents: ExecuteNode events posted on the queue of a processor that
//     holds 100 instances of 10 nodes, each event naming one node, which runs
//     and emits its events.
//   BM_VtsHotkeyEvents: VTube Studio hotkey events, each matched against an
//     active instance of 1,000 nodes (half of them hotkey triggers of other
//     hotkeys) to find its one trigger, which runs in a task of its own and
//     emits its two node events.
//
//   bench_graph_events                       Google Benchmark, events/s
//   LUMISK_BENCH_ONESHOT=N bench_graph_events  handle N events once and exit
//                                            (for callgrind: bench/graph_callgrind.sh);
//                                            LUMISK_BENCH_CASE=vts_hotkey for the second case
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

constexpr int kHotkeyInstanceNodes = 1000;

MultiInstanceGraph hotkey_graph() {
  Json nodes = Json::array();
  for (int n = 0; n < kHotkeyInstanceNodes - 1; ++n) {
    if (n % 2 == 0) {
      nodes.push_back(node("t" + std::to_string(n), "vts-hotkey-trigger",
                           Json{{"vtsHotkeyId", "other-" + std::to_string(n)}, {"label", "Other"}}));
    } else {
      nodes.push_back(node("a" + std::to_string(n), "counter", Json{{"label", "Count"}}));
    }
  }
  nodes.push_back(node("wave", "vts-hotkey-trigger", Json{{"vtsHotkeyId", "HK-wave"}, {"label", "Wave"}}));
  Json instance{{"id", "stream"},    {"name", "Stream"},          {"last_modified", 0},
                {"is_active", true}, {"nodes", std::move(nodes)}, {"edges", Json::array()}};
  return *json::read<MultiInstanceGraph>(Json{{"instances", Json::array({std::move(instance)})}});
}

struct HotkeyBench {
  std::shared_ptr<benchmarks::CountingSink> sink = std::make_shared<benchmarks::CountingSink>("graph_node_triggered");
  AppHandle app = make_application({"/tmp/lumisk-bench", sink, 1});
  std::optional<GraphProcessor> processor;

  HotkeyBench() { processor = benchmarks::start_processor(app, hotkey_graph()); }

  // Posts `count` hotkey events and waits until each one's trigger has run
  // and emitted both of its node events.
  void handle(std::uint64_t count) {
    sink->wait_for_more(2 * count, [&] {
      for (std::uint64_t i = 0; i < count; ++i) (void)processor->post(VtsHotkeyTriggered{"HK-wave"});
    });
  }
};

HotkeyBench& hotkey_bench() {
  static HotkeyBench b;
  return b;
}

void BM_VtsHotkeyEvents(benchmark::State& state) {
  const auto batch = static_cast<std::uint64_t>(state.range(0));
  for (auto _ : state) hotkey_bench().handle(batch);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch));
  state.counters["events_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * batch), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VtsHotkeyEvents)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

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
    const char* which = std::getenv("LUMISK_BENCH_CASE");
    const auto count = std::strtoull(oneshot, nullptr, 10);
    if (which != nullptr && std::string_view(which) == "vts_hotkey") {
      lumisk::hotkey_bench().handle(count);
    } else {
      lumisk::bench().handle(count);
    }
    std::_Exit(0);
  }
  lumisk::benchmarks::run_benchmarks(argc, argv, report_fd);
}
