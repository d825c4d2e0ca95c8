// The audio level commands through the headless driver, measuring a private
// PulseAudio server into which the tests play known signals: a 100 Hz square
// wave of +-16384 (RMS 0.5, level about 0.856) into null sinks, heard through
// a remapped source (the input side) and a sink's monitor (the output side).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "json/time_stamps.h"
#include "support/driver.h"
#include "support/eventually.h"
#include "support/pulse_server.h"
#include "support/temp_dir.h"

namespace lumisk {
namespace {

using test::Driver;
using test::DriverOptions;
using test::DriverOutput;
using test::PulseServer;

constexpr double kSquareLevel = 0.856;
constexpr double kTolerance = 0.02;
constexpr const char* kDataEvent = "audio-data-update";
constexpr const char* kRequestEvent = "vts_parameter_request";
constexpr const char* kNoInput = "[Audio] Audio monitoring error: No input device available";

#define REQUIRE_PULSEAUDIO() \
  if (!PulseServer::installed()) GTEST_SKIP() << "pulseaudio is not installed"

std::string null_sink(const std::string& name, const std::string& description) {
  return "load-module module-null-sink sink_name=" + name +
         " rate=48000 channels=2 format=s16le sink_properties=device.description=" + description;
}

std::string remap_source(const std::string& name, const std::string& sink, const std::string& description) {
  return "load-module module-remap-source source_name=" + name + " master=" + sink +
         ".monitor source_properties=device.description=" + description;
}

// A microphone (fed through the sink "micfeed") and the default sink "speakers".
std::vector<std::string> both_sides() {
  return {null_sink("speakers", "Speakers"), null_sink("micfeed", "MicFeed"),
          remap_source("mic", "micfeed", "Microphone"), "set-default-sink speakers", "set-default-source mic"};
}

std::vector<std::int16_t> square() { return test::square_wave(16384, 100); }

DriverOptions driver_for(const std::map<std::string, std::optional<std::string>>& env) {
  DriverOptions options;
  options.env = env;
  return options;
}

double level(const Json& data, const char* key) { return data.at(key).get<double>(); }

// Waits until the latest three measurements have `key` near `target`.
bool settles(const Driver& driver, const char* key, double target) {
  return driver.wait_for([&](const DriverOutput& out) {
    const auto data = out.events(kDataEvent);
    if (data.size() < 3) return false;
    for (std::size_t i = data.size() - 3; i < data.size(); ++i) {
      if (std::abs(level(data[i], key) - target) > kTolerance) return false;
    }
    return true;
  });
}

// The index of the answer line of `id` among the driver's lines.
std::size_t answer_index(const DriverOutput& out, const Json& id) {
  for (std::size_t i = 0; i < out.lines.size(); ++i) {
    if (out.lines[i].is_object() && out.lines[i].contains("id") && out.lines[i]["id"] == id) return i;
  }
  ADD_FAILURE() << "no answer for " << json::dump(id);
  return out.lines.size();
}

// The event lines after line `from`, as {name, payload}.
std::vector<std::pair<std::string, Json>> events_after(const DriverOutput& out, std::size_t from) {
  std::vector<std::pair<std::string, Json>> events;
  for (std::size_t i = from + 1; i < out.lines.size(); ++i) {
    const auto& line = out.lines[i];
    if (line.is_object() && line.contains("event"))
      events.emplace_back(line["event"].get<std::string>(), line["payload"]);
  }
  return events;
}

std::string inject_text(const std::vector<std::pair<const char*, double>>& values) {
  std::string list;
  for (const auto& [id, value] : values) {
    if (!list.empty()) list += ",";
    list += R"({"face_found":null,"id":")" + std::string(id) + R"(","value":)" +
            // The 32-bit level widened to 64 bits: 0.8558305 is injected as 0.8558304905891418.
            json::dump(json::write_f64(static_cast<double>(static_cast<float>(value)))) + R"(,"weight":null})";
  }
  return R"({"data":{"face_found":false,"mode":"set","parameter_values":[)" + list +
         R"(]},"type":"inject_parameter_values"})";
}

TEST(AudioCommands, StartUpRecordsConfigurationAndParameterSets) {
  test::TempDir nowhere;
  const auto before = unix_millis_now();
  Driver driver(driver_for(PulseServer::client_env(nowhere.path() / "native", nowhere.path())));

  EXPECT_EQ(json::dump(test::ok(driver.call("get_audio_config"))),
            R"({"enabled_parameters":{"input_level":true,"output_level":true},)"
            R"("input_device":null,"output_device":null,"update_interval_ms":33})");
  const Json data = test::ok(driver.call("get_audio_data"));
  ASSERT_TRUE(data.is_object());
  const auto timestamp = data.at("timestamp").get<std::uint64_t>();
  EXPECT_EQ(json::dump(data),
            R"({"input_level":0.0,"output_level":0.0,"timestamp":)" + std::to_string(timestamp) + "}");
  EXPECT_GE(timestamp, before);
  EXPECT_LE(timestamp, unix_millis_now());
  EXPECT_EQ(test::ok(driver.call("stop_audio_monitoring")), nullptr);

  // A refused configuration changes nothing; an accepted one replaces it all.
  const Json refused = test::err(
      driver.call("update_audio_config",
                  Json::parse(R"({"config":{"enabled_parameters":{"input_level":false,"output_level":true}}})")));
  EXPECT_NE(refused.get<std::string>().find("missing field `update_interval_ms`"), std::string::npos) << refused;
  EXPECT_EQ(test::ok(driver.call("get_audio_config"))["enabled_parameters"]["input_level"], true);
  EXPECT_EQ(test::ok(driver.call("update_audio_config", Json::parse(R"({"config":[[false,true],"Mic",null,0]})"))),
            nullptr);
  EXPECT_EQ(json::dump(test::ok(driver.call("get_audio_config"))),
            R"({"enabled_parameters":{"input_level":false,"output_level":true},)"
            R"("input_device":"Mic","output_device":null,"update_interval_ms":0})");
  // The stored name only takes effect at the next start: nothing runs.
  EXPECT_EQ(test::ok(driver.call("set_audio_input_device", Json::parse(R"({"deviceName":"Headset"})"))), nullptr);
  EXPECT_EQ(test::ok(driver.call("get_audio_config"))["input_device"], "Headset");
  EXPECT_TRUE(driver.events(kDataEvent).empty());

  EXPECT_EQ(test::ok(driver.call("create_audio_parameters")), nullptr);
  EXPECT_EQ(test::ok(driver.call("create_audio_parameters")), nullptr);
  EXPECT_EQ(test::ok(driver.call("delete_audio_parameters")), nullptr);
  // Log lines come on their own pipe, after the answers perhaps.
  ASSERT_TRUE(driver.wait_log("[Audio] Controller toggled OFF - 2 parameters deleted"));
  EXPECT_EQ(driver.count_log("[Audio] Controller toggled ON - 2 parameters created, 0 skipped"), 1u);
  EXPECT_EQ(driver.count_log("[Audio] Controller toggled ON - 0 parameters created, 2 skipped"), 1u);
  EXPECT_EQ(driver.count_log("[Audio] Controller toggled OFF - 2 parameters deleted"), 1u);
  std::vector<std::string> requests;
  for (const auto& r : driver.events(kRequestEvent))
    requests.push_back(r["type"].get<std::string>() + " " + r["data"]["parameter_name"].get<std::string>());
  EXPECT_EQ(requests,
            (std::vector<std::string>{
                "create_custom_parameter LMSK_Audio_Input_Level", "create_custom_parameter LMSK_Audio_Output_Level",
                "delete_custom_parameter LMSK_Audio_Input_Level", "delete_custom_parameter LMSK_Audio_Output_Level"}));
}

TEST(AudioCommands, MeasuresTheInputAndTheOutputOfKnownSignals) {
  REQUIRE_PULSEAUDIO();
  PulseServer server(both_sides());
  Driver driver(driver_for(server.client_env()));
  test::SignalPlayer microphone(server, "micfeed", square());

  EXPECT_EQ(test::ok(driver.call("start_audio_monitoring_with_vts")), nullptr);
  ASSERT_TRUE(settles(driver, "input_level", kSquareLevel));
  // The speakers play nothing yet.
  EXPECT_EQ(level(driver.events(kDataEvent).back(), "output_level"), 0.0);

  {
    test::SignalPlayer speakers(server, "speakers", square());
    ASSERT_TRUE(settles(driver, "output_level", kSquareLevel));
  }
  EXPECT_EQ(test::ok(driver.call("stop_audio_monitoring")), nullptr);
  // The stop answers at once; a pass already under way still sends its
  // measurement and then its request. Read the output once that has come.
  ASSERT_TRUE(driver.wait_for([](const DriverOutput& out) {
    const auto events = events_after(out, 0);
    const auto last = std::find_if(events.rbegin(), events.rend(), [](const auto& e) { return e.first == kDataEvent; });
    return last != events.rend() && last != events.rbegin();
  }));
  const auto out = driver.output();

  // Every measurement is followed by its inject request, before the next one.
  const auto events = events_after(out, 0);
  std::size_t passes = 0;
  std::optional<std::uint64_t> previous;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].first != kDataEvent) continue;
    ++passes;
    const auto& data = events[i].second;
    ASSERT_LT(i + 1, events.size());
    EXPECT_EQ(events[i + 1].first, kRequestEvent);
    EXPECT_EQ(json::dump(events[i + 1].second),
              inject_text({{"LMSK_Audio_Input_Level", level(data, "input_level")},
                           {"LMSK_Audio_Output_Level", level(data, "output_level")}}));
    // Passes are at least the 33 ms interval apart.
    const auto stamp = data.at("timestamp").get<std::uint64_t>();
    if (previous) {
      EXPECT_GE(stamp - *previous, 32u);
    }
    previous = stamp;
  }
  EXPECT_GE(passes, 6u);
  EXPECT_EQ(out.err.find("[Audio]"), std::string::npos) << out.err;
}

