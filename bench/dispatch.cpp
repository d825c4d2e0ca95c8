// Dispatch through the command table, argument conversion and the answer
// included: `get_platform` from the program's table, and a row with three
// typed page arguments registered here.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "app/command_table.h"
#include "runtime/command_table.h"

namespace lumisk {
namespace {

CommandResult three_typed(std::string name, std::int64_t count, std::optional<double> scale) {
  benchmark::DoNotOptimize(name.data());
  return Json(static_cast<double>(count) * scale.value_or(1.0));
}

CommandTask three_typed_task(std::string name, std::int64_t count, std::optional<double> scale) {
  benchmark::DoNotOptimize(name.data());
  co_return Json(static_cast<double>(count) * scale.value_or(1.0));
}

AppHandle& bench_app() {
  static AppHandle* app = new AppHandle(make_application({{}, nullptr, 0}));
  return *app;
}

void BM_GetPlatform(benchmark::State& state) {
  const auto& table = command_table();
  const Json args = Json::object();
  for (auto _ : state) {
    Call call{"get_platform", args, false, [](CommandAnswer answer) { benchmark::DoNotOptimize(answer.value); }};
    table.dispatch_or_reject(bench_app(), call);
  }
}
BENCHMARK(BM_GetPlatform);

void BM_ThreeTypedArguments(benchmark::State& state) {
  std::vector<CommandRow> rows;
  rows.push_back(inline_command("bench_three_typed_arguments", &three_typed, {"name", "count", "scale"}));
  const CommandTable table(std::move(rows));
  const Json args = {{"name", "a parameter name"}, {"count", 42}, {"scale", 0.5}};
  for (auto _ : state) {
    Call call{"bench_three_typed_arguments", args, false,
              [](CommandAnswer answer) { benchmark::DoNotOptimize(answer.value); }};
    table.dispatch_or_reject(bench_app(), call);
  }
}
BENCHMARK(BM_ThreeTypedArguments);

// The same row as a task: the hop to a runtime worker and back to the caller
// is what every non-inline command pays on top of conversion.
void BM_ThreeTypedArgumentsTask(benchmark::State& state) {
  std::vector<CommandRow> rows;
  rows.push_back(task_command("bench_three_typed_task", &three_typed_task, {"name", "count", "scale"}));
  const CommandTable table(std::move(rows));
  const Json args = {{"name", "a parameter name"}, {"count", 42}, {"scale", 0.5}};
  std::atomic<bool> done{false};
  for (auto _ : state) {
    done.store(false, std::memory_order_relaxed);
    Call call{"bench_three_typed_task", args, false, [&done](CommandAnswer answer) {
                benchmark::DoNotOptimize(answer.value);
                done.store(true, std::memory_order_release);
              }};
    table.dispatch_or_reject(bench_app(), call);
    while (!done.load(std::memory_order_acquire)) {
    }
  }
}
BENCHMARK(BM_ThreeTypedArgumentsTask);

}  // namespace
}  // namespace lumisk
