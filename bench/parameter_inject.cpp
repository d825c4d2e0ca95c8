// The inject hot path every source drives at 30-60 Hz: the command
// `inject_parameter_values` with 20 values, from dispatch (argument
// conversion, the task on the runtime, the checks, the payload, its JSON
// text) to the event reaching the sink. Target: under 20 us per call.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/command_table.h"
#include "json/json.h"
#include "runtime/app_handle.h"
#include "runtime/command_table.h"
#include "vts_parameters/core/parameter_operations.h"
#include "vts_parameters/core/parameter_types.h"

namespace {

using lumisk::Json;

class CountingSink : public lumisk::EventSink {
 public:
  std::expected<void, std::string> deliver(std::string_view, std::string payload_json) override {
    m_delivered_at.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    m_bytes.store(payload_json.size(), std::memory_order_relaxed);
    m_count.fetch_add(1, std::memory_order_release);
    return {};
  }
  std::chrono::steady_clock::time_point delivered_at() const {
    return std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(m_delivered_at.load(std::memory_order_relaxed)));
  }
  std::uint64_t count() const { return m_count.load(std::memory_order_acquire); }
  std::size_t bytes() const { return m_bytes.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> m_count{0};
  std::atomic<std::size_t> m_bytes{0};
  std::atomic<std::chrono::steady_clock::rep> m_delivered_at{0};
};

constexpr int kValues = 20;

Json inject_args() {
  Json parameters = Json::array();
  for (int i = 0; i < kValues; ++i) {
    Json value = Json::object();
    value["id"] = "LMSK_GamepadAxis" + std::to_string(i);
    value["value"] = 0.01 * i - 0.1;
    value["weight"] = nullptr;
    parameters.push_back(std::move(value));
  }
  Json args = Json::object();
  args["parameters"] = std::move(parameters);
  args["faceFound"] = false;
  return args;
}

// One application for the process, as in the window: tasks hold copies of
// the handle, and the runtime must not be torn down from its own workers.
struct Bench {
  std::shared_ptr<CountingSink> sink = std::make_shared<CountingSink>();
  lumisk::AppHandle app = lumisk::make_application({std::filesystem::temp_directory_path() / "lumisk-bench", sink, 0});
};

Bench& bench() {
  static Bench* instance = new Bench();
  return *instance;
}

void spin_until(const std::atomic<bool>& flag) {
  while (!flag.load(std::memory_order_acquire)) std::this_thread::yield();
}

void BM_InjectCommandToEvent(benchmark::State& state) {
  auto& sink = bench().sink;
  auto& app = bench().app;
  const auto& table = lumisk::command_table();
  const Json args = inject_args();
  bool failed = false;
  for (auto _ : state) {
    const std::uint64_t before = sink->count();
    auto answered = std::make_shared<std::atomic<bool>>(false);
    lumisk::Call call;
    call.name = "inject_parameter_values";
    call.args = args;
    call.reply = [answered, &failed](lumisk::CommandAnswer answer) {
      if (!answer.ok) failed = true;
      answered->store(true, std::memory_order_release);
    };
    // Timed from here to the moment the sink receives the event; the answer
    // that follows is awaited untimed so calls never overlap.
    const auto entry = std::chrono::steady_clock::now();
    table.dispatch(app, call);
    // A failed call emits nothing: stop waiting for the event once it is answered.
    while (sink->count() == before && !answered->load(std::memory_order_acquire)) std::this_thread::yield();
    spin_until(*answered);
    if (failed || sink->count() == before) {
      state.SkipWithError("the command failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(sink->delivered_at() - entry).count());
  }
  state.counters["payload_bytes"] = static_cast<double>(sink->bytes());
}
BENCHMARK(BM_InjectCommandToEvent)->UseManualTime()->MinTime(1.0);

// The operation alone, as a source on its own thread calls it.
void BM_InjectOperation(benchmark::State& state) {
  auto& app = bench().app;
  std::vector<lumisk::ParameterValue> values;
  for (int i = 0; i < kValues; ++i)
    values.push_back({"LMSK_GamepadAxis" + std::to_string(i), 0.01 * i - 0.1, std::nullopt, std::nullopt});
  for (auto _ : state) {
    auto sent = lumisk::inject_parameter_values(app, values, false);
    benchmark::DoNotOptimize(sent);
  }
}
BENCHMARK(BM_InjectOperation);

}  // namespace

namespace {
// The floor under the command path: a task command that does nothing,
// dispatch to answer. The difference to the first benchmark is the
// parameter core's own share.
void BM_TrivialTaskRoundTrip(benchmark::State& state) {
  auto& app = bench().app;
  const auto& table = lumisk::command_table();
  for (auto _ : state) {
    std::atomic<bool> answered{false};
    lumisk::Call call;
    call.name = "get_parameter_manager_config";
    call.reply = [&answered](lumisk::CommandAnswer) { answered.store(true, std::memory_order_release); };
    table.dispatch(app, call);
    spin_until(answered);
  }
}
BENCHMARK(BM_TrivialTaskRoundTrip)->UseRealTime();
}  // namespace

namespace {
// The registry written as get_parameter_manager_state answers it, with n
// listed parameters. It runs under the registry's locks, so it must stay
// linear in n: every source waits for those locks.
void BM_ManagerStateJson(benchmark::State& state) {
  lumisk::ParameterManagerState registry;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    const std::string name = "Param" + std::to_string(i);
    registry.active_parameters.emplace(name, lumisk::VTSParameter{name, "VTS", 0.5, -1, 1, 0});
  }
  for (auto _ : state) {
    Json written = registry.write_json();
    benchmark::DoNotOptimize(written);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ManagerStateJson)->RangeMultiplier(4)->Range(256, 16384)->Complexity();
}  // namespace