TEST(AudioCommands, WithoutAnOutputDeviceTheInputGoesOnAlone) {
  REQUIRE_PULSEAUDIO();
  test::TempDir fifo_dir;
  const auto fifo = fifo_dir.path() / "mic.fifo";
  PulseServer server({"load-module module-pipe-source source_name=mic file=" + fifo.string() +
                      " format=s16le rate=48000 channels=2 source_properties=device.description=Microphone"});
  test::FifoWriter microphone(fifo, square());
  Driver driver(driver_for(server.client_env()));

  EXPECT_EQ(json::dump(test::ok(driver.call("get_audio_devices"))),
            R"([{"name":"Microphone","is_default":true,"is_input":true}])");
  EXPECT_EQ(test::ok(driver.call("start_audio_monitoring")), nullptr);
  ASSERT_TRUE(settles(driver, "input_level", kSquareLevel));
  for (const auto& data : driver.events(kDataEvent)) EXPECT_EQ(level(data, "output_level"), 0.0);
  EXPECT_TRUE(driver.events(kRequestEvent).empty());
}

TEST(AudioCommands, ListsDevicesByUniqueNamesAndMeasuresTheChosenOne) {
  REQUIRE_PULSEAUDIO();
  PulseServer server({null_sink("speakers", "Speakers"), null_sink("feed_a", "Feed"), null_sink("feed_b", "Feed"),
                      remap_source("headset_a", "feed_a", "Headset"), remap_source("headset_b", "feed_b", "Headset"),
                      "set-default-sink speakers", "set-default-source headset_a"});
  Driver driver(driver_for(server.client_env()));

  EXPECT_EQ(json::dump(test::ok(driver.call("get_audio_devices"))),
            R"([{"name":"Headset","is_default":true,"is_input":true},)"
            R"j({"name":"Headset (2)","is_default":false,"is_input":true},)j"
            R"({"name":"Speakers","is_default":true,"is_input":false},)"
            R"({"name":"Feed","is_default":false,"is_input":false},)"
            R"j({"name":"Feed (2)","is_default":false,"is_input":false}])j");

  // Only the second headset hears the signal: its name reaches that device.
  test::SignalPlayer second(server, "feed_b", square());
  EXPECT_EQ(test::ok(driver.call("set_audio_input_device", Json::parse(R"j({"deviceName":"Headset (2)"})j"))), nullptr);
  EXPECT_EQ(test::ok(driver.call("start_audio_monitoring")), nullptr);
  ASSERT_TRUE(settles(driver, "input_level", kSquareLevel));

  // A name no device has measures the default (silent) headset, without a word.
  EXPECT_EQ(test::ok(driver.call("set_audio_input_device", Json::parse(R"j({"deviceName":"headset (2)"})j"))), nullptr);
  ASSERT_TRUE(settles(driver, "input_level", 0.0));
  EXPECT_EQ(driver.output().err.find("[Audio]"), std::string::npos) << driver.output().err;
}

