// The OBS action nodes, run by the graph engine of lumisk-cmd against the
// scripted obs-websocket server and its small OBS Studio on loopback.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "graph/graph_fixtures.h"
#include "graph/nodes/categories/actions/obs_action_nodes.h"
#include "obs/node_runs.h"
#include "support/driver.h"
#include "support/eventually.h"
#include "support/fake_obs.h"
#include "support/temp_dir.h"

namespace lumisk::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Studio = FakeObsStudio::State;

Studio streamer_studio() {
  Studio s;
  s.scenes = {"Main", "BRB"};
  s.program_scene = "Main";
  s.inputs = {
      {"Cam", "6f1c2a3b-4d5e-4f60-8a7b-8c9d0e1f2a3b", "v4l2_input", "v4l2_input", false},
      {"Mic", "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d", "pulse_input_capture", "pulse_input_capture", false},
  };
  s.items = {{"Main", "Cam", 7, false}};
  return s;
}

enum class Link { None, ClientOnly, Connected };

// A driver with an active graph; OBS as `link` says.
class NodeBench {
 public:
  explicit NodeBench(Link link, Studio state = streamer_studio()) : studio(std::move(state)) {
    fake.script(studio.script());
    ok(s.call("activate_graph"));
    if (link == Link::None) return;
    ok(s.call("connect_obs_websocket", Json{{"host", "127.0.0.1"}, {"port", fake.port()}}));
    if (link == Link::ClientOnly) ok(s.call("disconnect_obs_websocket"));
  }

  // Runs one node of `type` with `data`: "continue" or "error: …".
  std::string run(const std::string& type, Json data) {
    return run_graph_node(s, fmt::format("n{}", ++m_runs), type, std::move(data));
  }

  // The lines logged from the first that starts with `from`.
  std::vector<std::string> lines_from(const std::string& from) const {
    auto lines = s.log_lines();
    auto it = std::ranges::find_if(lines, [&](const std::string& l) { return l.starts_with(from); });
    return {it, lines.end()};
  }

  bool logged(const std::string& line) const { return s.wait_log(line); }

  FakeObsStudio studio;
  FakeObs fake;
  Driver s;

 private:
  int m_runs = 0;
};

struct NodeCase {
  const char* name;
  const char* type;
  Json data;
  const char* outcome;
};

// Before any connect: the required settings first, then the empty holder.
TEST(ObsActionNodes, WithoutAClient) {
  NodeBench b(Link::None);
  const std::vector<NodeCase> cases{
      {"scene nothing", "obs-scene-switch-action", Json::object(), "error: No scene specified"},
      {"scene uuid only", "obs-scene-switch-action", Json{{"sceneUuid", "x"}},
       "error: Scene name is required for scene switching"},
      {"scene", "obs-scene-switch-action", Json{{"sceneName", "Main"}}, "error: OBS client not connected"},
      {"stream no action", "obs-stream-control-action", Json::object(), "error: No action specified"},
      {"stream lower case", "obs-stream-control-action", Json{{"action", "start"}}, "error: OBS client not connected"},
      {"recording no action", "obs-recording-control-action", Json{{"action", 5}}, "error: No action specified"},
      {"recording lower case", "obs-recording-control-action", Json{{"action", "stop"}},
       "error: OBS client not connected"},
      {"virtual cam", "obs-virtual-cam-control-action", Json{{"action", ""}}, "error: OBS client not available"},
      {"audio no input", "obs-audio-control-action", Json::object(), "error: No input specified"},
      {"audio", "obs-audio-control-action", Json{{"inputName", "Mic"}, {"action", "mute"}},
       "error: OBS client not connected"},
      {"visibility nothing", "obs-source-visibility-action", Json::object(), "error: No source specified"},
      {"visibility no scene", "obs-source-visibility-action", Json{{"sourceName", "Cam"}}, "error: No scene specified"},
      {"visibility", "obs-source-visibility-action", Json{{"sourceName", "Cam"}, {"sceneName", "Main"}},
       "error: OBS client not connected"},
      {"screenshot", "obs-screenshot-capture-action", Json::object(), "error: OBS client not connected"},
  };
  for (const auto& c : cases) EXPECT_EQ(b.run(c.type, c.data), c.outcome) << c.name;
  EXPECT_TRUE(b.logged("[ObsSceneSwitchActionNode] Error: No scene name or UUID provided for scene switch"));
  EXPECT_TRUE(b.logged("[ObsSceneSwitchActionNode] Switching to scene: Unknown (UUID: x)"));
  EXPECT_TRUE(b.logged("[ObsSceneSwitchActionNode] OBS client not connected"));
  EXPECT_TRUE(
      b.logged("[ObsVirtualCamControlActionNode] Virtual cam control action executed: "
               "obs-virtual-cam-control-action Node (action: )"));
  EXPECT_TRUE(b.logged("  OBS client not available"));
  EXPECT_TRUE(b.logged("[ObsSourceVisibilityActionNode] Error: No source name provided for source visibility control"));
  EXPECT_EQ(
      b.s.count_log("[ObsSourceVisibilityActionNode] Error: No scene name provided for source visibility control"), 1u);
  EXPECT_TRUE(b.s.events("graph_node_triggered").empty());
}

