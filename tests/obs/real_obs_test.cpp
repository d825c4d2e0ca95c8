// End to end against the real OBS Studio 29 (obs-websocket 5.1) from Debian:
// the commands run through lumisk-cmd inside OBS's private network
// namespace, as they do with the scripted server, and what OBS does is
// checked where it shows (events, files on disk). Skipped where OBS or a
// network namespace is not available.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "graph/graph_fixtures.h"
#include "obs/node_runs.h"
#include "support/driver.h"
#include "support/eventually.h"
#include "support/real_obs.h"
#include "support/scoped_cwd.h"
#include "support/temp_dir.h"

namespace lumisk::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// OBS does its work (encoding, writing files) on a machine busy with builds.
constexpr std::chrono::milliseconds kObsTimeout{60000};

const Json kAddress{{"host", "127.0.0.1"}, {"port", RealObs::kPort}};
const char* const kConnected =
    R"({"is_connected":true,"is_connecting":false,"last_error":null,"obs_version":"29.0.2","websocket_version":"Version { major: 5, minor: 1, patch: 0 }"})";

// The first "obs-graph-event" payload for which `match` holds, or null
// after the timeout.
Json graph_event(const Driver& d, const std::function<bool(const Json&)>& match) {
  Json found;
  d.wait_for(
      [&](const DriverOutput& o) {
        for (const auto& e : o.events("obs-graph-event")) {
          if (match(e)) {
            found = e;
            return true;
          }
        }
        return false;
      },
      kObsTimeout);
  return found;
}

Json graph_event(const Driver& d, std::string_view record) {
  return graph_event(d, [&](const Json& e) { return e.dump() == record; });
}

Json record_state(const Driver& d, std::string_view state) {
  return graph_event(d, [&](const Json& e) { return e["type"] == "RecordStateChanged" && e["state"] == state; });
}

Json stream_state(const Driver& d, std::string_view state) {
  return graph_event(d, [&](const Json& e) { return e["type"] == "StreamStateChanged" && e["state"] == state; });
}

// The files of `folder` whose names match `pattern`.
std::vector<fs::path> files_matching(const fs::path& folder, const std::regex& pattern) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (std::regex_match(entry.path().filename().string(), pattern)) found.push_back(entry.path());
  }
  return found;
}

bool is_png(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  char head[8] = {};
  in.read(head, sizeof head);
  return in.gcount() == 8 && std::string_view(head, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8);
}

// One PNG file in `folder` named by `pattern`, once OBS has written it.
bool screenshot_appears(const fs::path& folder, const std::string& pattern) {
  const std::regex name(pattern);
  return eventually(
      [&] {
        const auto files = files_matching(folder, name);
        return files.size() == 1 && fs::file_size(files[0]) > 0 && is_png(files[0]);
      },
      kObsTimeout);
}

class RealObsStudio : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = RealObs::unavailable()) GTEST_SKIP() << *why;
    m_obs.emplace();
  }
  // Stops OBS also after a failed check; the drivers, locals of the test,
  // have ended before.
  void TearDown() override {
    if (m_obs && HasFailure()) std::cerr << "OBS's log:\n" << m_obs->log();
    m_obs.reset();
  }

  RealObs& obs() { return *m_obs; }
  DriverOptions inside_obs_namespace() const {
    DriverOptions options;
    options.launcher = m_obs->launcher();
    return options;
  }

 private:
  std::optional<RealObs> m_obs;
};