TEST(AudioCommands, WithoutASoundServerTheMonitorFailsAndStartsAgainLater) {
  REQUIRE_PULSEAUDIO();
  test::TempDir home;
  const auto socket = home.path() / "native";
  Driver driver(driver_for(PulseServer::client_env(socket, home.path())));

  EXPECT_EQ(test::ok(driver.call("start_audio_monitoring_with_vts")), nullptr);
  ASSERT_TRUE(driver.wait_for([](const DriverOutput& out) { return out.err.find(kNoInput) != std::string::npos; }));
  const Json data = test::ok(driver.call("get_audio_data"));
  EXPECT_EQ(data["input_level"], 0.0);
  EXPECT_EQ(test::ok(driver.call("get_audio_devices")), Json::array());
  // A failed monitor does not hold the flag: the next start really runs.
  EXPECT_EQ(test::ok(driver.call("start_audio_monitoring_with_vts")), nullptr);
  ASSERT_TRUE(driver.wait_for([](const DriverOutput& out) {
    const auto first = out.err.find(kNoInput);
    return first != std::string::npos && out.err.find(kNoInput, first + 1) != std::string::npos;
  }));
  EXPECT_TRUE(driver.events(kDataEvent).empty());

  // Once a server is there, a device change restarts the failed monitor in its mode.
  PulseServer server(both_sides(), socket);
  test::SignalPlayer microphone(server, "micfeed", square());
  EXPECT_EQ(test::ok(driver.call("set_audio_output_device", Json::parse(R"({"deviceName":"Speakers"})"))), nullptr);
  ASSERT_TRUE(settles(driver, "input_level", kSquareLevel));
  EXPECT_FALSE(driver.events(kRequestEvent).empty());
}

