// Every source's start and stop, through the headless driver, seen from the
// outside: a stop then a start in one pass, a double start, a stop seen
// within one tick, and a stop during a long wait. Each row says how its live
// bodies show (the threads named after it, its log lines, its connections
// to a peer); a source whose bodies do not show is judged by its ticks.
// The facility's own rules are tested in tests/runtime/background_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "lol/lol_samples.h"
#include "support/driver.h"
#include "support/eventually.h"
#include "support/fake_lol_game.h"
#include "support/net_namespace.h"
#include "support/pulse_server.h"
#include "support/row_name.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace lumisk {
namespace {

using namespace std::chrono_literals;
using test::Driver;
using test::DriverOptions;
using test::NetNamespace;

// The driver's threads named `name`.
std::size_t threads_named(const Driver& driver, const std::string& name) {
  std::size_t count = 0;
  std::error_code ignored;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(driver.pid()) + "/task", ignored)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++count;
  }
  return count;
}

// One source as the table drives it.
class Source {
 public:
  virtual ~Source() = default;
  virtual DriverOptions options() { return {}; }
  // Called once the driver runs, before the first start.
  virtual void prepare(Driver& /*driver*/) {}
  virtual void start(Driver& driver) = 0;
  virtual void stop(Driver& driver) = 0;
  // The event every pass sends; empty for a source whose passes send
  // nothing without a device.
  virtual std::string tick_event() const = 0;
  // Whether an event of tick_event() is one of the passes.
  virtual bool is_tick(const Json& /*event*/) const { return true; }
  // How long one pass waits for the next.
  virtual std::chrono::milliseconds period() const = 0;
  // The bodies live now, when they show from the outside.
  virtual std::optional<std::size_t> live(const Driver& driver) = 0;
  // When a pass began, in ms since the epoch, from its event, for sources
  // whose bodies do not show otherwise; none when its events carry no time.
  virtual std::optional<std::uint64_t> tick_ms(const Json& /*event*/) const { return std::nullopt; }
  // Makes the next start wait far longer than any test runs; false when the
  // source's waits are fixed.
  virtual bool make_waits_long(Driver& /*driver*/) { return false; }
};

Json ok(Driver& driver, std::string_view command, Json args = Json::object()) {
  return test::ok(driver.call(command, std::move(args)));
}

class AudioSource final : public Source {
 public:
  DriverOptions options() override {
    DriverOptions o;
    o.env = m_server.client_env();
    return o;
  }
  void start(Driver& driver) override { ok(driver, "start_audio_monitoring"); }
  void stop(Driver& driver) override { ok(driver, "stop_audio_monitoring"); }
  std::string tick_event() const override { return "audio-data-update"; }
  std::chrono::milliseconds period() const override { return 33ms; }
  std::optional<std::size_t> live(const Driver& driver) override { return threads_named(driver, "lumisk-audio"); }
  bool make_waits_long(Driver& driver) override {
    ok(driver, "update_audio_config", Json::parse(R"({"config":[[true,true],null,null,3600000]})"));
    return true;
  }

 private:
  // A microphone remapped from one null sink, and a default null sink.
  test::PulseServer m_server{{"load-module module-null-sink sink_name=speakers rate=48000 channels=2 format=s16le",
                              "load-module module-null-sink sink_name=micfeed rate=48000 channels=2 format=s16le",
                              "load-module module-remap-source source_name=mic master=micfeed.monitor",
                              "set-default-sink speakers", "set-default-source mic"}};
};

class GamepadSource final : public Source {
 public:
  void start(Driver& driver) override { ok(driver, "start_gamepad_monitoring"); }
  void stop(Driver& driver) override { ok(driver, "stop_gamepad_monitoring"); }
  std::string tick_event() const override { return ""; }
  std::chrono::milliseconds period() const override { return 16ms; }
  std::optional<std::size_t> live(const Driver& driver) override { return threads_named(driver, "lumisk-gamepad"); }
};

class ClockSource final : public Source {
 public:
  void start(Driver& driver) override { ok(driver, "start_time_monitoring"); }
  void stop(Driver& driver) override { ok(driver, "stop_time_monitoring"); }
  std::string tick_event() const override { return "time-data-update"; }
  std::chrono::milliseconds period() const override { return 500ms; }
  std::optional<std::size_t> live(const Driver& driver) override {
    return driver.count_log("[Time] Starting time monitoring thread") -
           driver.count_log("[Time] Time monitoring thread stopped");
  }
};

class HardwareSource final : public Source {
 public:
  void start(Driver& driver) override {
    // A second start while one runs is refused: the table wants the answer only.
    (void)driver.call("start_hardware_monitoring");
  }
  void stop(Driver& driver) override { ok(driver, "stop_hardware_monitoring"); }
  std::string tick_event() const override { return "hardware_data_update"; }
  std::chrono::milliseconds period() const override { return 100ms; }
  std::optional<std::size_t> live(const Driver& /*driver*/) override { return std::nullopt; }
  std::optional<std::uint64_t> tick_ms(const Json& event) const override {
    return event["timestamp"].get<std::uint64_t>();
  }
};