TEST(ObsActionNodes, ClientWithoutConnection) {
  NodeBench b(Link::ClientOnly);
  const auto before = b.fake.requests().size();
  const std::vector<NodeCase> cases{
      {"scene", "obs-scene-switch-action", Json{{"sceneName", "Main"}},
       "error: Failed to switch to scene 'Main': Not connected to OBS"},
      {"stream", "obs-stream-control-action", Json{{"action", "Stop"}},
       "error: Failed to stop streaming: Not connected to OBS"},
      {"stream unknown", "obs-stream-control-action", Json{{"action", "start"}}, "error: Unknown stream action: start"},
      {"recording", "obs-recording-control-action", Json{{"action", "Toggle Pause/Resume"}},
       "error: Failed to toggle pause: Not connected to OBS"},
      {"recording unknown", "obs-recording-control-action", Json{{"action", "stop"}},
       "error: Unknown recording action: stop"},
      {"virtual cam", "obs-virtual-cam-control-action", Json{{"action", "Start"}},
       "error: Failed to execute virtual camera action 'Start': Not connected to OBS"},
      {"audio", "obs-audio-control-action", Json{{"inputName", "Mic"}},
       "error: Failed to mute input 'Mic': Not connected to OBS"},
      {"audio unknown", "obs-audio-control-action", Json{{"inputName", "Mic"}, {"action", "mute"}},
       "error: Unknown audio action: mute"},
      {"visibility", "obs-source-visibility-action", Json{{"sourceName", "Cam"}, {"sceneName", "Main"}},
       "error: Failed to execute 'Show' action for source 'Cam' in scene 'Main': Not connected to OBS"},
      {"visibility unknown", "obs-source-visibility-action",
       Json{{"sourceName", "Cam"}, {"sceneName", "Main"}, {"action", "show"}},
       "error: Unknown action 'show'. Supported actions: Show, Hide, Toggle"},
      {"screenshot", "obs-screenshot-capture-action", Json::object(),
       "error: Failed to capture OBS screenshot: Not connected to OBS"},
      {"screenshot named", "obs-screenshot-capture-action", Json{{"sourceName", "Cam"}},
       "error: Failed to get sources from OBS: Not connected to OBS"},
  };
  for (const auto& c : cases) EXPECT_EQ(b.run(c.type, c.data), c.outcome) << c.name;
  // The selected action's line comes before the connection check.
  EXPECT_TRUE(b.logged("  Starting OBS virtual camera..."));
  EXPECT_TRUE(b.logged("[ObsStreamControlActionNode] Unknown stream action: start"));
  quiet_period(200ms);
  EXPECT_EQ(b.fake.requests().size(), before);
}