// The audio lines of standard error.
std::vector<std::string> audio_lines(const DriverOutput& out) {
  std::vector<std::string> lines;
  for (std::size_t from = 0; from < out.err.size();) {
    auto end = out.err.find('\n', from);
    if (end == std::string::npos) end = out.err.size();
    const auto line = out.err.substr(from, end - from);
    if (line.find("[Audio]") != std::string::npos) lines.push_back(line);
    from = end + 1;
  }
  return lines;
}

// The input level each inject request after line `from` sent, in order.
std::vector<double> injected_inputs_after(const DriverOutput& out, std::size_t from) {
  std::vector<double> levels;
  for (const auto& [name, payload] : events_after(out, from)) {
    if (name != kRequestEvent) continue;
    for (const auto& value : payload["data"]["parameter_values"])
      if (value["id"] == "LMSK_Audio_Input_Level") levels.push_back(value["value"].get<double>());
  }
  return levels;
}

TEST(AudioCommands, AKilledServerDropsTheLevelsAndTheMonitorReconnectsByItself) {
  REQUIRE_PULSEAUDIO();
  test::TempDir home;
  const auto socket = home.path() / "native";
  std::optional<PulseServer> server(std::in_place, both_sides(), socket);
  std::optional<test::SignalPlayer> microphone(std::in_place, *server, "micfeed", square());
  Driver driver(driver_for(PulseServer::client_env(socket, home.path())));
  EXPECT_EQ(test::ok(driver.call("start_audio_monitoring_with_vts")), nullptr);
  ASSERT_TRUE(settles(driver, "input_level", kSquareLevel));

  // The remapped microphone records from its sink itself: the monitor's own are the rest.
  const std::size_t streams = server->record_streams();
  const std::size_t killed_at = driver.output().lines.size() - 1;
  server->kill();
  // The tone's last level is not held: the measurements and the injects
  // fall to 0, and stay there while no server answers.
  ASSERT_TRUE(driver.wait_for([&](const DriverOutput& out) {
    const auto injected = injected_inputs_after(out, killed_at);
    return !injected.empty() && injected.back() == 0.0;
  }));
  microphone.reset();
  // Long enough for the monitor to try the dead server again, silently.
  test::quiet_period(std::chrono::seconds(3));
  {
    const auto out = driver.output();
    const auto injected = injected_inputs_after(out, killed_at);
    const auto first_zero = std::find(injected.begin(), injected.end(), 0.0);
    ASSERT_NE(first_zero, injected.end());
    EXPECT_TRUE(std::all_of(first_zero, injected.end(), [](double v) { return v == 0.0; }));
    EXPECT_EQ(test::ok(driver.call("get_audio_data"))["input_level"], 0.0);
    const auto lines = audio_lines(out);
    ASSERT_EQ(lines.size(), 1u) << out.err;
    EXPECT_NE(lines[0].find("[Audio] Audio monitoring error: Lost the sound server: "), std::string::npos) << lines[0];
  }

  // The server comes back: the tone is measured and injected again, without a command.
  server.emplace(both_sides(), socket);
  microphone.emplace(*server, "micfeed", square());
  const std::size_t restarted_at = driver.output().lines.size() - 1;
  ASSERT_TRUE(settles(driver, "input_level", kSquareLevel));
  ASSERT_TRUE(driver.wait_for([&](const DriverOutput& out) {
    const auto injected = injected_inputs_after(out, restarted_at);
    return !injected.empty() && std::abs(injected.back() - kSquareLevel) < kTolerance;
  }));
  EXPECT_EQ(audio_lines(driver.output()).size(), 1u) << driver.output().err;
  // One monitor, with its two streams.
  EXPECT_EQ(server->record_streams(), streams);
}

