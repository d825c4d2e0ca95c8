// The hardware load commands through the headless driver, which reads this
// machine's /proc and loads NVML by its file name: from an empty folder on
// LD_LIBRARY_PATH (no GPU), or from the stand-in library's folder (one GPU
// at 37 %, 8 GiB with 2 GiB used, 72 °C). The inject requests are the
// driver's "vts_parameter_request" events, the page relay's input.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "json/json.h"
#include "support/build_paths.h"
#include "support/driver.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace lumisk {
namespace {

using namespace std::chrono_literals;
using test::Driver;
using test::DriverOptions;
using test::DriverOutput;

constexpr const char* kDataEvent = "hardware_data_update";
constexpr const char* kStartedEvent = "hardware_monitoring_started";
constexpr const char* kRequestEvent = "vts_parameter_request";

const Json kAllOff =
    Json::parse(R"({"config":{"enabled_parameters":{"cpu_usage":false,"memory_usage":false,"memory_available":false,)"
                R"("gpu_usage":false,"gpu_temperature":false},"update_interval_ms":100,"temperature_unit":"Celsius",)"
                R"("enable_gpu_monitoring":true}})");

Json config_with(const std::string& flags, std::uint64_t interval_ms) {
  return Json::parse(R"({"config":{"enabled_parameters":)" + flags + R"(,"update_interval_ms":)" +
                     std::to_string(interval_ms) + R"(,"temperature_unit":"Celsius","enable_gpu_monitoring":true}})");
}

// A driver that finds NVML only in `library_dir`.
DriverOptions with_libraries(const std::string& library_dir) {
  DriverOptions options;
  options.env["LD_LIBRARY_PATH"] = library_dir;
  options.env["STAND_IN_NVML_FAIL"] = std::nullopt;
  return options;
}

class WithoutNvml : public ::testing::Test {
 protected:
  void SetUp() override {
    if (void* system_nvml = dlopen("libnvidia-ml.so.1", RTLD_NOW | RTLD_LOCAL)) {
      dlclose(system_nvml);
      GTEST_SKIP() << "this machine has NVML of its own";
    }
  }
  test::TempDir m_no_libraries;
  Driver m_driver{with_libraries(m_no_libraries.path().string())};
};

class WithStandInNvml : public ::testing::Test {
 protected:
  Driver m_driver{with_libraries((lumisk::test::binary_dir() / "stand_in_nvml").string())};
};

// The cpuN lines of /proc/stat: every logical CPU, whatever the affinity mask.
std::uint64_t cpu_lines() {
  std::ifstream stat("/proc/stat");
  std::uint64_t count = 0;
  for (std::string line; std::getline(stat, line);) {
    if (line.size() > 3 && line.rfind("cpu", 0) == 0 && line[3] >= '0' && line[3] <= '9') ++count;
  }
  return count;
}

// Failures of the tasks would go to standard error.
void expect_no_failures(const Driver& driver) {
  const auto err = driver.output().err;
  EXPECT_EQ(err.find("[Hardware]"), std::string::npos) << err;
  EXPECT_EQ(err.find("Failed to inject VTS parameters"), std::string::npos) << err;
}

std::size_t count_named(const DriverOutput& out, const char* name) { return out.events(name).size(); }

TEST_F(WithoutNvml, BeforeAnyStart) {
  EXPECT_EQ(json::dump(test::ok(m_driver.call("get_hardware_config"))),
            R"({"enabled_parameters":{"cpu_usage":true,"memory_usage":true,"memory_available":false,)"
            R"("gpu_usage":true,"gpu_temperature":true},"update_interval_ms":100,"temperature_unit":"Celsius",)"
            R"("enable_gpu_monitoring":true})");
  EXPECT_EQ(json::dump(test::ok(m_driver.call("get_hardware_data"))),
            R"({"cpu_usage":0.0,"cpu_temperature":0.0,"cpu_cores":1,"memory_total":0,"memory_used":0,)"
            R"("memory_available":0,"memory_usage_percent":0.0,"gpu_usage":0.0,"gpu_memory_total":0,)"
            R"("gpu_memory_used":0,"gpu_memory_usage":0.0,"gpu_temperature":0.0,"gpu_available":false,)"
            R"("system_load":0.0,"uptime":0,"timestamp":0})");
  EXPECT_EQ(test::ok(m_driver.call("is_hardware_monitoring")), false);
  EXPECT_EQ(test::ok(m_driver.call("get_gpu_availability")), false);

  // Stopping when nothing runs succeeds with both of its lines.
  EXPECT_EQ(test::ok(m_driver.call("stop_hardware_monitoring")), nullptr);
  ASSERT_TRUE(m_driver.wait_log("[Hardware] Hardware monitoring stopped successfully"));
  EXPECT_EQ(m_driver.count_log("[Hardware] Stopping hardware monitoring"), 1u);

  // The unit in its object form reads; any other unit fails and changes nothing.
  Json fahrenheit = config_with(R"({"cpu_usage":true,"memory_usage":false,"memory_available":true,)"
                                R"("gpu_usage":false,"gpu_temperature":true})",
                                0);
  fahrenheit["config"]["temperature_unit"] = Json::parse(R"({"Fahrenheit":null})");
  EXPECT_EQ(test::ok(m_driver.call("update_hardware_config", fahrenheit)), nullptr);
  Json kelvin = fahrenheit;
  kelvin["config"]["temperature_unit"] = "Kelvin";
  const Json refused = test::err(m_driver.call("update_hardware_config", kelvin));
  EXPECT_NE(refused.get<std::string>().find("unknown variant `Kelvin`"), std::string::npos) << refused;
  EXPECT_EQ(json::dump(test::ok(m_driver.call("get_hardware_config"))),
            R"({"enabled_parameters":{"cpu_usage":true,"memory_usage":false,"memory_available":true,)"
            R"("gpu_usage":false,"gpu_temperature":true},"update_interval_ms":0,"temperature_unit":"Fahrenheit",)"
            R"("enable_gpu_monitoring":true})");
  EXPECT_TRUE(m_driver.events(kDataEvent).empty());
}

TEST_F(WithoutNvml, SamplesTheMachineEveryTenthOfASecondWithTheGpuAtZero) {
  EXPECT_EQ(test::ok(m_driver.call("start_hardware_monitoring")), nullptr);
  ASSERT_TRUE(m_driver.wait_log("[Hardware] Hardware monitoring started successfully"));
  EXPECT_EQ(m_driver.count_log("[Hardware] Starting hardware monitoring (basic mode)"), 1u);
  const auto samples = m_driver.wait_events(kDataEvent, 15);
  ASSERT_GE(samples.size(), 15u);
  EXPECT_EQ(test::ok(m_driver.call("is_hardware_monitoring")), true);
  EXPECT_EQ(test::ok(m_driver.call("get_gpu_availability")), false);
  EXPECT_EQ(test::ok(m_driver.call("stop_hardware_monitoring")), nullptr);
  EXPECT_EQ(m_driver.events(kStartedEvent), std::vector<Json>{Json(nullptr)});

  const auto cores = cpu_lines();
  for (const auto& sample : samples) {
    EXPECT_EQ(sample["cpu_cores"], cores);
    EXPECT_GT(sample["memory_total"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(sample["memory_used"].get<std::uint64_t>() + sample["memory_available"].get<std::uint64_t>(),
              sample["memory_total"].get<std::uint64_t>());
    const double percent = sample["memory_usage_percent"].get<double>();
    EXPECT_GT(percent, 0.0);
    EXPECT_LT(percent, 100.0);
    const double cpu = sample["cpu_usage"].get<double>();
    EXPECT_GE(cpu, 0.0);
    EXPECT_LE(cpu, 100.0);
    EXPECT_GT(sample["uptime"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(sample["cpu_temperature"], 0.0);
    for (const char* key : {"gpu_usage", "gpu_memory_usage", "gpu_temperature"}) EXPECT_EQ(sample[key], 0.0) << key;
    for (const char* key : {"gpu_memory_total", "gpu_memory_used"}) EXPECT_EQ(sample[key], 0) << key;
    EXPECT_EQ(sample["gpu_available"], false);
  }
  // At most one sample a tenth of a second: two runs, or ticks that bunch
  // up, would give about twice as many. A sample is stamped when it has been
  // read, so a busy machine can stamp the first one late and shorten the
  // span: the floor leaves a quarter of the spacing for that.
  const auto first = samples.front()["timestamp"].get<std::uint64_t>();
  const auto last = samples.back()["timestamp"].get<std::uint64_t>();
  EXPECT_GE(last - first, (samples.size() - 1) * 75);
  // A stored sample is what get_hardware_data answers.
  const Json stored = test::ok(m_driver.call("get_hardware_data"));
  EXPECT_EQ(stored, m_driver.events(kDataEvent).back());
  // After the stop at most one sample more comes, then none.
  const auto after_stop = m_driver.events(kDataEvent).size();
  test::quiet_period(500ms);
  EXPECT_LE(m_driver.events(kDataEvent).size(), after_stop + 1);
  EXPECT_TRUE(m_driver.events(kRequestEvent).empty());
  expect_no_failures(m_driver);
}

TEST_F(WithoutNvml, ASecondStartFailsAndLeavesTheRunningMonitorAlone) {
  EXPECT_EQ(test::ok(m_driver.call("start_hardware_monitoring")), nullptr);
  EXPECT_EQ(test::err(m_driver.call("start_hardware_monitoring")), "Monitoring already started");
  ASSERT_TRUE(
      m_driver.wait_log(R"([Hardware] Failed to start hardware monitoring: Err("Monitoring already started"))"));
  // A start with VTube Studio does not replace the plain one either.
  EXPECT_EQ(test::err(m_driver.call("start_hardware_monitoring_with_vts")), "Monitoring already started");
  ASSERT_TRUE(m_driver.wait_log(
      R"([Hardware] Failed to start hardware monitoring with VTS: Err("Monitoring already started"))"));
  EXPECT_EQ(m_driver.count_log("[Hardware] Hardware monitoring started successfully"), 1u);
  m_driver.wait_events(kDataEvent, 10);
  test::quiet_period(300ms);
  EXPECT_TRUE(m_driver.events(kRequestEvent).empty());
  EXPECT_EQ(m_driver.events(kStartedEvent).size(), 1u);
}

// The inject request of one tick, from the parameter values in it.
std::string inject_text(const std::vector<std::pair<std::string, double>>& values) {
  std::string list;
  for (const auto& [id, value] : values) {
    if (!list.empty()) list += ",";
    list += R"({"face_found":null,"id":")" + id + R"(","value":)" + json::dump(json::write_f64(value)) +
            R"(,"weight":null})";
  }
  return R"({"data":{"face_found":false,"mode":"set","parameter_values":[)" + list +
         R"(]},"type":"inject_parameter_values"})";
}

TEST_F(WithStandInNvml, SamplesAndInjectsTheGpu) {
  EXPECT_EQ(test::ok(m_driver.call("start_hardware_monitoring_with_vts")), nullptr);
  ASSERT_TRUE(m_driver.wait_log("[Hardware] Hardware monitoring with VTS started successfully"));
  EXPECT_EQ(m_driver.count_log("[Hardware] Starting hardware monitoring with VTS integration"), 1u);
  EXPECT_EQ(test::ok(m_driver.call("get_gpu_availability")), true);
  const auto samples = m_driver.wait_events(kDataEvent, 5);
  ASSERT_GE(samples.size(), 5u);
  for (const auto& sample : samples) {
    EXPECT_EQ(sample["gpu_usage"], 37.0);
    EXPECT_EQ(sample["gpu_memory_total"], 8192);
    EXPECT_EQ(sample["gpu_memory_used"], 2048);
    EXPECT_EQ(sample["gpu_memory_usage"], 25.0);
    EXPECT_EQ(sample["gpu_temperature"], 72.0);
    EXPECT_EQ(sample["gpu_available"], true);
  }
  // Once a sample is stored, every tick injects its four enabled values.
  ASSERT_TRUE(m_driver.wait_for([](const DriverOutput& out) {
    const auto requests = out.events(kRequestEvent);
    return !requests.empty() && requests.back()["data"]["parameter_values"][2]["value"] == 0.37;
  }));
  EXPECT_EQ(test::ok(m_driver.call("stop_hardware_monitoring")), nullptr);
  std::set<std::string> expected;
  for (const auto& sample : m_driver.events(kDataEvent)) {
    expected.insert(inject_text({{"LMSK_Hardware_CPU_Usage", sample["cpu_usage"].get<double>() / 100},
                                 {"LMSK_Hardware_Memory_Usage", sample["memory_usage_percent"].get<double>() / 100},
                                 {"LMSK_Hardware_GPU_Usage", 0.37},
                                 {"LMSK_Hardware_GPU_Temperature", 0.72}}));
  }
  for (const auto& request : m_driver.events(kRequestEvent)) {
    // The first ticks may come before the first sample: the initial record.
    if (request["data"]["parameter_values"][2]["value"] == 0.0) continue;
    EXPECT_TRUE(expected.contains(json::dump(request))) << json::dump(request);
  }
  expect_no_failures(m_driver);
}

TEST_F(WithStandInNvml, TheEnabledFlagsChooseTheInjectedValues) {
  // Every flag off: a VTS start sends nothing at all.
  EXPECT_EQ(test::ok(m_driver.call("update_hardware_config", kAllOff)), nullptr);
  EXPECT_EQ(test::ok(m_driver.call("start_hardware_monitoring_with_vts")), nullptr);
  m_driver.wait_events(kDataEvent, 5);
  test::quiet_period(300ms);
  EXPECT_TRUE(m_driver.events(kRequestEvent).empty());

  // The flags are read on every tick: only the available memory now.
  const auto only_available = config_with(R"({"cpu_usage":false,"memory_usage":false,"memory_available":true,)"
                                          R"("gpu_usage":false,"gpu_temperature":false})",
                                          100);
  EXPECT_EQ(test::ok(m_driver.call("update_hardware_config", only_available)), nullptr);
  const auto requests = m_driver.wait_events(kRequestEvent, 5);
  ASSERT_GE(requests.size(), 5u);
  std::set<std::string> expected;
  for (const auto& sample : m_driver.events(kDataEvent)) {
    expected.insert(
        inject_text({{"LMSK_Hardware_Memory_Available", (100 - sample["memory_usage_percent"].get<double>()) / 100}}));
  }
  for (const auto& request : requests) EXPECT_TRUE(expected.contains(json::dump(request))) << json::dump(request);
}

TEST_F(WithStandInNvml, AnIntervalOfZeroInjectsEveryMillisecond) {
  EXPECT_EQ(test::ok(m_driver.call("update_hardware_config",
                                   config_with(R"({"cpu_usage":false,"memory_usage":false,"memory_available":false,)"
                                               R"("gpu_usage":true,"gpu_temperature":false})",
                                               0))),
            nullptr);
  EXPECT_EQ(test::ok(m_driver.call("start_hardware_monitoring_with_vts")), nullptr);
  // Far more injects than samples: the period is a millisecond, not a tenth of a second.
  ASSERT_TRUE(m_driver.wait_for([](const DriverOutput& out) {
    const auto samples = count_named(out, kDataEvent);
    const auto requests = count_named(out, kRequestEvent);
    return samples >= 3 && requests >= 300 && requests >= 10 * samples;
  }));
  // It still obeys a stop.
  EXPECT_EQ(test::ok(m_driver.call("stop_hardware_monitoring")), nullptr);
  test::quiet_period(200ms);
  const auto after_stop = m_driver.events(kRequestEvent).size();
  test::quiet_period(300ms);
  EXPECT_EQ(m_driver.events(kRequestEvent).size(), after_stop);
  expect_no_failures(m_driver);
}

TEST_F(WithStandInNvml, AStopAndAStartAtOnceLeaveOneRun) {
  EXPECT_EQ(test::ok(m_driver.call("start_hardware_monitoring_with_vts")), nullptr);
  m_driver.wait_events(kDataEvent, 3);
  // The start follows the stop's answer at once, well before the earlier
  // run's next tick, which then finds the flag set again. (Two calls sent
  // together may run in either order.)
  ASSERT_EQ(test::ok(m_driver.call("stop_hardware_monitoring")), nullptr);
  ASSERT_EQ(test::ok(m_driver.call("start_hardware_monitoring_with_vts")), nullptr);
  const auto samples_before = m_driver.events(kDataEvent).size();
  const auto requests_before = m_driver.events(kRequestEvent).size();
  test::quiet_period(2000ms);
  const auto samples = m_driver.events(kDataEvent);
  const auto requests = m_driver.events(kRequestEvent).size() - requests_before;
  ASSERT_GT(samples.size(), samples_before + 3);
  // One data task: its samples stay a tenth of a second apart.
  std::vector<Json> later(samples.begin() + static_cast<long>(samples_before) + 1, samples.end());
  const auto span = later.back()["timestamp"].get<std::uint64_t>() - later.front()["timestamp"].get<std::uint64_t>();
  EXPECT_GE(span, (later.size() - 1) * 75) << later.size() << " samples in " << span << " ms";
  // One VTS task: about one request a sample, where two would send two.
  EXPECT_LE(requests, (later.size() + 1) * 3 / 2 + 2) << requests << " requests, " << later.size() << " samples";
  EXPECT_EQ(m_driver.events(kStartedEvent).size(), 2u);
}

TEST_F(WithStandInNvml, CreatesAndDeletesTheFiveParameters) {
  EXPECT_EQ(test::ok(m_driver.call("create_hardware_parameters")), nullptr);
  EXPECT_EQ(test::ok(m_driver.call("create_hardware_parameters")), nullptr);
  EXPECT_EQ(test::ok(m_driver.call("delete_hardware_parameters")), nullptr);
  ASSERT_TRUE(m_driver.wait_log("[Hardware] Controller toggled OFF - 5 parameters deleted"));
  EXPECT_EQ(m_driver.count_log("[Hardware] Creating 5 parameters in VTS"), 2u);
  EXPECT_EQ(m_driver.count_log("[Hardware] Controller toggled ON - 5 parameters created, 0 skipped"), 1u);
  EXPECT_EQ(m_driver.count_log("[Hardware] Controller toggled ON - 0 parameters created, 5 skipped"), 1u);
  const auto requests = m_driver.events(kRequestEvent);
  ASSERT_EQ(requests.size(), 10u);
  EXPECT_EQ(json::dump(requests[2]),
            R"j({"data":{"default_value":1.0,"explanation":"Available memory percentage (0.0-1.0)","max":1.0,)j"
            R"("min":0.0,"parameter_name":"LMSK_Hardware_Memory_Available"},"type":"create_custom_parameter"})");
  std::vector<std::string> names;
  for (const auto& r : requests)
    names.push_back(r["type"].get<std::string>() + " " + r["data"]["parameter_name"].get<std::string>());
  EXPECT_EQ(
      names,
      (std::vector<std::string>{
          "create_custom_parameter LMSK_Hardware_CPU_Usage", "create_custom_parameter LMSK_Hardware_Memory_Usage",
          "create_custom_parameter LMSK_Hardware_Memory_Available", "create_custom_parameter LMSK_Hardware_GPU_Usage",
          "create_custom_parameter LMSK_Hardware_GPU_Temperature", "delete_custom_parameter LMSK_Hardware_CPU_Usage",
          "delete_custom_parameter LMSK_Hardware_Memory_Usage",
          "delete_custom_parameter LMSK_Hardware_Memory_Available", "delete_custom_parameter LMSK_Hardware_GPU_Usage",
          "delete_custom_parameter LMSK_Hardware_GPU_Temperature"}));
}

}  // namespace
}  // namespace lumisk