TEST(ObsActionNodes, SceneSwitch) {
  NodeBench b(Link::Connected);
  EXPECT_EQ(b.run("obs-scene-switch-action",
                  Json{{"sceneName", "BRB"}, {"transitionName", "Fade"}, {"transitionDuration", -5}}),
            "continue");
  auto lines = b.lines_from("[ObsSceneSwitchActionNode] Switching");
  ASSERT_GE(lines.size(), 5u);
  lines.resize(5);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[ObsSceneSwitchActionNode] Switching to scene: BRB (UUID: Not specified)",
                       "  Using transition: Fade (duration: 300ms)",
                       "[OBS] Scene: BRB",
                       "[ObsSceneSwitchActionNode] Successfully switched to scene: BRB",
                       "  Scene switch action completed successfully",
                   }));
  EXPECT_EQ(request_lines(b.fake), std::vector<std::string>{R"(SetCurrentProgramScene {"sceneName":"BRB"})"});
  EXPECT_EQ(b.studio.state().program_scene, "BRB");
  // Announced by the node and by the engine.
  EXPECT_TRUE(eventually([&] { return b.s.events("graph_node_triggered").size() == 2; }));
  for (const auto& e : b.s.events("graph_node_triggered")) EXPECT_EQ(e["nodeId"], "n1");

  EXPECT_EQ(b.run("obs-scene-switch-action", Json{{"sceneName", "Nowhere"}}),
            "error: Failed to switch to scene 'Nowhere': Request error: Failed to switch scene: OBS refused "
            "SetCurrentProgramScene (code 600): No source was found by the name of `Nowhere`.");
  EXPECT_EQ(b.s.events("graph_node_triggered").size(), 2u) << "a failed run announces nothing";
}

TEST(ObsActionNodes, OutputsAndTheirRefusals) {
  NodeBench b(Link::Connected);
  const std::vector<NodeCase> cases{
      {"stream start", "obs-stream-control-action", Json{{"action", "Start"}, {"streamSettings", "x"}}, "continue"},
      {"stream stop", "obs-stream-control-action", Json{{"action", "Stop"}}, "continue"},
      {"stream stop again", "obs-stream-control-action", Json{{"action", "Stop"}},
       "error: Failed to stop streaming: Request error: Failed to stop streaming: OBS refused StopStream (code 501): "
       "The output is not running."},
      {"record stop idle", "obs-recording-control-action", Json{{"action", "Stop"}},
       "error: Failed to stop recording: Request error: Failed to stop recording: OBS refused StopRecord (code 501): "
       "The output is not running."},
      {"record toggle", "obs-recording-control-action", Json{{"action", "Toggle Start/Stop"}}, "continue"},
      {"record pause", "obs-recording-control-action", Json{{"action", "Pause"}}, "continue"},
      {"record toggle pause", "obs-recording-control-action", Json{{"action", "Toggle Pause/Resume"}}, "continue"},
      {"record resume idle", "obs-recording-control-action", Json{{"action", "Resume"}},
       "error: Failed to resume recording: Request error: Failed to resume recording: OBS refused ResumeRecord (code "
       "503): The output is not paused."},
      {"record stop", "obs-recording-control-action", Json{{"action", "Stop"}}, "continue"},
      {"record start", "obs-recording-control-action", Json{{"action", "Start"}, {"outputPath", "/x"}}, "continue"},
      {"cam default", "obs-virtual-cam-control-action", Json::object(), "continue"},
      {"cam STOP", "obs-virtual-cam-control-action", Json{{"action", "STOP"}}, "continue"},
      {"cam empty", "obs-virtual-cam-control-action", Json{{"action", ""}}, "error: Unknown virtual camera action: "},
  };
  for (const auto& c : cases) EXPECT_EQ(b.run(c.type, c.data), c.outcome) << c.name;
  EXPECT_EQ(request_lines(b.fake),
            (std::vector<std::string>{"StartStream", "StopStream", "StopStream", "StopRecord", "ToggleRecord",
                                      "PauseRecord", "ToggleRecordPause", "ResumeRecord", "StopRecord", "StartRecord",
                                      "ToggleVirtualCam", "StopVirtualCam"}));
  for (const char* line :
       {"  Stream settings: x", "[OBS] Streaming started",
        "[ObsStreamControlActionNode] Successfully started streaming", "  Stream control action completed successfully",
        "[OBS] Recording toggled", "[ObsRecordingControlActionNode] Successfully toggled pause", "  Output path: /x",
        "  Recording control action completed successfully", "  Toggling OBS virtual camera...",
        "[OBS] Virtual camera stopped", "  Successfully executed virtual camera action: STOP",
        "  Unknown virtual camera action: "}) {
    EXPECT_TRUE(b.logged(line)) << line;
  }
  const auto state = b.studio.state();
  EXPECT_TRUE(state.recording);
  EXPECT_FALSE(state.virtual_cam);
}