// The input level of each measurement after line `from`, with its time.
std::vector<std::pair<double, std::uint64_t>> measured_inputs_after(const DriverOutput& out, std::size_t from) {
  std::vector<std::pair<double, std::uint64_t>> levels;
  for (const auto& [name, payload] : events_after(out, from)) {
    if (name == kDataEvent)
      levels.emplace_back(level(payload, "input_level"), payload["timestamp"].get<std::uint64_t>());
  }
  return levels;
}

// A server that hangs keeps its clients' sockets open and sends nothing: the
// tone's last level is not held. The measurements and the injects fall to 0
// with one line, and stay there while the server hangs; once it runs again
// the tone is measured and injected again, without a command.
TEST(AudioCommands, AHungServerDropsTheLevelsUntilItsDataFlowsAgain) {
  REQUIRE_PULSEAUDIO();
  PulseServer server(both_sides());
  test::SignalPlayer microphone(server, "micfeed", square());
  Driver driver(driver_for(server.client_env()));
  EXPECT_EQ(test::ok(driver.call("start_audio_monitoring_with_vts")), nullptr);
  ASSERT_TRUE(settles(driver, "input_level", kSquareLevel));

  const std::size_t paused_at = driver.output().lines.size() - 1;
  server.pause();
  const auto paused_ms = unix_millis_now();
  ASSERT_TRUE(driver.wait_for([&](const DriverOutput& out) {
    const auto injected = injected_inputs_after(out, paused_at);
    const auto measured = measured_inputs_after(out, paused_at);
    return !injected.empty() && injected.back() == 0.0 && !measured.empty() && measured.back().first == 0.0;
  }));
  // Long enough for many passes of a hung server.
  test::quiet_period(std::chrono::seconds(1));
  {
    const auto out = driver.output();
    const auto injected = injected_inputs_after(out, paused_at);
    const auto first_zero = std::find(injected.begin(), injected.end(), 0.0);
    EXPECT_TRUE(std::all_of(first_zero, injected.end(), [](double v) { return v == 0.0; }));
    const auto measured = measured_inputs_after(out, paused_at);
    const auto zero = std::find_if(measured.begin(), measured.end(), [](const auto& m) { return m.first == 0.0; });
    ASSERT_NE(zero, measured.end());
    EXPECT_TRUE(std::all_of(zero, measured.end(), [](const auto& m) { return m.first == 0.0; }));
    // For the record, not a limit: a loaded machine takes longer.
    std::cout << "the level read 0 " << static_cast<std::int64_t>(zero->second - paused_ms)
              << " ms after the server stopped\n";
    EXPECT_EQ(test::ok(driver.call("get_audio_data"))["input_level"], 0.0);
    const auto lines = audio_lines(out);
    ASSERT_EQ(lines.size(), 1u) << out.err;
    EXPECT_NE(lines[0].find("[Audio] Audio monitoring error: No audio data from the sound server for 500 ms"),
              std::string::npos)
        << lines[0];
  }

  const std::size_t resumed_at = driver.output().lines.size() - 1;
  server.resume();
  const auto resumed_ms = unix_millis_now();
  ASSERT_TRUE(driver.wait_for([&](const DriverOutput& out) {
    const auto injected = injected_inputs_after(out, resumed_at);
    return !injected.empty() && std::abs(injected.back() - kSquareLevel) < kTolerance;
  }));
  ASSERT_TRUE(settles(driver, "input_level", kSquareLevel));
  const auto measured = measured_inputs_after(driver.output(), resumed_at);
  const auto heard = std::find_if(measured.begin(), measured.end(),
                                  [](const auto& m) { return std::abs(m.first - kSquareLevel) < kTolerance; });
  ASSERT_NE(heard, measured.end());
  std::cout << "the tone was measured again " << static_cast<std::int64_t>(heard->second - resumed_ms)
            << " ms after the server continued\n";
  EXPECT_EQ(audio_lines(driver.output()).size(), 1u) << driver.output().err;
}