class ParameterMonitorSource final : public Source {
 public:
  void prepare(Driver& driver) override {
    // The monitor exists once started; with a name, every pass asks.
    ok(driver, "start_parameter_monitoring");
    ok(driver, "add_parameter_to_monitor", Json{{"parameterName", "MouthOpen"}});
    stop(driver);
    test::quiet_period(300ms);
  }
  void start(Driver& driver) override { ok(driver, "start_parameter_monitoring"); }
  void stop(Driver& driver) override { ok(driver, "stop_parameter_monitoring"); }
  std::string tick_event() const override { return "vts_parameter_monitor_batch_request"; }
  std::chrono::milliseconds period() const override { return 250ms; }
  // Whether a task replaced by a start says it stopped depends on which
  // came first: its bodies are judged by their passes.
  std::optional<std::size_t> live(const Driver& /*driver*/) override { return std::nullopt; }
  std::optional<std::uint64_t> tick_ms(const Json& event) const override {
    const auto id = event["request_id"].get<std::string>();
    return std::stoull(id.substr(id.rfind('_') + 1));
  }
};

// One controller, switched on with polling, whose value was changed once:
// its task repeats the value every pass once it is older than 750 ms. A
// switch off ends the task at its next pass; a switch on starts one unless
// the old one still runs.
class ManualControllerSource final : public Source {
 public:
  void prepare(Driver& driver) override {
    Json controller{{"id", "c1"},
                    {"name", "c1"},
                    {"parameter_name", "TableKnob"},
                    {"explanation", ""},
                    {"min_value", 0},
                    {"max_value", 10},
                    {"default_value", 0},
                    {"current_value", 0},
                    {"step_size", 1},
                    {"control_mode", "Default"},
                    {"keyboard_bindings", Json::object()},
                    {"is_active", false},
                    {"polling_enabled", false}};
    ok(driver, "restore_controllers_from_frontend", Json{{"controllers", Json::array({controller})}});
    ok(driver, "update_parameter_controller_value", Json{{"controllerId", "c1"}, {"newValue", 3}});
  }
  void start(Driver& driver) override { toggle(driver, true); }
  void stop(Driver& driver) override { toggle(driver, false); }
  std::string tick_event() const override { return "vts_parameter_request"; }
  bool is_tick(const Json& event) const override {
    return event["type"] == "inject_parameter_values" && event["data"]["parameter_values"][0]["id"] == "TableKnob";
  }
  std::chrono::milliseconds period() const override { return 250ms; }
  std::optional<std::size_t> live(const Driver& /*driver*/) override { return std::nullopt; }

 private:
  static void toggle(Driver& driver, bool enabled) {
    ok(driver, "toggle_parameter_controller", Json{{"controllerId", "c1"}, {"enabled", enabled}});
  }
};

class LoLSource final : public Source {
 public:
  LoLSource() {
    if (NetNamespace::unavailable()) return;
    m_ns.emplace("127.0.0.1 localhost\n");
    m_ns->run_inside(
        [&] { m_game = std::make_unique<test::FakeLoLGame>(m_ca, *test::lol_sample("allgamedata.json")); });
  }
  ~LoLSource() override {
    if (m_ns) m_ns->run_inside([&] { m_game.reset(); });
  }
  bool available() const { return m_game != nullptr; }
  DriverOptions options() override {
    DriverOptions o;
    o.launcher = m_ns->launcher();
    const auto file = m_folder.path() / "game-ca.pem";
    std::ofstream(file) << m_ca.certificate_pem();
    o.env["LUMISK_LOL_CA_FILE"] = file.string();
    return o;
  }
  void start(Driver& driver) override { ok(driver, "start_lol_monitoring"); }
  void stop(Driver& driver) override { ok(driver, "stop_lol_monitoring"); }
  std::string tick_event() const override { return "lol-status"; }
  std::chrono::milliseconds period() const override { return 100ms; }
  // Each task polls on one kept-alive connection of its own.
  std::optional<std::size_t> live(const Driver& /*driver*/) override { return m_game->open_connections(); }

 private:
  test::TempDir m_folder;
  test::TestCa m_ca;
  std::optional<NetNamespace> m_ns;
  std::unique_ptr<test::FakeLoLGame> m_game;
};

struct Row {
  std::string name;
  std::function<std::unique_ptr<Source>()> make;
};