TEST(ObsActionNodes, AudioAndVisibility) {
  NodeBench b(Link::Connected);
  EXPECT_EQ(b.run("obs-audio-control-action", Json{{"inputName", "Mic"}, {"action", "Toggle"}}), "continue");
  const auto lines = b.lines_from("[ObsAudioControlActionNode] Executing audio control: Mic -> Toggle");
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5),
            (std::vector<std::string>{"[ObsAudioControlActionNode] Executing audio control: Mic -> Toggle",
                                      "[OBS] Mic is unmuted", "[OBS] Mic muted",
                                      "[ObsAudioControlActionNode] Successfully toggled input: Mic (unmuted -> muted)",
                                      "  Audio control action completed successfully"}));
  EXPECT_EQ(b.run("obs-audio-control-action", Json{{"inputName", "Mic"}, {"action", "Unmute"}}), "continue");
  EXPECT_TRUE(b.logged("[ObsAudioControlActionNode] Successfully unmuted input: Mic"));
  EXPECT_EQ(b.run("obs-audio-control-action", Json{{"inputName", "Ghost"}, {"action", "Toggle"}}),
            "error: Failed to get current mute state for 'Ghost': Request error: Failed to get input mute state: OBS "
            "refused GetInputMute (code 600): No source was found by the name of `Ghost`.");

  EXPECT_EQ(
      b.run("obs-source-visibility-action", Json{{"sourceName", "Cam"}, {"sceneName", "Main"}, {"action", "Toggle"}}),
      "continue");
  EXPECT_TRUE(b.logged("[OBS] Toggled source 'Cam' visibility from false to true in scene 'Main'"));
  EXPECT_TRUE(
      b.logged("[ObsSourceVisibilityActionNode] Successfully executed 'Toggle' action for source 'Cam' in "
               "scene 'Main'"));
  EXPECT_EQ(
      b.run("obs-source-visibility-action", Json{{"sourceName", "Cam"}, {"sceneName", "Main"}, {"action", "Hide"}}),
      "continue");
  EXPECT_EQ(b.run("obs-source-visibility-action", Json{{"sourceName", "Cam"}, {"sceneName", "BRB"}}),
            "error: Failed to execute 'Show' action for source 'Cam' in scene 'BRB': Request error: Failed to find "
            "source 'Cam' in scene 'BRB': OBS refused GetSceneItemId (code 600): No scene items were found in the "
            "specified scene by that name or offset.");
  EXPECT_EQ(request_lines(b.fake),
            (std::vector<std::string>{
                R"(GetInputMute {"inputName":"Mic"})", R"(SetInputMute {"inputName":"Mic","inputMuted":true})",
                R"(SetInputMute {"inputName":"Mic","inputMuted":false})", R"(GetInputMute {"inputName":"Ghost"})",
                R"(GetSceneItemId {"sceneName":"Main","sourceName":"Cam"})",
                R"(GetSceneItemEnabled {"sceneName":"Main","sceneItemId":7})",
                R"(SetSceneItemEnabled {"sceneName":"Main","sceneItemId":7,"sceneItemEnabled":true})",
                R"(GetSceneItemId {"sceneName":"Main","sourceName":"Cam"})",
                R"(SetSceneItemEnabled {"sceneName":"Main","sceneItemId":7,"sceneItemEnabled":false})",
                R"(GetSceneItemId {"sceneName":"BRB","sourceName":"Cam"})"}));
  EXPECT_FALSE(b.studio.state().items[0].enabled);
  EXPECT_TRUE(eventually([&] { return b.s.events("graph_node_triggered").size() == 8; })) << "two per successful run";
}