TEST(AudioCommands, BackToBackStopsAndStartsLeaveOneMonitor) {
  REQUIRE_PULSEAUDIO();
  PulseServer server(both_sides());
  test::SignalPlayer microphone(server, "micfeed", square());
  Driver driver(driver_for(server.client_env()));
  EXPECT_EQ(test::ok(driver.call("start_audio_monitoring")), nullptr);
  ASSERT_TRUE(settles(driver, "input_level", kSquareLevel));
  const std::size_t streams = server.record_streams();

  // Each call as soon as the one before it is answered, as the page makes
  // them: commands sent together run side by side, in no set order.
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(test::ok(driver.call("stop_audio_monitoring")), nullptr);
    ASSERT_EQ(test::ok(driver.call("start_audio_monitoring")), nullptr);
  }

  // The replaced monitors close what they opened; one input and one output
  // stream stay, and stay alone.
  EXPECT_TRUE(test::eventually([&] { return server.record_streams() == streams; }));
  test::quiet_period(std::chrono::seconds(1));
  EXPECT_EQ(server.record_streams(), streams);

  // One pass at a time: measurements at least the 33 ms interval apart,
  // where a second monitor would interleave its own.
  const std::size_t from = driver.output().lines.size() - 1;
  ASSERT_TRUE(driver.wait_for([&](const DriverOutput& out) {
    std::size_t passes = 0;
    for (const auto& [name, payload] : events_after(out, from)) passes += name == kDataEvent ? 1 : 0;
    return passes >= 30;
  }));
  // The last monitor's first passes may come before its stream's first
  // samples (0); from the first that hears the tone on, the passes hear it.
  // A loaded machine can hold the test's player back long enough for the
  // sink to play silence now and then, so most passes, not each, must.
  std::optional<std::uint64_t> previous;
  bool heard = false;
  std::size_t after_first = 0;
  std::size_t hearing = 0;
  for (const auto& [name, payload] : events_after(driver.output(), from)) {
    if (name != kDataEvent) continue;
    const auto stamp = payload.at("timestamp").get<std::uint64_t>();
    if (previous) {
      EXPECT_GE(stamp - *previous, 32u);
    }
    previous = stamp;
    const bool tone = std::abs(level(payload, "input_level") - kSquareLevel) < kTolerance;
    heard = heard || tone;
    if (!heard) continue;
    ++after_first;
    hearing += tone ? 1 : 0;
  }
  EXPECT_GT(hearing, 0u) << "no pass heard the tone";
  EXPECT_GE(hearing * 5, after_first * 4) << hearing << " of " << after_first << " passes heard the tone";
  // Replaced monitors end without a word.
  EXPECT_TRUE(audio_lines(driver.output()).empty()) << driver.output().err;
}

TEST(AudioCommands, ADeviceChangeRestartsTheMonitorInItsMode) {
  REQUIRE_PULSEAUDIO();
  PulseServer server(both_sides());
  Driver driver(driver_for(server.client_env()));
  test::SignalPlayer feed(server, "micfeed", square());

  EXPECT_EQ(test::ok(driver.call("start_audio_monitoring")), nullptr);
  // A second start, with injection, leaves the running monitor as it is.
  EXPECT_EQ(test::ok(driver.call("start_audio_monitoring_with_vts")), nullptr);
  ASSERT_TRUE(settles(driver, "output_level", 0.0));

  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(test::ok(driver.call("set_audio_output_device", Json::parse(R"({"deviceName":"MicFeed"})"))), nullptr);
  EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(200));
  // The new monitor hears the sink it was given.
  ASSERT_TRUE(settles(driver, "output_level", kSquareLevel));
  EXPECT_EQ(test::ok(driver.call("get_audio_config"))["output_device"], "MicFeed");
  EXPECT_TRUE(driver.events(kRequestEvent).empty());
}

