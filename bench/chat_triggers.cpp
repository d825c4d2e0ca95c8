// Chat messages through the graph engine's chat trigger: 2,000 messages
// against one active instance of ten "twitch-chat-trigger" nodes with regular
// expression patterns; one message in 200 is a command that one node takes.
// The engine runs on one runtime worker. Target: a batch well under 50 ms.
//
// The engine's log lines go to /dev/null; the report goes to the original
// standard output.
#include <benchmark/benchmark.h>

#include "app/command_table.h"
#include "bench_support.h"
#include "graph/executor/graph_processor.h"
#include "runtime/runtime.h"

namespace lumisk {
namespace {

constexpr int kChatNodes = 10;
constexpr int kMessagesPerBatch = 2000;
constexpr int kCommandEvery = 200;

MultiInstanceGraph chat_graph() {
  Json nodes = Json::array();
  for (int n = 0; n < kChatNodes; ++n) {
    nodes.push_back(Json{{"id", "chat" + std::to_string(n)},
                         {"type", "twitch-chat-trigger"},
                         {"data", Json{{"matchType", "regex"},
                                       {"messagePattern", "^!(cmd" + std::to_string(n) + R"()(\s+\w+)*$)"},
                                       {"userRole", "all"}}},
                         {"position", Json{{"x", 0}, {"y", 0}}}});
  }
  Json instance{{"id", "i1"},
                {"name", "Chat"},
                {"last_modified", 0},
                {"is_active", true},
                {"nodes", std::move(nodes)},
                {"edges", Json::array()}};
  return *json::read<MultiInstanceGraph>(Json{{"instances", Json::array({std::move(instance)})}});
}

struct Bench {
  std::shared_ptr<benchmarks::CountingSink> sink =
      std::make_shared<benchmarks::CountingSink>("graph_twitch_chat_triggered");
  AppHandle app = make_application({"/tmp/lumisk-bench", sink, 1});
  std::optional<GraphProcessor> processor;
  std::uint64_t next = 0;

  Bench() { processor = benchmarks::start_processor(app, chat_graph()); }

  void post_message(std::uint64_t i) {
    const bool command = i % kCommandEvery == kCommandEvery - 1;
    std::string text = command ? "!cmd" + std::to_string((i / kCommandEvery) % kChatNodes) + " now please"
                               : "just chatting about run " + std::to_string(i) + " with Kappa PogChamp LUL";
    (void)processor->trigger_twitch_chat("m" + std::to_string(i), "Viewer", "viewer", "42", std::move(text), "text",
                                         false, false, false, false, false, command, 0, false);
  }

  // Posts one batch and waits until its last message has been handled (it is
  // a command, and events are handled in order).
  void handle_batch() {
    sink->wait_for_more(kMessagesPerBatch / kCommandEvery, [&] {
      for (int i = 0; i < kMessagesPerBatch; ++i) post_message(next++);
    });
  }
};

Bench& bench() {
  static Bench b;
  return b;
}

void BM_ChatMessagesAgainstRegexNodes(benchmark::State& state) {
  for (auto _ : state) bench().handle_batch();
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kMessagesPerBatch);
}
// Process CPU time counts the engine's worker too, so a loaded machine still shows
// what one batch costs.
BENCHMARK(BM_ChatMessagesAgainstRegexNodes)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumisk

int main(int argc, char** argv) {
  lumisk::benchmarks::run_benchmarks(argc, argv, lumisk::benchmarks::silence_stdout());
}