TEST_F(RealObsStudio, ConnectsAndHearsASceneSwitchMadeInObs) {
  Driver s(inside_obs_namespace());
  EXPECT_EQ(ok(s.call("connect_obs_websocket", kAddress, kObsTimeout)).dump(), kConnected);
  EXPECT_EQ(ok(s.call("get_obs_connection_status")).dump(), kConnected);
  EXPECT_EQ(ok(s.call("ping_obs_connection")), true);
  const auto report = ok(s.call("test_obs_connection", kAddress, kObsTimeout)).get<std::string>();
  EXPECT_TRUE(
      report.starts_with("✅ Connection successful!\nOBS Version: 29.0.2\n"
                         "WebSocket Version: Version { major: 5, minor: 1, patch: 0 }\n"))
      << report;

  // Another client of OBS switches the program scene: OBS tells every
  // client, and ours turns it into a graph event that runs a scene trigger.
  ok(s.call("activate_graph"));
  ok(s.call("update_multi_instance_graph",
            Json{{"multiGraph", multi_graph_json({instance_json("i1", "Main", true,
                                                                {node_json("sc", "obs-scene-changed-trigger")})})}}));
  Driver other(inside_obs_namespace());
  ok(other.call("connect_obs_websocket", kAddress, kObsTimeout));
  ok(other.call("switch_obs_scene", Json{{"sceneName", "BRB"}}, kObsTimeout));
  EXPECT_FALSE(graph_event(s, R"({"type":"SceneChanged","scene_name":"BRB","scene_uuid":""})").is_null())
      << s.output().out;
  EXPECT_TRUE(s.wait_log(R"([OBS] Received event: CurrentProgramSceneChanged {"sceneName":"BRB"})"));
  EXPECT_EQ(s.wait_events("graph_obs_scene_changed_triggered", 1, kObsTimeout).size(), 1u);

  ok(s.call("disconnect_obs_websocket"));
  EXPECT_EQ(ok(s.call("ping_obs_connection")), false);
}

