// The hardware load source's pieces on their own: the records and their
// strict configuration reader, the parameter set and its mapping, the /proc
// reader over prepared files, and the GPU reading through the stand-in NVML.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "support/build_paths.h"
#include "support/row_name.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "vts_parameters/controllers/hardware/hardware_parameters.h"
#include "vts_parameters/controllers/hardware/hardware_state.h"
#include "vts_parameters/controllers/hardware/nvml.h"
#include "vts_parameters/controllers/hardware/system_info.h"

namespace lumisk {
namespace {

using namespace std::chrono_literals;

const std::string kStandIn = (lumisk::test::binary_dir() / "stand_in_nvml" / "libnvidia-ml.so.1").string();

TEST(HardwareRecords, InitialRecordsAsThePageReadsThem) {
  const HardwareState state;
  // The records are compared as dumped text, so the order of the keys and the form of the numbers
  // count as well: 0.0 marks a floating-point field and 0 an integer one. The number of cores
  // starts at 1, not at 0.
  EXPECT_EQ(json::dump(state.current_data.write_json()),
            R"({"cpu_usage":0.0,"cpu_temperature":0.0,"cpu_cores":1,"memory_total":0,"memory_used":0,)"
            R"("memory_available":0,"memory_usage_percent":0.0,"gpu_usage":0.0,"gpu_memory_total":0,)"
            R"("gpu_memory_used":0,"gpu_memory_usage":0.0,"gpu_temperature":0.0,"gpu_available":false,)"
            R"("system_load":0.0,"uptime":0,"timestamp":0})");
  EXPECT_EQ(json::dump(state.config.write_json()),
            R"({"enabled_parameters":{"cpu_usage":true,"memory_usage":true,"memory_available":false,)"
            R"("gpu_usage":true,"gpu_temperature":true},"update_interval_ms":100,"temperature_unit":"Celsius",)"
            R"("enable_gpu_monitoring":true})");
  EXPECT_FALSE(state.monitor.is_running());
  EXPECT_FALSE(state.gpu_available);
}

// One text for the configuration reader. Rows that read carry no expected record of their own: the
// test holds one fixed configuration, so a new row of that kind must spell out the same values.
struct ConfigRow {
  std::string name;
  std::string text;
  std::optional<std::string> error;  // a part of the failure text; none: it reads
};

class HardwareConfigReading : public testing::TestWithParam<ConfigRow> {};

TEST_P(HardwareConfigReading, ConfigurationReading) {
  const ConfigRow& row = GetParam();
  const auto read = HardwareConfig::read_json_text(row.text);
  // The rows that read all describe one configuration in different spellings. Except for
  // memory_usage, its values differ from those of the initial record, so a field left at its
  // default would show.
  if (!row.error) {
    ASSERT_TRUE(read.has_value()) << row.name << ": " << read.error();
    EXPECT_EQ(read->enabled_parameters, (HardwareEnabledParameters{false, true, true, false, false})) << row.name;
    EXPECT_EQ(read->update_interval_ms, 250u) << row.name;
    EXPECT_EQ(read->temperature_unit, TemperatureUnit::Fahrenheit) << row.name;
    EXPECT_FALSE(read->enable_gpu_monitoring) << row.name;
  } else {
    // The assertion ends the test here, because a result that did read has no error to look into
    // on the next line.
    ASSERT_FALSE(read.has_value()) << row.name;
    // A search for a part, not a comparison, so the wording around the expected text may change
    // without touching the rows.
    EXPECT_NE(read.error().find(*row.error), std::string::npos) << row.name << ": " << read.error();
  }
}

std::vector<ConfigRow> config_rows() {
  // Shared by the rows that are about something other than the flags. The values match the order
  // false, true, true, false, false that the array form and the expected record use.
  const std::string flags =
      R"("enabled_parameters":{"cpu_usage":false,"memory_usage":true,"memory_available":true,"gpu_usage":false,"gpu_temperature":false})";
  // The array form leaves out the keys and relies on position alone. In AMissingFlag four flags
  // are absent and the error names memory_usage, the first of them in field order. An unknown key
  // is passed over together with its nested value, while a known key given twice is refused.
  return {
      {"AnObject",
       "{" + flags + R"(,"update_interval_ms":250,"temperature_unit":"Fahrenheit","enable_gpu_monitoring":false})",
       std::nullopt},
      {"TheUnitAsAnObject",
       "{" + flags +
           R"(,"update_interval_ms":250,"temperature_unit":{"Fahrenheit":null},"enable_gpu_monitoring":false})",
       std::nullopt},
      {"TheArrayForm", R"([[false,true,true,false,false],250,"Fahrenheit",false])", std::nullopt},
      {"AnUnknownKey",
       "{" + flags +
           R"(,"update_interval_ms":250,"temperature_unit":"Fahrenheit","enable_gpu_monitoring":false,"theme":{"x":[1]}})",
       std::nullopt},
      {"AnotherUnit",
       "{" + flags + R"(,"update_interval_ms":250,"temperature_unit":"Kelvin","enable_gpu_monitoring":false})",
       "unknown variant `Kelvin`, expected one of `Celsius`, `Fahrenheit`"},
      {"AMissingKey", "{" + flags + R"(,"update_interval_ms":250,"temperature_unit":"Celsius"})",
       "missing field `enable_gpu_monitoring`"},
      {"AMissingFlag",
       R"({"enabled_parameters":{"cpu_usage":true},"update_interval_ms":1,"temperature_unit":"Celsius","enable_gpu_monitoring":true})",
       "missing field `memory_usage`"},
      {"AKeyTwice",
       "{" + flags +
           R"(,"update_interval_ms":250,"update_interval_ms":5,"temperature_unit":"Celsius","enable_gpu_monitoring":true})",
       "duplicate field `update_interval_ms`"},
      {"ANegativeInterval",
       "{" + flags + R"(,"update_interval_ms":-1,"temperature_unit":"Celsius","enable_gpu_monitoring":true})",
       "expected u64"},
      {"AFractionalInterval",
       "{" + flags + R"(,"update_interval_ms":2.5,"temperature_unit":"Celsius","enable_gpu_monitoring":true})",
       "expected u64"},
      {"AFlagAsText",
       R"({"enabled_parameters":{"cpu_usage":"yes","memory_usage":true,"memory_available":true,"gpu_usage":false,"gpu_temperature":false},"update_interval_ms":1,"temperature_unit":"Celsius","enable_gpu_monitoring":true})",
       "expected a boolean"},
  };
}

INSTANTIATE_TEST_SUITE_P(Rows, HardwareConfigReading, testing::ValuesIn(config_rows()), test::RowName{});

TEST(HardwareParameters, Definitions) {
  const auto parameters = HardwareParameterDefinitions::get_all_parameters();
  // The order of the definitions is part of the comparison. Memory_Available is the one whose
  // default is 1.0. The degree sign's literal ends before the C because C is a hexadecimal digit:
  // written together, the escape \xB0 would take it in as a further digit.
  EXPECT_EQ(parameters, (std::vector<CustomParameter>{
                            {"LMSK_Hardware_CPU_Usage", "CPU usage percentage (0.0-1.0)", 0.0, 1.0, 0.0},
                            {"LMSK_Hardware_Memory_Usage", "Memory usage percentage (0.0-1.0)", 0.0, 1.0, 0.0},
                            {"LMSK_Hardware_Memory_Available", "Available memory percentage (0.0-1.0)", 0.0, 1.0, 1.0},
                            {"LMSK_Hardware_GPU_Usage", "GPU usage percentage (0.0-1.0)", 0.0, 1.0, 0.0},
                            {"LMSK_Hardware_GPU_Temperature",
                             "GPU temperature normalized (0.0-1.0, based on 0-100\xC2\xB0"
                             "C)",
                             0.0, 1.0, 0.0}}));
  // The names must come in the same order as the full definitions above.
  EXPECT_EQ(HardwareParameterDefinitions::parameter_names(),
            (std::vector<std::string>{"LMSK_Hardware_CPU_Usage", "LMSK_Hardware_Memory_Usage",
                                      "LMSK_Hardware_Memory_Available", "LMSK_Hardware_GPU_Usage",
                                      "LMSK_Hardware_GPU_Temperature"}));
}

// The expected pairs hold just the enabled parameters, in the order of the definitions; a disabled
// one is left out altogether, not sent as zero.
struct MappingRow {
  std::string name;
  HardwareData data;
  HardwareEnabledParameters enabled;
  std::vector<std::pair<std::string, double>> expected;
};

class HardwareMapping : public testing::TestWithParam<MappingRow> {};

TEST_P(HardwareMapping, Mapping) {
  const MappingRow& row = GetParam();
  HardwareConfig config;
  config.enabled_parameters = row.enabled;
  std::vector<ParameterValue> expected;
  // The two empty optionals stand for weight and face_found, which the mapping is expected to
  // leave unset.
  for (const auto& [id, value] : row.expected) expected.push_back({id, value, std::nullopt, std::nullopt});
  const auto values = HardwareParameterDefinitions::hardware_data_to_parameter_values(row.data, config);
  // The sizes must agree before the loop, which uses one index for both lists.
  ASSERT_EQ(values.size(), expected.size()) << row.name;
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(values[i].id, expected[i].id) << row.name;
    // The comparison allows a few units in the last place, since a value such as 1 - 0.4 need not
    // equal the literal 0.6 bit for bit.
    EXPECT_DOUBLE_EQ(values[i].value, expected[i].value) << row.name << " " << values[i].id;
    EXPECT_FALSE(values[i].weight.has_value()) << row.name;
    EXPECT_FALSE(values[i].face_found.has_value()) << row.name;
  }
}

std::vector<MappingRow> mapping_rows() {
  // Takes percentages and degrees as the hardware record holds them, before they are scaled to
  // 0.0-1.0.
  const auto sample = [](double cpu, double memory_percent, double gpu, double temperature) {
    HardwareData data;
    data.cpu_usage = cpu;
    data.memory_usage_percent = memory_percent;
    data.gpu_usage = gpu;
    data.gpu_temperature = temperature;
    // The byte count says otherwise: the available value follows the percentage.
    data.memory_available = 1;
    return data;
  };
  const auto all = HardwareEnabledParameters{true, true, true, true, true};
  // The flags are given by position: CPU usage, memory usage, available memory, GPU usage, GPU
  // temperature.
  const auto only_available = HardwareEnabledParameters{false, false, true, false, false};
  const auto none = HardwareEnabledParameters{false, false, false, false, false};
  // Percentages and degrees are divided by 100 and held within 0 to 1: 25 % gives 0.25, 105
  // degrees gives 1.0 and -10 gives 0.0. Available memory is what usage leaves over, so 40 % used
  // gives 0.6, and an impossible 130 % gives usage 1.0 and available 0.0.
  return {
      {"Typical",
       sample(25, 40, 37, 72),
       all,
       {{"LMSK_Hardware_CPU_Usage", 0.25},
        {"LMSK_Hardware_Memory_Usage", 0.4},
        {"LMSK_Hardware_Memory_Available", 0.6},
        {"LMSK_Hardware_GPU_Usage", 0.37},
        {"LMSK_Hardware_GPU_Temperature", 0.72}}},
      {"Limits",
       sample(0, 100, 100, 105),
       all,
       {{"LMSK_Hardware_CPU_Usage", 0.0},
        {"LMSK_Hardware_Memory_Usage", 1.0},
        {"LMSK_Hardware_Memory_Available", 0.0},
        {"LMSK_Hardware_GPU_Usage", 1.0},
        {"LMSK_Hardware_GPU_Temperature", 1.0}}},
      {"BelowTheRange",
       sample(-5, 130, -1, -10),
       all,
       {{"LMSK_Hardware_CPU_Usage", 0.0},
        {"LMSK_Hardware_Memory_Usage", 1.0},
        {"LMSK_Hardware_Memory_Available", 0.0},
        {"LMSK_Hardware_GPU_Usage", 0.0},
        {"LMSK_Hardware_GPU_Temperature", 0.0}}},
      {"OnlyTheAvailableMemory", sample(25, 30, 37, 72), only_available, {{"LMSK_Hardware_Memory_Available", 0.7}}},
      {"NothingEnabled", sample(25, 30, 37, 72), none, {}},
  };
}

INSTANTIATE_TEST_SUITE_P(Rows, HardwareMapping, testing::ValuesIn(mapping_rows()), test::RowName{});

// ---- the /proc reader ----------------------------------------------------------------

void write_file(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

// Builds a /proc/stat with the given total line and one line for each CPU. The per-CPU figures
// stay the same in every text, so a usage worked out from them instead of the total line would not
// follow the expected steps.
std::string stat_text(const std::string& aggregate, int cpus) {
  std::string text = "cpu  " + aggregate + "\n";
  for (int i = 0; i < cpus; ++i) text += "cpu" + std::to_string(i) + " 1 0 1 10 0 0 0 0 0 0\n";
  // The kernel puts further lines after the CPU ones; they must not be counted as CPUs.
  return text + "intr 12345 0 0\nctxt 999\nbtime 1700000000\nprocs_running 2\n";
}

TEST(SystemInfoReader, CpuUsageIsTheBusyShareBetweenTwoRefreshes) {
  test::TempDir proc;
  // user nice system idle iowait irq softirq steal guest guest_nice
  write_file(proc.path() / "stat", stat_text("100 0 50 800 50 0 0 0 0 0", 12));
  // The reader works on this folder instead of /proc, so the results do not depend on the machine
  // that runs the test.
  SystemInfo reader(proc.path());
  reader.refresh_all();
  EXPECT_EQ(reader.cpu_count(), 12u);
  EXPECT_EQ(reader.cpu_usage(), 0.0f);  // nothing to compare yet

  // Each step is measured against the one before it, so the steps cannot be reordered or removed
  // singly without working out new figures.
  struct Step {
    std::string name;
    std::string aggregate;
    float expected;
  };
  // For "busy" the first eight columns grow from 1000 to 1200 and idle plus iowait from 850 to
  // 900, so 150 of 200 is 75 %. The guest column is not added, as Linux already counts it within
  // user. At "counters reset" the total falls from 1400 to 12, which gives 0 and a new base:
  // "half" then adds 100, of which 50 are idle.
  const std::vector<Step> steps = {
      // 150 busy of 200 (iowait counts as idle; irq, softirq and steal as busy).
      {"busy", "200 10 70 840 60 10 5 5 7 0", 75.0f},
      {"idle", "200 10 70 1040 60 10 5 5 7 0", 0.0f},
      {"no time passed", "200 10 70 1040 60 10 5 5 7 0", 0.0f},
      {"counters reset", "1 0 1 10 0 0 0 0 0 0", 0.0f},
      {"half", "51 0 1 60 0 0 0 0 0 0", 50.0f},
  };
  for (const auto& step : steps) {
    write_file(proc.path() / "stat", stat_text(step.aggregate, 12));
    reader.refresh_cpu();
    EXPECT_FLOAT_EQ(reader.cpu_usage(), step.expected) << step.name;
  }
}

TEST(SystemInfoReader, MemoryLoadAndUptime) {
  struct Row {
    std::string name;
    std::string meminfo;
    std::uint64_t total;
    std::uint64_t available;
  };
  // The figures are in units of 1024 bytes. MemAvailable is taken where it is present; without it,
  // free, buffers and cached are added up: 1000000 + 200000 + 3000000 = 4200000. The first row has
  // the same three figures, so falling back wrongly would show there.
  const std::vector<Row> rows = {
      {"the kernel's estimate",
       "MemTotal:       16000000 kB\nMemFree:         1000000 kB\nMemAvailable:    6000000 kB\n"
       "Buffers:          200000 kB\nCached:          3000000 kB\n",
       16000000ull * 1024, 6000000ull * 1024},
      {"an old kernel without it",
       "MemTotal:       16000000 kB\nMemFree:         1000000 kB\n"
       "Buffers:          200000 kB\nCached:          3000000 kB\n",
       16000000ull * 1024, 4200000ull * 1024},
      {"no file", "", 0, 0},
  };
  for (const auto& row : rows) {
    // A new folder for each row, so that the row without a file does not find the one written
    // before it.
    test::TempDir proc;
    if (!row.meminfo.empty()) write_file(proc.path() / "meminfo", row.meminfo);
    SystemInfo reader(proc.path());
    reader.refresh_all();
    EXPECT_EQ(reader.memory_total(), row.total) << row.name;
    EXPECT_EQ(reader.memory_available(), row.available) << row.name;
    // Without /proc/stat there is still one CPU.
    EXPECT_EQ(reader.cpu_count(), 1u) << row.name;
  }

  test::TempDir proc;
  // Load and uptime are asked of a reader that was never refreshed; with their files missing both
  // are zero.
  EXPECT_EQ(SystemInfo(proc.path()).load_average_one(), 0.0);
  EXPECT_EQ(SystemInfo(proc.path()).uptime(), 0u);
  // The one-minute load is the first figure on its line. The uptime loses its fraction instead of
  // being rounded: 86461.93 gives 86461.
  write_file(proc.path() / "loadavg", "1.52 0.98 0.40 3/812 44211\n");
  write_file(proc.path() / "uptime", "86461.93 650000.10\n");
  EXPECT_DOUBLE_EQ(SystemInfo(proc.path()).load_average_one(), 1.52);
  EXPECT_EQ(SystemInfo(proc.path()).uptime(), 86461u);
}

// Files past one read's worth, and figures that are no uptime or load.
TEST(SystemInfoReader, LongFilesAndOddFigures) {
  test::TempDir proc;
  // 300 CPU lines come to about 8 KB, and the interrupt line alone adds 20000 digits. A reader
  // that stopped after one small block would count too few CPUs.
  write_file(proc.path() / "stat",
             stat_text("100 0 50 800 50 0 0 0 0 0", 300) + "intr " + std::string(20000, '1') + "\n");
  SystemInfo reader(proc.path());
  reader.refresh_cpu();
  EXPECT_EQ(reader.cpu_count(), 300u);
  // This file is much shorter than the one before. User time alone has grown, by 100, so the usage
  // is 100 %; leftovers of the longer text must not disturb it.
  write_file(proc.path() / "stat", stat_text("200 0 50 800 50 0 0 0 0 0", 300));
  reader.refresh_cpu();
  EXPECT_FLOAT_EQ(reader.cpu_usage(), 100.0f);

  struct Row {
    std::string text;
    double load;
    std::uint64_t uptime;
  };
  // One text serves as both files. A load may be negative or huge, but an uptime must fit an
  // unsigned 64-bit number: -5 and 1e30 are kept as loads and give uptime 0. Not-a-number and
  // infinity give zero for both.
  const std::vector<Row> rows = {
      {"  0.5 7\n", 0.5, 0}, {"12.9", 12.9, 12},    {"-5 1\n", -5.0, 0}, {"nan 1\n", 0.0, 0},
      {"inf 1\n", 0.0, 0},   {"1e30 1\n", 1e30, 0}, {"x 1\n", 0.0, 0},   {"", 0.0, 0},
  };
  for (const auto& row : rows) {
    write_file(proc.path() / "loadavg", row.text);
    write_file(proc.path() / "uptime", row.text);
    // No refresh stands between writing and asking, so both calls must read their files anew.
    EXPECT_DOUBLE_EQ(reader.load_average_one(), row.load) << row.text;
    EXPECT_EQ(reader.uptime(), row.uptime) << row.text;
  }
}

// ---- the GPU through the stand-in library ------------------------------------------------

// Keeps the stand-in loaded for the whole test, so that its call counts
// survive the reader's own loading and unloading.
class StandInNvml {
 public:
  // The loader counts references to a library, so the reader's own opening of this path reaches
  // the same static counters. Without this extra reference its closing would unload the library
  // and the counts would start from zero again.
  StandInNvml() : m_handle(dlopen(kStandIn.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    // A null handle must not reach dlsym, where it can stand for the default search scope.
    if (m_handle != nullptr) m_calls = reinterpret_cast<Calls>(dlsym(m_handle, "stand_in_nvml_calls"));
  }
  ~StandInNvml() {
    if (m_handle != nullptr) dlclose(m_handle);
  }
  // A copy would close the same handle a second time and take away a reference it never took.
  StandInNvml(const StandInNvml&) = delete;
  StandInNvml& operator=(const StandInNvml&) = delete;

  // Goes by the function pointer, not the handle: a library that opens but lacks the counter
  // function does not count as loaded.
  bool loaded() const { return m_calls != nullptr; }
  std::pair<int, int> inits_and_shutdowns() const {
    int inits = 0;
    int shutdowns = 0;
    // Calls through the pointer unchecked, so a test must assert loaded() first.
    m_calls(&inits, &shutdowns);
    return {inits, shutdowns};
  }

 private:
  using Calls = void (*)(int*, int*);
  void* m_handle;
  Calls m_calls = nullptr;
};

GpuReading reading(bool available, double usage, std::uint64_t total, std::uint64_t used, double memory_usage,
                   double temperature) {
  return GpuReading{available, usage, total, used, memory_usage, temperature};
}

TEST(GpuReading, EachFailureZeroesOnlyItsOwnValues) {
  StandInNvml nvml;
  ASSERT_TRUE(nvml.loaded()) << kStandIn << ": " << dlerror();
  struct Row {
    std::string name;
    std::optional<std::string> failing;
    GpuReading expected;
    bool probe;
    bool initialised;  // so it must also have been shut down
  };
  const std::vector<Row> rows = {
      {"everything answers", std::nullopt, reading(true, 37.0, 8192, 2048, 25.0, 72.0), true, true},
      {"no start", "init", GpuReading{}, false, false},
      {"no count", "count", GpuReading{}, false, true},
      {"no device", "no_devices", GpuReading{}, false, true},
      // The probe only counts devices: it still answers true.
      {"device 0 does not open", "handle", GpuReading{}, true, true},
      {"no utilisation", "utilization", reading(true, 0.0, 8192, 2048, 25.0, 72.0), true, true},
      {"no memory figures", "memory", reading(true, 37.0, 0, 0, 0.0, 72.0), true, true},
      {"no temperature", "temperature", reading(true, 37.0, 8192, 2048, 25.0, 0.0), true, true},
      {"two at once", "utilization,temperature", reading(true, 0.0, 8192, 2048, 25.0, 0.0), true, true},
  };
  for (const auto& row : rows) {
    test::ScopedEnv failing("STAND_IN_NVML_FAIL", row.failing);
    // The counters run on from row to row while the library stays loaded, so the test compares
    // differences.
    const auto [inits_before, shutdowns_before] = nvml.inits_and_shutdowns();
    EXPECT_EQ(read_gpu(kStandIn), row.expected) << row.name;
    EXPECT_EQ(probe_gpu(kStandIn), row.probe) << row.name;
    const auto [inits, shutdowns] = nvml.inits_and_shutdowns();
    // Every reading starts the library afresh and shuts it down again.
    const int started = row.initialised ? 2 : 0;
    // Starts and shutdowns must match on the early exits too, such as a failed count. A failed
    // start is not counted, and neither is a shutdown without a start.
    EXPECT_EQ(inits - inits_before, started) << row.name;
    EXPECT_EQ(shutdowns - shutdowns_before, started) << row.name;
  }
}

TEST(GpuReading, WithoutTheLibraryEveryValueIsZero) {
  test::TempDir empty;
  // A full path inside an empty folder keeps dlopen from finding a real library installed on the
  // machine.
  const auto missing = (empty.path() / "libnvidia-ml.so.1").string();
  EXPECT_EQ(read_gpu(missing), GpuReading{});
  EXPECT_FALSE(probe_gpu(missing));
  // A file that is no library is no library either.
  write_file(empty.path() / "libnvidia-ml.so.1", "not an ELF file\n");
  EXPECT_EQ(read_gpu(missing), GpuReading{});
  EXPECT_FALSE(probe_gpu(missing));
}

// Without the library, a load is tried again only after the retry interval:
// a library put in place meanwhile is not loaded before it and is at it.
// With the library, every reading is a full cycle.
TEST(GpuReading, AFailedLoadIsRetriedOnlyAfterTheInterval) {
  test::TempDir folder;
  const auto path = folder.path() / "libnvidia-ml.so.1";
  GpuMonitor monitor(path.string());
  // The clock is read just once; later instants are worked out from this one, so the test passes
  // through the retry interval without sleeping.
  const auto t0 = GpuMonitor::Clock::now();
  // This failed load starts the wait from t0.
  EXPECT_EQ(monitor.read(t0), GpuReading{});
  EXPECT_TRUE(monitor.backing_off(t0));
  std::filesystem::copy_file(kStandIn, path);
  const auto installed = reading(true, 37.0, 8192, 2048, 25.0, 72.0);
  // The readings made during the wait must not push the retry back: the last one falls 1 ms before
  // the end, and the load is still due at t0 + kLoadRetry.
  for (const auto after : std::initializer_list<std::chrono::milliseconds>{100ms, 1s, GpuMonitor::kLoadRetry - 1ms}) {
    EXPECT_TRUE(monitor.backing_off(t0 + after)) << after.count();
    EXPECT_EQ(monitor.read(t0 + after), GpuReading{}) << after.count() << " ms: loaded before its time";
  }
  // The end of the interval belongs to the retry: at exactly kLoadRetry the load is tried.
  EXPECT_EQ(monitor.read(t0 + GpuMonitor::kLoadRetry), installed);
  EXPECT_FALSE(monitor.backing_off(t0 + GpuMonitor::kLoadRetry));

  // Loaded, the library is read at every call; gone, it is missed at once
  // and the wait starts again from that call.
  const auto t1 = t0 + GpuMonitor::kLoadRetry + 100ms;
  EXPECT_EQ(monitor.read(t1), installed);
  std::filesystem::remove(path);
  // The same instant gave a full reading a moment ago. That it now gives zeros shows that nothing
  // of the library or its last values is kept between readings.
  EXPECT_EQ(monitor.read(t1), GpuReading{});
  std::filesystem::copy_file(kStandIn, path);
  // The wait is counted from the failure at t1, not from the first one at t0.
  EXPECT_EQ(monitor.read(t1 + GpuMonitor::kLoadRetry - 1ms), GpuReading{});
  EXPECT_EQ(monitor.read(t1 + GpuMonitor::kLoadRetry), installed);

  // A library that loads but does not start is no failed load: it is
  // started again at every reading, the same instant or not.
  StandInNvml nvml;
  ASSERT_TRUE(nvml.loaded()) << kStandIn << ": " << dlerror();
  // This monitor uses the very path that nvml holds open, so its readings move the counters read
  // below.
  GpuMonitor present(kStandIn);
  const auto [inits_before, shutdowns_before] = nvml.inits_and_shutdowns();
  // Three readings at one instant: no waiting time applies once the library loads.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(present.read(t0), installed);
  {
    test::ScopedEnv failing("STAND_IN_NVML_FAIL", std::string("init"));
    EXPECT_EQ(present.read(t0), GpuReading{});
    EXPECT_FALSE(present.backing_off(t0));
  }
  EXPECT_EQ(present.read(t0), installed);
  const auto [inits, shutdowns] = nvml.inits_and_shutdowns();
  // Three readings in the loop and one after the block make four cycles. The reading whose start
  // failed adds to neither count.
  EXPECT_EQ(inits - inits_before, 4);
  EXPECT_EQ(shutdowns - shutdowns_before, 4);
}

}  // namespace
}  // namespace lumisk