TEST(ObsActionNodes, Screenshots) {
  TempDir cwd;
  const fs::path before = fs::current_path();
  fs::current_path(cwd.path());
  struct Restore {
    fs::path to;
    ~Restore() { fs::current_path(to); }
  } restore{before};
  Studio studio = streamer_studio();
  // Listed as a picture by its unversioned kind but an audio capture by its kind.
  studio.inputs[1].unversioned_kind = "pulse_input_capture_media";
  NodeBench b(Link::Connected, studio);

  EXPECT_EQ(b.run("obs-screenshot-capture-action", Json::object()), "continue");
  EXPECT_TRUE(
      b.logged("[ObsScreenshotCaptureActionNode] Screenshot capture action executed: "
               "obs-screenshot-capture-action Node (source: __any__, directory: None)"));
  EXPECT_TRUE(b.logged("  Using 'Any Source' - taking screenshot of current program scene (default directory)"));
  EXPECT_TRUE(b.logged("  Successfully captured OBS screenshot using GetSourceScreenshot API"));
  const auto shots = b.studio.state().screenshots;
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_TRUE(shots[0].starts_with((cwd.path() / "obs_screenshots" / "screenshot_Main_").string())) << shots[0];

  EXPECT_EQ(b.run("obs-screenshot-capture-action", Json{{"sourceName", "Mic"}}),
            "error: Source 'Mic' is an audio source and cannot be screenshotted. Available video sources: [Cam]");
  EXPECT_TRUE(b.logged("  Unknown source type 'v4l2_input', assuming it's a video source"));
  EXPECT_EQ(b.run("obs-screenshot-capture-action", Json{{"sourceName", ""}}),
            "error: Source '' not found in OBS. Available video sources: [Cam]");
  EXPECT_EQ(b.run("obs-screenshot-capture-action", Json{{"sourceName", "Cam"}}), "continue");
  EXPECT_TRUE(b.logged("  Source 'Cam' validated as video source (type: v4l2_input)"));
  EXPECT_EQ(b.run("obs-screenshot-capture-action", Json{{"sourceName", "Ghost"}, {"saveDirectory", "/tmp/x\"y"}}),
            "error: Failed to capture OBS screenshot: Request error: Failed to save screenshot to OBS directory: OBS "
            "refused SaveSourceScreenshot (code 600): No source was found by the name of `Ghost`.");
  EXPECT_TRUE(
      b.logged("[ObsScreenshotCaptureActionNode] Screenshot capture action executed: "
               "obs-screenshot-capture-action Node (source: Ghost, directory: Some(\"/tmp/x\\\"y\"))"));
  EXPECT_EQ(b.run("obs-screenshot-capture-action", Json{{"saveDirectory", ""}}), "continue");
  EXPECT_TRUE(b.logged("  Using 'Any Source' with custom directory: "));

  std::vector<std::string> types;
  for (const auto& r : b.fake.requests()) types.push_back(r["type"]);
  EXPECT_EQ(types, (std::vector<std::string>{"GetVersion", "GetCurrentProgramScene", "SaveSourceScreenshot",
                                             "GetInputList", "GetInputList", "GetInputList", "GetInputList",
                                             "GetInputList", "SaveSourceScreenshot", "SaveSourceScreenshot",
                                             "GetCurrentProgramScene", "SaveSourceScreenshot"}));
  EXPECT_TRUE(
      std::regex_match(b.studio.state().screenshots.back(), std::regex(R"(^screenshot_Main_\d{8}_\d{6}(_\d+)?\.png$)")))
      << b.studio.state().screenshots.back();

  // Only audio inputs: nothing to capture.
  b.studio.change([](Studio& s) {
    s.inputs = {{"Mic", "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d", "pulse_input_capture", "x_media", false}};
  });
  EXPECT_EQ(b.run("obs-screenshot-capture-action", Json{{"sourceName", "Mic"}}),
            "error: No video sources available for screenshot. Only audio sources found.");
  EXPECT_EQ(b.s.count_log("  No video sources available for screenshot. Only audio sources found."), 0u);
}

TEST(ObsActionNodes, VideoSourceKinds) {
  for (const char* kind :
       {"pulse_input_capture", "alsa_output_capture", "wasapi_input_capture", "coreaudio_output_capture"}) {
    EXPECT_FALSE(ObsScreenshotCaptureActionNode::is_video_source(kind)) << kind;
  }
  for (const char* kind : {"scene", "ffmpeg_source", "browser_source", "color_source_v3", "text_ft2_source",
                           "v4l2_input", "PULSE_INPUT_CAPTURE"}) {
    EXPECT_TRUE(ObsScreenshotCaptureActionNode::is_video_source(kind)) << kind;
  }
}

}  // namespace
}  // namespace lumisk::test