TEST_F(RealObsStudio, EveryControlCommandOnce) {
  TempDir work;
  ScopedCwd in(work.path());
  const fs::path shots = work.path() / "shots";
  fs::create_directories(shots);
  Driver s(inside_obs_namespace());
  ASSERT_EQ(ok(s.call("connect_obs_websocket", kAddress, kObsTimeout)).dump(), kConnected);

  // OBS lists the scenes bottom first.
  EXPECT_EQ(ok(s.call("get_obs_scenes", Json::object(), kObsTimeout)).dump(),
            R"([{"name":"BRB","uuid":"","is_group":false,"is_current":false},)"
            R"({"name":"Main","uuid":"","is_group":false,"is_current":true}])");

  // obs-websocket 5.1 lists inputs without "inputUuid" (its inputs have one
  // only from 5.3 on): they are listed by name with an empty uuid.
  EXPECT_EQ(ok(s.call("get_obs_sources", Json::object(), kObsTimeout)).dump(),
            R"([{"name":"Cam","uuid":"","kind":"color_source_v3","type_id":"color_source",)"
            R"("unversioned_type_id":"color_source"}])");
  EXPECT_EQ(ok(s.call("get_obs_input_list", Json::object(), kObsTimeout)).dump(),
            R"([{"kind":"pulse_input_capture","name":"Mic","unversioned_kind":"pulse_input_capture","uuid":""},)"
            R"({"kind":"color_source_v3","name":"Cam","unversioned_kind":"color_source","uuid":""}])");
  EXPECT_EQ(ok(s.call("get_obs_input_list", Json{{"inputKind", "audio_only"}}, kObsTimeout)).dump(),
            R"([{"kind":"pulse_input_capture","name":"Mic","unversioned_kind":"pulse_input_capture","uuid":""}])");

  EXPECT_EQ(ok(s.call("set_obs_input_mute", Json{{"inputName", "Mic"}, {"muted", true}}, kObsTimeout)), Json());
  EXPECT_FALSE(
      graph_event(s, R"({"type":"InputMuteStateChanged","input_name":"Mic","input_uuid":"","muted":true})").is_null());

  EXPECT_EQ(ok(s.call("set_obs_source_visibility",
                      Json{{"sceneName", "Main"}, {"sourceName", "Cam"}, {"visible", false}}, kObsTimeout)),
            Json());
  EXPECT_TRUE(s.wait_log("[OBS] Set source 'Cam' visibility to false in scene 'Main'"));
  // OBS 29 names the item by its id only, and obs-websocket 5.1 has no
  // GetSceneItemSource (5.4 on): the event keeps the fallback name.
  EXPECT_FALSE(graph_event(s, R"({"type":"SourceVisibilityChanged","source_name":"UnknownSource_1","source_uuid":"",)"
                              R"("scene_name":"Main","scene_uuid":"","visible":false})")
                   .is_null());
  EXPECT_TRUE(s.wait_for([](const DriverOutput& o) {
    return o.err.contains(
        "[OBS] Failed to resolve scene item 1 to source name: OBS refused GetSceneItemSource "
        "(code 204): Your request type is not valid.");
  }));

  EXPECT_EQ(ok(s.call("switch_obs_scene", Json{{"sceneName", "BRB"}}, kObsTimeout)), Json());
  EXPECT_FALSE(graph_event(s, R"({"type":"SceneChanged","scene_name":"BRB","scene_uuid":""})").is_null());

  // A recording that OBS starts, writes and ends.
  EXPECT_EQ(ok(s.call("start_obs_recording", Json::object(), kObsTimeout)), Json());
  const auto started = record_state(s, "Started");
  ASSERT_FALSE(started.is_null()) << s.output().out;
  const fs::path recording = started["file_path"].get<std::string>();
  EXPECT_EQ(recording.parent_path(), obs().recordings_dir());
  EXPECT_EQ(ok(s.call("stop_obs_recording", Json::object(), kObsTimeout)), Json());
  ASSERT_FALSE(record_state(s, "Stopped").is_null()) << s.output().out;
  EXPECT_TRUE(fs::is_regular_file(recording));
  EXPECT_GT(fs::file_size(recording), 0u);

  // The stream goes where nothing listens: OBS accepts StartStream, fails to
  // connect and stops by itself, and refuses a stop after that.
  EXPECT_EQ(ok(s.call("start_obs_streaming", Json::object(), kObsTimeout)), Json());
  EXPECT_FALSE(stream_state(s, "Starting").is_null()) << s.output().out;
  ASSERT_FALSE(stream_state(s, "Stopped").is_null()) << s.output().out;
  EXPECT_EQ(err(s.call("stop_obs_streaming", Json::object(), kObsTimeout)),
            "Request error: Failed to stop streaming: OBS refused StopStream (code 501)");

  // The virtual camera needs the v4l2loopback kernel module; without it OBS
  // 29 refuses every virtual camera request. With it, only the status is
  // asked: the test starts no camera on the machine.
  const auto cam = s.call("get_obs_virtual_cam_status", Json::object(), kObsTimeout);
  if (obs().log().find("v4l2loopback not installed") != std::string::npos) {
    EXPECT_EQ(err(cam),
              "Request error: Failed to get virtual camera status: OBS refused GetVirtualCamStatus (code 604): "
              "VirtualCam is not available.");
    const std::vector<std::pair<const char*, const char*>> refused{
        {"start_obs_virtual_cam", "Failed to start virtual camera: OBS refused StartVirtualCam"},
        {"toggle_obs_virtual_cam", "Failed to toggle virtual camera: OBS refused ToggleVirtualCam"},
        {"stop_obs_virtual_cam", "Failed to stop virtual camera: OBS refused StopVirtualCam"},
    };
    for (const auto& [command, failure] : refused) {
      EXPECT_EQ(err(s.call(command, Json::object(), kObsTimeout)),
                std::string("Request error: ") + failure + " (code 604): VirtualCam is not available.");
    }
  } else {
    EXPECT_EQ(ok(cam), false);
  }

  // Screenshots, each a PNG file that OBS writes where the command says.
  EXPECT_EQ(ok(s.call("capture_obs_screenshot_source_to_directory",
                      Json{{"sourceName", "Cam"}, {"directory", shots.string()}}, kObsTimeout)),
            Json());
  EXPECT_TRUE(screenshot_appears(shots, R"(screenshot_Cam_\d{8}_\d{6}(_\d+)?\.png)"));
  EXPECT_EQ(ok(s.call("capture_obs_screenshot_output_to_directory", Json{{"directory", shots.string()}}, kObsTimeout)),
            Json());
  EXPECT_TRUE(screenshot_appears(shots, R"(screenshot_BRB_\d{8}_\d{6}(_\d+)?\.png)"));
  const fs::path folder = work.path() / "obs_screenshots";
  EXPECT_EQ(ok(s.call("capture_obs_screenshot_source", Json{{"sourceName", "Main"}}, kObsTimeout)), Json());
  EXPECT_TRUE(screenshot_appears(folder, R"(screenshot_Main_\d{8}_\d{6}(_\d+)?\.png)"));
  EXPECT_EQ(ok(s.call("capture_obs_screenshot_output", Json::object(), kObsTimeout)), Json());
  EXPECT_TRUE(screenshot_appears(folder, R"(screenshot_BRB_\d{8}_\d{6}(_\d+)?\.png)"));

  ok(s.call("disconnect_obs_websocket"));
}