class Sources : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    if (GetParam().name == "Audio" && !test::PulseServer::installed()) GTEST_SKIP() << "pulseaudio is not installed";
    if (GetParam().name == "LeagueOfLegends" && NetNamespace::unavailable())
      GTEST_SKIP() << *NetNamespace::unavailable();
    source = GetParam().make();
    driver.emplace(source->options());
    source->prepare(*driver);
  }

  std::vector<Json> tick_events(const test::DriverOutput& out) const {
    std::vector<Json> ticks;
    if (source->tick_event().empty()) return ticks;
    for (auto& event : out.events(source->tick_event())) {
      if (source->is_tick(event)) ticks.push_back(std::move(event));
    }
    return ticks;
  }
  std::size_t ticks() const { return tick_events(driver->output()).size(); }
  // Waits for `more` passes after the ones seen so far, or for a live body
  // where the passes send nothing.
  bool passes(std::size_t more) {
    if (source->tick_event().empty()) return test::eventually([&] { return source->live(*driver) == 1u; });
    const auto want = ticks() + more;
    return driver->wait_for([&](const test::DriverOutput& out) { return tick_events(out).size() >= want; });
  }
  bool live_becomes(std::size_t count) {
    if (!source->live(*driver)) return true;
    return test::eventually([&] { return source->live(*driver) == count; });
  }
  // One body's passes keep its period apart, where two would come twice as
  // often: checked over the passes after `from`, for the sources whose
  // bodies do not show otherwise.
  void expect_one_body_by_passes(std::size_t from) {
    if (source->live(*driver) || source->tick_event().empty()) return;
    ASSERT_TRUE(passes(from + 6 - std::min(from + 6, ticks())));
    const auto events = tick_events(driver->output());
    // The first pass after `from` may follow the old body's last closely.
    const auto first = source->tick_ms(events[from + 1]);
    const auto last = source->tick_ms(events.back());
    if (!first || !last) return;
    const auto gaps = events.size() - from - 2;
    EXPECT_GE(*last - *first, gaps * static_cast<std::uint64_t>(source->period().count()) * 3 / 4)
        << gaps << " passes in " << (*last - *first) << " ms";
  }
  // Lets a few periods pass, for a check that something did NOT happen.
  void quiet() { test::quiet_period(std::max<std::chrono::milliseconds>(source->period() * 3, 200ms)); }

  std::unique_ptr<Source> source;
  std::optional<Driver> driver;
};

TEST_P(Sources, AStopThenAStartInOnePassLeaveOneBody) {
  source->start(*driver);
  ASSERT_TRUE(passes(1));
  source->stop(*driver);
  source->start(*driver);
  const auto at_restart = ticks();
  EXPECT_TRUE(passes(3)) << "the source does not run after the restart";
  EXPECT_TRUE(live_becomes(1));
  expect_one_body_by_passes(at_restart);
  quiet();
  if (const auto now = source->live(*driver)) {
    EXPECT_EQ(*now, 1u);
  }
  source->stop(*driver);
  EXPECT_TRUE(live_becomes(0));
}

TEST_P(Sources, ADoubleStartGivesOneLiveBody) {
  source->start(*driver);
  source->start(*driver);
  ASSERT_TRUE(passes(2));
  EXPECT_TRUE(live_becomes(1));
  expect_one_body_by_passes(0);
  quiet();
  if (const auto now = source->live(*driver)) {
    EXPECT_EQ(*now, 1u);
  }
  source->stop(*driver);
  EXPECT_TRUE(live_becomes(0));
}

TEST_P(Sources, AStopIsSeenWithinOneTick) {
  source->start(*driver);
  ASSERT_TRUE(passes(2));
  source->stop(*driver);
  const auto at_stop = ticks();
  EXPECT_TRUE(live_becomes(0));
  quiet();
  // The pass under way when the stop came may finish; none begins after it.
  EXPECT_LE(ticks(), at_stop + 1);
}

// Only the sources whose wait a setting can make long: the others' waits
// are fixed and short, and the facility's own test shows the wake.
class SourcesWithLongWaits : public Sources {};

TEST_P(SourcesWithLongWaits, AStopDuringALongWaitEndsTheSourceAtOnce) {
  ASSERT_TRUE(source->make_waits_long(*driver));
  source->start(*driver);
  // The first pass is at once; then the source waits an hour for the next.
  ASSERT_TRUE(passes(1));
  source->stop(*driver);
  EXPECT_TRUE(live_becomes(0)) << "the stop did not end the wait";
  EXPECT_EQ(ticks(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Each, Sources,
    ::testing::Values(Row{"Audio", [] { return std::make_unique<AudioSource>(); }},
                      Row{"Gamepads", [] { return std::make_unique<GamepadSource>(); }},
                      Row{"Clock", [] { return std::make_unique<ClockSource>(); }},
                      Row{"Hardware", [] { return std::make_unique<HardwareSource>(); }},
                      Row{"ParameterMonitor", [] { return std::make_unique<ParameterMonitorSource>(); }},
                      Row{"ManualController", [] { return std::make_unique<ManualControllerSource>(); }},
                      Row{"LeagueOfLegends", [] { return std::make_unique<LoLSource>(); }}),
    test::RowName{});
INSTANTIATE_TEST_SUITE_P(Each, SourcesWithLongWaits,
                         ::testing::Values(Row{"Audio", [] { return std::make_unique<AudioSource>(); }}),
                         test::RowName{});

}  // namespace
}  // namespace lumisk