TEST(AudioCommands, ConfigurationChangesTakeEffectOnTheNextPass) {
  REQUIRE_PULSEAUDIO();
  PulseServer server(both_sides());
  Driver driver(driver_for(server.client_env()));
  test::SignalPlayer feed(server, "micfeed", square());
  EXPECT_EQ(test::ok(driver.call("start_audio_monitoring_with_vts")), nullptr);
  ASSERT_TRUE(settles(driver, "input_level", kSquareLevel));

  // Checks the passes that follow the answer `id`, after the one that may
  // have read the old configuration: returns their inject requests' values.
  const auto passes_after = [&](const Json& id, std::size_t count) {
    const std::size_t at = answer_index(driver.output(), id);
    EXPECT_TRUE(driver.wait_for([&](const DriverOutput& out) {
      std::size_t seen = 0;
      for (const auto& [name, payload] : events_after(out, at)) seen += name == kDataEvent ? 1 : 0;
      return seen >= count + 2;
    }));
    std::vector<std::vector<std::string>> injected;  // per pass, the ids it injected
    for (const auto& [name, payload] : events_after(driver.output(), at)) {
      if (name == kDataEvent) {
        injected.emplace_back();
      } else if (name == kRequestEvent && !injected.empty()) {
        for (const auto& v : payload["data"]["parameter_values"]) injected.back().push_back(v["id"].get<std::string>());
      }
    }
    // The first pass may have read the configuration before the change, the
    // last may still lack its request.
    return std::vector<std::vector<std::string>>(injected.begin() + 1, injected.begin() + 1 + static_cast<long>(count));
  };

  const Json only_output = driver.send_call(
      "update_audio_config",
      Json::parse(
          R"({"config":{"enabled_parameters":{"input_level":false,"output_level":true},"update_interval_ms":33}})"));
  ASSERT_EQ(test::ok(driver.answer(only_output)), nullptr);
  for (const auto& ids : passes_after(only_output, 3))
    EXPECT_EQ(ids, std::vector<std::string>{"LMSK_Audio_Output_Level"});

  const Json none = driver.send_call(
      "update_audio_config",
      Json::parse(
          R"({"config":{"enabled_parameters":{"input_level":false,"output_level":false},"update_interval_ms":33}})"));
  ASSERT_EQ(test::ok(driver.answer(none)), nullptr);
  for (const auto& ids : passes_after(none, 3)) EXPECT_TRUE(ids.empty());

  // An interval of 0 pauses 1 ms: far more passes than at 33 ms, and it stays 0.
  const Json fast = driver.send_call(
      "update_audio_config",
      Json::parse(
          R"({"config":{"enabled_parameters":{"input_level":true,"output_level":true},"update_interval_ms":0}})"));
  ASSERT_EQ(test::ok(driver.answer(fast)), nullptr);
  EXPECT_EQ(test::ok(driver.call("get_audio_config"))["update_interval_ms"], 0);
  const std::size_t before = driver.events(kDataEvent).size();
  const auto data = driver.wait_events(kDataEvent, before + 102);
  ASSERT_GE(data.size(), before + 102);
  const auto span =
      data[before + 101]["timestamp"].get<std::uint64_t>() - data[before + 1]["timestamp"].get<std::uint64_t>();
  // At 33 ms, 100 passes could not take less than 3.3 s.
  EXPECT_LT(span, 100u * 33);

  // A stop ends the passes; the last levels stay readable.
  const Json stop = driver.send_call("stop_audio_monitoring");
  ASSERT_EQ(test::ok(driver.answer(stop)), nullptr);
  test::quiet_period(std::chrono::milliseconds(300));
  const auto out = driver.output();
  std::size_t after_stop = 0;
  for (const auto& [name, payload] : events_after(out, answer_index(out, stop)))
    after_stop += name == kDataEvent ? 1 : 0;
  EXPECT_LE(after_stop, 1u);
  EXPECT_NEAR(level(test::ok(driver.call("get_audio_data")), "input_level"), kSquareLevel, kTolerance);
}

}  // namespace
}  // namespace lumisk