// Each of the seven OBS action nodes once, run by the graph engine.
TEST_F(RealObsStudio, EveryActionNodeOnce) {
  TempDir work;
  ScopedCwd in(work.path());
  Driver s(inside_obs_namespace());
  ASSERT_EQ(ok(s.call("connect_obs_websocket", kAddress, kObsTimeout)).dump(), kConnected);
  ok(s.call("activate_graph"));
  auto run = [&](const std::string& id, const std::string& type, Json data) {
    return run_graph_node(s, id, type, std::move(data), kObsTimeout);
  };

  EXPECT_EQ(run("scene", "obs-scene-switch-action", Json{{"sceneName", "BRB"}}), "continue");
  EXPECT_FALSE(graph_event(s, R"({"type":"SceneChanged","scene_name":"BRB","scene_uuid":""})").is_null());

  EXPECT_EQ(run("stream", "obs-stream-control-action", Json{{"action", "Start"}}), "continue");
  EXPECT_FALSE(stream_state(s, "Stopped").is_null()) << s.output().out;

  EXPECT_EQ(run("record", "obs-recording-control-action", Json{{"action", "Start"}}), "continue");
  EXPECT_FALSE(record_state(s, "Started").is_null()) << s.output().out;
  EXPECT_EQ(ok(s.call("stop_obs_recording", Json::object(), kObsTimeout)), Json());
  EXPECT_FALSE(record_state(s, "Stopped").is_null()) << s.output().out;

  // As in the command test: without v4l2loopback OBS refuses the camera;
  // with it, no camera is started on the machine.
  if (obs().log().find("v4l2loopback not installed") != std::string::npos) {
    EXPECT_EQ(run("cam", "obs-virtual-cam-control-action", Json{{"action", "start"}}),
              "error: Failed to execute virtual camera action 'start': Request error: Failed to start virtual camera: "
              "OBS refused StartVirtualCam (code 604): VirtualCam is not available.");
  }

  EXPECT_EQ(run("audio", "obs-audio-control-action", Json{{"inputName", "Mic"}, {"action", "Mute"}}), "continue");
  EXPECT_FALSE(
      graph_event(s, R"({"type":"InputMuteStateChanged","input_name":"Mic","input_uuid":"","muted":true})").is_null());

  EXPECT_EQ(run("visibility", "obs-source-visibility-action",
                Json{{"sourceName", "Cam"}, {"sceneName", "Main"}, {"action", "Hide"}}),
            "continue");
  EXPECT_FALSE(graph_event(s, R"({"type":"SourceVisibilityChanged","source_name":"UnknownSource_1","source_uuid":"",)"
                              R"("scene_name":"Main","scene_uuid":"","visible":false})")
                   .is_null());

  const fs::path shots = work.path() / "shots";
  fs::create_directories(shots);
  EXPECT_EQ(
      run("shot", "obs-screenshot-capture-action", Json{{"sourceName", "Cam"}, {"saveDirectory", shots.string()}}),
      "continue");
  EXPECT_TRUE(screenshot_appears(shots, R"(screenshot_Cam_\d{8}_\d{6}(_\d+)?\.png)"));

  ok(s.call("disconnect_obs_websocket"));
}

}  // namespace
}  // namespace lumisk::test
