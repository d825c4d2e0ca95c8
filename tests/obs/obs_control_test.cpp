// The OBS control commands (scenes, sources, inputs, outputs, screenshots),
// driven through lumisk-cmd against the scripted obs-websocket server and
// its small OBS Studio on loopback.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "support/driver.h"
#include "support/eventually.h"
#include "support/fake_obs.h"
#include "support/scoped_cwd.h"
#include "support/temp_dir.h"

namespace lumisk::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Studio = FakeObsStudio::State;

Json address(std::uint16_t port) { return Json{{"host", "127.0.0.1"}, {"port", port}}; }

// Cam is item 7 of Main and starts hidden, so making it visible is a real change. Mic is item 8
// and starts visible and unmuted. BRB has no items, so looking up a source there fails.
Studio streamer_studio() {
  Studio s;
  s.scenes = {"Main", "BRB"};
  s.program_scene = "Main";
  s.inputs = {
      {"Cam", "6f1c2a3b-4d5e-4f60-8a7b-8c9d0e1f2a3b", "v4l2_input", "v4l2_input", false},
      {"Mic", "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d", "pulse_input_capture", "pulse_input_capture", false},
  };
  s.items = {{"Main", "Cam", 7, false}, {"Main", "Mic", 8, true}};
  return s;
}

// A fake OBS Studio, its server and a driver connected to it.
struct Connected {
  // Members are built in declaration order (studio, fake, driver) and destroyed in reverse. The
  // fake keeps answering from the studio, so the studio must outlive it; keep the order when
  // adding members.
  explicit Connected(Studio state = streamer_studio(), DriverOptions options = {})
      : studio(std::move(state)), s(std::move(options)) {
    // Must come before the connect, which already sends a GetVersion request that the script has
    // to answer.
    fake.script(studio.script());
    // A constructor cannot use the ASSERT macros, because they return from the function. A failed
    // connect is therefore recorded and the test body still runs.
    EXPECT_EQ(ok(s.call("connect_obs_websocket", address(fake.port())))["is_connected"], true);
  }
  FakeObsStudio studio;
  FakeObs fake;
  Driver s;
};

// Every command of this area with arguments that pass the argument check.
struct CommandCase {
  const char* name;
  Json args;
  // The line is written before the command looks for a client, so the table also serves tests in
  // which every command fails.
  const char* entry_line;  // "" when the command writes none
};

// Built on first use and kept for the whole run, so the returned reference stays valid. The names
// in the arguments need not exist in the studio: scene "A" does not, and the tests using the table
// stop before OBS is asked.
const std::vector<CommandCase>& every_command() {
  static const std::vector<CommandCase> cases{
      {"get_obs_scenes", Json::object(), ""},
      {"get_obs_sources", Json::object(), ""},
      {"get_obs_input_list", Json::object(), "[OBS Command] Getting input list (kind: None)"},
      {"set_obs_input_mute", Json{{"inputName", "Mic"}, {"muted", true}},
       "[OBS Command] Setting Mic mute state to true"},
      {"set_obs_source_visibility", Json{{"sceneName", "Main"}, {"sourceName", "Cam"}, {"visible", false}},
       "[OBS Command] Setting Cam visibility to false in scene Main"},
      {"switch_obs_scene", Json{{"sceneName", "A"}}, "[OBS Command] Switching to scene: A"},
      {"start_obs_streaming", Json::object(), "[OBS Command] Starting streaming"},
      {"stop_obs_streaming", Json::object(), "[OBS Command] Stopping streaming"},
      {"start_obs_recording", Json::object(), "[OBS Command] Starting recording"},
      {"stop_obs_recording", Json::object(), "[OBS Command] Stopping recording"},
      {"start_obs_virtual_cam", Json::object(), "[OBS Command] Starting virtual camera"},
      {"stop_obs_virtual_cam", Json::object(), "[OBS Command] Stopping virtual camera"},
      {"toggle_obs_virtual_cam", Json::object(), "[OBS Command] Toggling virtual camera"},
      {"get_obs_virtual_cam_status", Json::object(), "[OBS Command] Getting virtual camera status"},
      {"capture_obs_screenshot_source", Json{{"sourceName", "Cam"}},
       "[OBS Command] Capturing screenshot of source: Cam"},
      {"capture_obs_screenshot_output", Json::object(), "[OBS Command] Capturing screenshot of current output"},
      {"capture_obs_screenshot_output_to_directory", Json{{"directory", "/tmp/shots"}},
       "[OBS Command] Capturing screenshot of current output to: /tmp/shots"},
      {"capture_obs_screenshot_source_to_directory", Json{{"sourceName", "Cam"}, {"directory", "/tmp/shots"}},
       "[OBS Command] Capturing screenshot of source 'Cam' to: /tmp/shots"},
  };
  return cases;
}

TEST(ObsControl, BeforeAnyConnectEveryCommandSaysSoAfterItsLine) {
  // The driver is started after the change of directory and so works inside the temporary folder.
  // On the way out the driver goes first, then the old directory is restored, then the folder is
  // removed.
  TempDir cwd;
  ScopedCwd in(cwd.path());
  Driver s;
  for (const auto& c : every_command()) {
    EXPECT_EQ(err(s.call(c.name, c.args)), "OBS client not connected") << c.name;
    // Tests the first character: a row with an empty line expects none, so there is nothing to
    // wait for.
    if (*c.entry_line) {
      EXPECT_TRUE(s.wait_log(c.entry_line)) << c.name;
    }
  }
  // The entry line comes first, the failure needs no client at all.
  const auto lines = s.log_lines();
  EXPECT_NE(std::ranges::find(lines, "[OBS Command] Switching to scene: A"), lines.end());
  // The screenshot commands are among those called, so this shows that without a client even they
  // fail before making their default folder.
  EXPECT_FALSE(fs::exists(cwd.path() / "obs_screenshots"));
}

TEST(ObsControl, MissingOrMistypedArgumentsAreRefusedBeforeAnyLine) {
  Driver s;
  // The rows leave out a required argument or give it the wrong type. inputKind may be absent, but
  // when present it must be a text, so 3 is refused.
  const std::vector<std::pair<const char*, Json>> cases{
      {"switch_obs_scene", Json::object()},
      {"switch_obs_scene", Json{{"sceneName", 5}}},
      {"set_obs_input_mute", Json{{"inputName", "Mic"}}},
      {"set_obs_input_mute", Json{{"inputName", "Mic"}, {"muted", "yes"}}},
      {"set_obs_source_visibility", Json{{"sceneName", "Main"}, {"sourceName", "Cam"}}},
      {"get_obs_input_list", Json{{"inputKind", 3}}},
      {"capture_obs_screenshot_source_to_directory", Json{{"sourceName", "Cam"}}},
  };
  for (const auto& [name, args] : cases) {
    auto e = err(s.call(name, args));
    EXPECT_TRUE(e.get<std::string>().starts_with("invalid args `")) << name << " " << args << ": " << e;
  }
  // Log lines can arrive after the answers. The pause lets a stray entry line show up before the
  // check that there is none.
  quiet_period(200ms);
  for (const auto& line : s.log_lines()) EXPECT_FALSE(line.starts_with("[OBS Command]")) << line;
}

TEST(ObsControl, WithAClientButNoConnectionNothingIsSent) {
  TempDir cwd;
  ScopedCwd in(cwd.path());
  Connected c;
  // Leaves the client in place without a connection, which gives "Not connected to OBS". With no
  // client at all the text is "OBS client not connected".
  ok(c.s.call("disconnect_obs_websocket"));
  // The connect has already sent requests, so the final check compares with this count and not
  // with zero.
  const auto before = c.fake.requests().size();
  const auto folder = cwd.path() / "obs_screenshots";
  for (const auto& command : every_command()) {
    // Skipped because it makes the folder even when it then fails, which would break the folder
    // check for the commands after it. The string_view compares characters; comparing the two
    // pointers would not.
    if (std::string_view(command.name) == "capture_obs_screenshot_source") continue;
    EXPECT_EQ(err(c.s.call(command.name, command.args)), "Not connected to OBS") << command.name;
    EXPECT_FALSE(fs::exists(folder)) << command.name << " made the screenshots folder";
  }
  // This one finds its folder before it looks at the connection.
  EXPECT_EQ(err(c.s.call("capture_obs_screenshot_source", Json{{"sourceName", "Cam"}})), "Not connected to OBS");
  // The folder exists although the command failed, since the directory is settled before the
  // connection is checked.
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(c.s.wait_log("[OBS] Using screenshots directory: " + folder.string()));
  quiet_period(200ms);
  EXPECT_EQ(c.fake.requests().size(), before);
  EXPECT_TRUE(c.s.wait_log("[OBS Command] Switching to scene: A"));
}

// Two of the three inputs are PulseAudio captures, one written in upper case with a version
// suffix. Both must be left out, so the filter cannot rest on an exact lower-case match. Only Clip
// remains.
TEST(ObsControl, SourcesLeaveOutAudioOnlyInputs) {
  Studio studio;
  studio.inputs = {
      {"Clip", "6F1C2A3B-4D5E-4F60-8A7B-8C9D0E1F2A3B", "ffmpeg_source", "ffmpeg_source", false},
      {"Mic", "1a2b3c4d5e6f4a7b8c9d0e1f2a3b4c5d", "pulse_input_capture", "pulse_input_capture", false},
      {"Desk", "0a0b0c0d-0000-4000-8000-000000000003", "PULSE_INPUT_CAPTURE_v2", "PULSE_INPUT_CAPTURE", false},
  };
  Connected c(studio);
  EXPECT_EQ(
      ok(c.s.call("get_obs_sources")).dump(),
      R"([{"name":"Clip","uuid":"","kind":"ffmpeg_source","type_id":"ffmpeg_source","unversioned_type_id":"ffmpeg_source"}])");
  EXPECT_TRUE(c.s.wait_log("[OBS] Filtered 1 visual sources (excluded audio-only inputs)"));
  // The connect's GetVersion does not show up in request_lines, so the list holds just what the
  // command itself asked for.
  EXPECT_EQ(request_lines(c.fake), std::vector<std::string>{"GetInputList"});
}

TEST(ObsControl, InputListByKind) {
  Studio studio;
  // The uuids come in three spellings: upper case, without dashes, and already regular. The
  // answers must use lower case with dashes, so 1A2B3C4D5E6F... becomes 1a2b3c4d-5e6f-....
  studio.inputs = {
      {"Clip", "6F1C2A3B-4D5E-4F60-8A7B-8C9D0E1F2A3B", "ffmpeg_source", "ffmpeg_source", false},
      {"Mic", "1A2B3C4D5E6F4A7B8C9D0E1F2A3B4C5D", "pulse_input_capture", "pulse_input_capture", false},
      {"Desk", "0a0b0c0d-0000-4000-8000-000000000003", "PULSE_INPUT_CAPTURE_v2", "PULSE_INPUT_CAPTURE", false},
  };
  Connected c(studio);
  EXPECT_EQ(
      ok(c.s.call("get_obs_input_list", Json{{"inputKind", "audio_only"}})).dump(),
      R"([{"kind":"pulse_input_capture","name":"Mic","unversioned_kind":"pulse_input_capture","uuid":"1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d"},)"
      R"({"kind":"PULSE_INPUT_CAPTURE_v2","name":"Desk","unversioned_kind":"PULSE_INPUT_CAPTURE","uuid":"0a0b0c0d-0000-4000-8000-000000000003"}])");
  ASSERT_TRUE(c.s.wait_log("[OBS] Returning 2 inputs (audio_only: true)"));
  const auto lines = c.s.log_lines();
  // Gives the position of a line, or lines.size() if it is missing. A missing earlier line fails
  // its own comparison, and the last check below shows that the final line is really there.
  auto at = [&](std::string_view line) { return std::ranges::find(lines, line) - lines.begin(); };
  EXPECT_LT(at("[OBS Command] Getting input list (kind: Some(\"audio_only\"))"), at("[OBS] Retrieved 3 inputs"));
  EXPECT_LT(at("[OBS] Retrieved 3 inputs"), at("[OBS] Returning 2 inputs (audio_only: true)"));
  EXPECT_LT(at("[OBS] Returning 2 inputs (audio_only: true)"), static_cast<std::ptrdiff_t>(lines.size()));

  // Any other kind, "AUDIO_ONLY" included, is OBS's to filter.
  auto upper = ok(c.s.call("get_obs_input_list", Json{{"inputKind", "AUDIO_ONLY"}}));
  // The text goes to OBS unchanged, and the studio has no input of that kind, so the list is
  // empty. Only the exact lower-case "audio_only" is filtered on our side.
  EXPECT_EQ(upper, Json::array());
  // An explicit null counts as no kind given: the request carries no filter and all three inputs
  // return.
  auto all = ok(c.s.call("get_obs_input_list", Json{{"inputKind", nullptr}}));
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]["uuid"], "6f1c2a3b-4d5e-4f60-8a7b-8c9d0e1f2a3b");
  EXPECT_TRUE(c.s.wait_log("[OBS] Returning 3 inputs (audio_only: false)"));
  // The first request has no inputKind although "audio_only" was asked for, because that filter
  // runs on the full list after OBS has answered.
  EXPECT_EQ(request_lines(c.fake),
            (std::vector<std::string>{"GetInputList", R"(GetInputList {"inputKind":"AUDIO_ONLY"})", "GetInputList"}));
}

// Starts without a program scene, so no scene is current. Then "main" is chosen beside "Main",
// which would mark both if the comparison ignored case.
TEST(ObsControl, ScenesMarkOnlyTheExactProgramScene) {
  Studio studio;
  studio.scenes = {"Main", "main", "BRB"};
  Connected c(studio);
  const char* none_current =
      R"([{"name":"Main","uuid":"","is_group":false,"is_current":false},{"name":"main","uuid":"","is_group":false,"is_current":false},{"name":"BRB","uuid":"","is_group":false,"is_current":false}])";
  EXPECT_EQ(ok(c.s.call("get_obs_scenes")).dump(), none_current);
  c.studio.change([](Studio& s) { s.program_scene = "main"; });
  auto scenes = ok(c.s.call("get_obs_scenes"));
  EXPECT_EQ(scenes[0]["is_current"], false);
  EXPECT_EQ(scenes[1]["is_current"], true);
  EXPECT_EQ(scenes[2]["is_current"], false);
  // An OBS with no scenes gives an empty list, not an error.
  c.studio.change([](Studio& s) { s.scenes.clear(); });
  EXPECT_EQ(ok(c.s.call("get_obs_scenes")), Json::array());
}

TEST(ObsControl, SourceVisibilityLooksTheItemUpFirst) {
  Connected c;
  EXPECT_EQ(
      ok(c.s.call("set_obs_source_visibility", Json{{"sceneName", "Main"}, {"sourceName", "Cam"}, {"visible", true}})),
      Json(nullptr));
  EXPECT_TRUE(c.s.wait_log("[OBS] Set source 'Cam' visibility to true in scene 'Main'"));
  // items[0] is Cam, which started hidden, so the request really changed the studio.
  EXPECT_TRUE(c.studio.state().items[0].enabled);
  // The id 7 in the second request comes from the answer to the first. OBS switches items by
  // number, so the name has to be resolved within the scene beforehand.
  EXPECT_EQ(request_lines(c.fake),
            (std::vector<std::string>{
                R"(GetSceneItemId {"sceneName":"Main","sourceName":"Cam"})",
                R"(SetSceneItemEnabled {"sceneName":"Main","sceneItemId":7,"sceneItemEnabled":true})"}));

  auto e =
      err(c.s.call("set_obs_source_visibility", Json{{"sceneName", "BRB"}, {"sourceName", "Cam"}, {"visible", false}}));
  // The error has three layers: the kind of failure, what the command was trying to do, and OBS's
  // own refusal with its code and comment.
  EXPECT_EQ(e,
            "Request error: Failed to find source 'Cam' in scene 'BRB': OBS refused GetSceneItemId (code 600): No "
            "scene items were found in the specified scene by that name or offset.");
  // Two requests from the successful call plus the one refused lookup make three. A fourth would
  // be a switch sent without a valid item id.
  EXPECT_EQ(request_lines(c.fake).size(), 3u) << "no SetSceneItemEnabled after a failed lookup";
}

TEST(ObsControl, InputMute) {
  Connected c;
  EXPECT_EQ(ok(c.s.call("set_obs_input_mute", Json{{"inputName", "Mic"}, {"muted", false}})), Json(nullptr));
  EXPECT_TRUE(c.s.wait_log("[OBS] Mic unmuted"));
  EXPECT_EQ(ok(c.s.call("set_obs_input_mute", Json{{"inputName", "Mic"}, {"muted", true}})), Json(nullptr));
  EXPECT_TRUE(c.s.wait_log("[OBS] Mic muted"));
  EXPECT_TRUE(c.studio.state().inputs[1].muted);
  // The name is not checked before sending: the third request below reaches OBS, and its refusal
  // becomes the error.
  EXPECT_EQ(err(c.s.call("set_obs_input_mute", Json{{"inputName", "Nope"}, {"muted", true}})),
            "Request error: Failed to set input mute: OBS refused SetInputMute (code 600): No source was found by the "
            "name of `Nope`.");
  EXPECT_EQ(request_lines(c.fake),
            (std::vector<std::string>{R"(SetInputMute {"inputName":"Mic","inputMuted":false})",
                                      R"(SetInputMute {"inputName":"Mic","inputMuted":true})",
                                      R"(SetInputMute {"inputName":"Nope","inputMuted":true})"}));
}

TEST(ObsControl, OutputsRunAndOBSRefusalsAreLayered) {
  Connected c;
  struct Step {
    const char* command;
    const char* request;
    // Its JSON type selects the check: a string is the expected error text, while null or a
    // boolean is the expected success value.
    Json answer;       // null: success null
    const char* line;  // success line, or the whole error text
  };
  // The steps share one studio, so their order matters. The second StartStream is refused because
  // the first left the stream running, and StopVirtualCam is refused because the toggle just
  // before it switched the camera off.
  const std::vector<Step> steps{
      {"start_obs_streaming", "StartStream", nullptr, "[OBS] Streaming started"},
      {"start_obs_streaming", "StartStream",
       "Request error: Failed to start streaming: OBS refused StartStream (code 500): The output is already running.",
       ""},
      {"stop_obs_streaming", "StopStream", nullptr, "[OBS] Streaming stopped"},
      {"start_obs_recording", "StartRecord", nullptr, "[OBS] Recording started"},
      {"stop_obs_recording", "StopRecord", nullptr, "[OBS] Recording stopped"},
      {"stop_obs_recording", "StopRecord",
       "Request error: Failed to stop recording: OBS refused StopRecord (code 501): The output is not running.", ""},
      {"get_obs_virtual_cam_status", "GetVirtualCamStatus", false, "[OBS] Virtual camera status: false"},
      {"start_obs_virtual_cam", "StartVirtualCam", nullptr, "[OBS] Virtual camera started"},
      {"get_obs_virtual_cam_status", "GetVirtualCamStatus", true, "[OBS] Virtual camera status: true"},
      {"toggle_obs_virtual_cam", "ToggleVirtualCam", nullptr, "[OBS] Virtual camera toggled"},
      {"stop_obs_virtual_cam", "StopVirtualCam",
       "Request error: Failed to stop virtual camera: OBS refused StopVirtualCam (code 501): The output is not "
       "running.",
       ""},
      {"switch_obs_scene", "SetCurrentProgramScene",
       "Request error: Failed to switch scene: OBS refused SetCurrentProgramScene (code 600): No source was found by "
       "the name of `Nowhere`.",
       ""},
      {"switch_obs_scene", "SetCurrentProgramScene", nullptr, "[OBS] Scene: BRB"},
  };
  std::vector<std::string> types;
  // A success line could be due more than once. Counting up before each wait asks for the nth
  // occurrence, so an earlier line cannot satisfy a later step.
  std::map<std::string, std::size_t> successes;  // how often each line is due so far
  for (const auto& step : steps) {
    Json args = Json::object();
    // An empty line marks the step that should fail, so that one gets the scene that does not
    // exist and the other gets BRB.
    if (std::string_view(step.command) == "switch_obs_scene") args["sceneName"] = *step.line ? "BRB" : "Nowhere";
    const Json answer = c.s.call(step.command, args);
    if (step.answer.is_string()) {
      EXPECT_EQ(err(answer), step.answer) << step.command;
    } else {
      EXPECT_EQ(ok(answer), step.answer) << step.command;
      EXPECT_TRUE(c.s.wait_log(step.line, ++successes[step.line])) << step.line;
    }
    types.emplace_back(step.request);
  }
  std::vector<std::string> got;
  for (const auto& r : c.fake.requests()) {
    // GetVersion belongs to the connect and not to a step, so it is left out before comparing.
    if (r["type"] != "GetVersion") got.push_back(r["type"]);
  }
  EXPECT_EQ(got, types);
  EXPECT_EQ(c.s.count_log("[OBS] Scene: Nowhere"), 0u);
  EXPECT_EQ(c.studio.state().program_scene, "BRB");
}

// Answers in shapes OBS does not send: the command fails with its message and
// a description of what is wrong, and nothing else breaks.
TEST(ObsControl, AnswersOfTheWrongShapeFailTheRequest) {
  Connected c;
  struct Case {
    const char* name;
    const char* request;
    Json data;
    const char* command;
    Json args;
    const char* error_prefix;
  };
  // Each row damages one part of an otherwise plausible answer: a text for a list, a number for a
  // name, a text for a boolean, or a missing field. The prefix tells which command's message must
  // lead the error.
  const std::vector<Case> cases{
      {"scenes not a list", "GetSceneList", Json{{"scenes", "Main"}}, "get_obs_scenes", Json::object(),
       "Request error: Failed to get scenes: "},
      {"scene name a number", "GetSceneList", Json{{"scenes", Json::array({Json{{"sceneName", 1}}})}}, "get_obs_scenes",
       Json::object(), "Request error: Failed to get scenes: "},
      {"input kind a number", "GetInputList",
       Json{{"inputs", Json::array({Json{{"inputName", "Cam"}, {"inputKind", 4}, {"unversionedInputKind", "v4l2"}}})}},
       "get_obs_sources", Json::object(), "Request error: Failed to get sources: "},
      {"uuid not a uuid", "GetInputList",
       Json{{"inputs", Json::array({Json{{"inputName", "Cam"},
                                         {"inputUuid", "cam-1"},
                                         {"inputKind", "v4l2_input"},
                                         {"unversionedInputKind", "v4l2_input"}}})}},
       "get_obs_input_list", Json::object(), "Request error: Failed to get input list: "},
      {"item id a text", "GetSceneItemId", Json{{"sceneItemId", "7"}}, "set_obs_source_visibility",
       Json{{"sceneName", "Main"}, {"sourceName", "Cam"}, {"visible", true}},
       "Request error: Failed to find source 'Cam' in scene 'Main': "},
      {"status without outputActive", "GetVirtualCamStatus", Json{{"outputPaused", false}},
       "get_obs_virtual_cam_status", Json::object(), "Request error: Failed to get virtual camera status: "},
      {"status a text", "GetVirtualCamStatus", Json{{"outputActive", "true"}}, "get_obs_virtual_cam_status",
       Json::object(), "Request error: Failed to get virtual camera status: "},
  };
  for (const auto& row : cases) {
    // The script stays in the fake after the loop moves on, so row is captured by copy. The
    // connection object outlives the fake's use of it and can be captured by reference.
    c.fake.script([&, row](const std::string& type, const Json& data) -> std::optional<FakeObs::Answer> {
      if (type == row.request) {
        FakeObs::Answer a;
        a.data = row.data;
        return a;
      }
      // Requests other than the damaged one get the studio's normal answer, so the failure can
      // come only from the row's data.
      return c.studio.answer(type, data);
    });
    auto e = err(c.s.call(row.command, row.args));
    EXPECT_TRUE(e.get<std::string>().starts_with(row.error_prefix)) << row.name << ": " << e;
    // The prefix alone is not enough: some description of the wrong shape must follow it.
    EXPECT_GT(e.get<std::string>().size(), std::string_view(row.error_prefix).size()) << row.name;
    // An empty reason in the middle of the layers would leave two colons in a row, and one at the
    // end a trailing colon. The two checks catch one case each.
    EXPECT_EQ(e.get<std::string>().find(": : "), std::string::npos) << "a reason went missing: " << e;
    EXPECT_FALSE(e.get<std::string>().ends_with(": ")) << "a reason went missing: " << e;
  }
  // Answer fields that are not used may be missing (StopRecord, ToggleVirtualCam).
  c.fake.script([](const std::string&, const Json&) { return FakeObs::Answer{}; });
  EXPECT_EQ(ok(c.s.call("stop_obs_recording")), Json(nullptr));
  EXPECT_EQ(ok(c.s.call("toggle_obs_virtual_cam")), Json(nullptr));
  // None of the malformed answers may cost the connection.
  EXPECT_EQ(ok(c.s.call("get_obs_connection_status"))["is_connected"], true);
}

// A refused input names its place in the list and what is wrong with it, so
// that a streamer (or a bug report) can tell which answer OBS sent.
TEST(ObsControl, ARefusedInputSaysWhatIsWrongWithIt) {
  Connected c;
  // The base input has no inputUuid. The variants below copy it and change what their case needs,
  // so a row differs from a readable input just where its name says.
  const Json cam_of_obs_29{
      {"inputKind", "color_source_v3"}, {"inputName", "Cam"}, {"unversionedInputKind", "color_source"}};
  Json cam_not_a_uuid = cam_of_obs_29;
  cam_not_a_uuid["inputUuid"] = "cam-1";
  Json mic = cam_of_obs_29;
  mic["inputName"] = "Mic";
  mic["inputUuid"] = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
  Json cam_uuid_a_number = cam_of_obs_29;
  cam_uuid_a_number["inputUuid"] = 7;
  Json cam_without_name = cam_of_obs_29;
  cam_without_name.erase("inputName");
  struct Case {
    const char* name;
    Json inputs;
    const char* command;
    const char* error;
  };
  // The number in the message is the zero-based place in the list. In the first row the good Mic
  // comes first and the damaged Cam second, so the error says input 1; the other rows hold a
  // single input at 0.
  const std::vector<Case> cases{
      {"uuid not a text", Json::array({mic, cam_uuid_a_number}), "get_obs_input_list",
       "Request error: Failed to get input list: input 1: the answer's `inputUuid` is not a text"},
      {"name missing", Json::array({cam_without_name}), "get_obs_sources",
       "Request error: Failed to get sources: input 0: the answer has no `inputName`"},
      {"uuid not a uuid", Json::array({cam_not_a_uuid}), "get_obs_input_list",
       R"(Request error: Failed to get input list: input 0: `inputUuid` "cam-1" is not a UUID)"},
      {"not an object", Json::array({"Cam"}), "get_obs_sources",
       "Request error: Failed to get sources: input 0: not an object"},
  };
  for (const auto& row : cases) {
    c.fake.script([&, row](const std::string& type, const Json& data) -> std::optional<FakeObs::Answer> {
      if (type != "GetInputList") return c.studio.answer(type, data);
      FakeObs::Answer a;
      a.data = Json{{"inputs", row.inputs}};
      return a;
    });
    EXPECT_EQ(err(c.s.call(row.command)), row.error) << row.name;
  }

  // An obs-websocket 5.1 list (no uuids at all) and a list of both kinds read;
  // the input without one is listed with an empty uuid.
  c.fake.script([&](const std::string& type, const Json& data) -> std::optional<FakeObs::Answer> {
    if (type != "GetInputList") return c.studio.answer(type, data);
    FakeObs::Answer a;
    // Puts an input with a uuid beside one without, in that order, and the answer must keep the
    // order.
    a.data = Json{{"inputs", Json::array({mic, cam_of_obs_29})}};
    return a;
  });
  EXPECT_EQ(ok(c.s.call("get_obs_input_list")).dump(),
            R"([{"kind":"color_source_v3","name":"Mic","unversioned_kind":"color_source",)"
            R"("uuid":"1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d"},)"
            R"({"kind":"color_source_v3","name":"Cam","unversioned_kind":"color_source","uuid":""}])");
  // Mic was copied from the color source and changed only in name and uuid. Its kind is not an
  // audio one, so the visual filter keeps both.
  EXPECT_EQ(ok(c.s.call("get_obs_sources")).size(), 2u);
}

TEST(ObsControl, ConnectionLostWhileARequestWaits) {
  Connected c;
  c.fake.script([](const std::string& type, const Json&) -> std::optional<FakeObs::Answer> {
    if (type == "SetCurrentProgramScene") return std::nullopt;  // never answered
    return FakeObs::Answer{};
  });
  // Sends the command and returns its id without waiting for the answer. A plain call would block
  // here, as the answer is held back until the socket closes.
  const auto id = c.s.send_call("switch_obs_scene", Json{{"sceneName", "BRB"}});
  // GetVersion from the connect is the first request and the scene switch the second. Closing
  // before the second arrives would test a command without a connection instead of one that is
  // waiting.
  c.fake.wait_requests(2);
  c.fake.close_all();
  const auto answer = c.s.answer(id);
  const auto e = err(answer).get<std::string>();
  EXPECT_TRUE(e.starts_with("Request error: Failed to switch scene: ")) << e;
  EXPECT_EQ(c.s.count_log("[OBS] Scene: BRB"), 0u);
  // The listener then reports the loss, and the next command finds no connection.
  EXPECT_TRUE(eventually([&] { return ok(c.s.call("get_obs_connection_status"))["last_error"] == "Connection lost"; }));
  // Safe to expect only after the loss has been stored: before that, the command could still find
  // the old connection and fail with another text.
  EXPECT_EQ(err(c.s.call("switch_obs_scene", Json{{"sceneName", "BRB"}})), "Not connected to OBS");
}

// A timestamp of the file names, read as UTC.
std::time_t utc_seconds(const std::string& stamp) {
  // timegm reads the fields as UTC whatever the zone of the test process, where mktime would apply
  // the local one. Example: 19700102_000000 gives 86400.
  std::tm parts{};
  strptime(stamp.c_str(), "%Y%m%d_%H%M%S", &parts);
  return timegm(&parts);
}

TEST(ObsControl, ScreenshotNamesAreUtcAndNeverShared) {
  DriverOptions options;
  // Tokyo is nine hours ahead of UTC, so a name made from local time would be off by 32400
  // seconds, far beyond the 120 allowed below.
  options.env["TZ"] = "Asia/Tokyo";
  Studio studio = streamer_studio();
  // The blank and the slash must both become underscores in the file name. A slash left in would
  // turn the rest of the name into a subfolder.
  studio.inputs.push_back(
      {"Game Capture/Main", "0a0b0c0d-0000-4000-8000-000000000009", "xcomposite_input", "xcomposite_input", false});
  Connected c(studio, options);
  // Two at once, then two more: four captures, very likely within a second or two.
  const Json args{{"sourceName", "Game Capture/Main"}, {"directory", "/tmp/shots"}};
  // Both captures are sent before either answer is read, so they can be in progress together and
  // compete for the same name.
  const auto first = c.s.send_call("capture_obs_screenshot_source_to_directory", args);
  const auto second = c.s.send_call("capture_obs_screenshot_source_to_directory", args);
  EXPECT_EQ(ok(c.s.answer(first)), Json(nullptr));
  EXPECT_EQ(ok(c.s.answer(second)), Json(nullptr));
  EXPECT_EQ(ok(c.s.call("capture_obs_screenshot_source_to_directory", args)), Json(nullptr));
  EXPECT_EQ(ok(c.s.call("capture_obs_screenshot_source_to_directory", args)), Json(nullptr));
  const std::time_t now = std::time(nullptr);

  // Group 1 is the fixed-length timestamp and group 2 the optional counter. For
  // ..._20240102_030405_2.png they are 20240102_030405 and _2; without a counter group 2 is empty.
  const std::regex shape(R"(^/tmp/shots/screenshot_Game_Capture_Main_(\d{8}_\d{6})(_\d+)?\.png$)");
  std::map<std::string, std::vector<std::string>> by_second;
  const auto requests = c.fake.requests();
  std::size_t saves = 0;
  for (const auto& r : requests) {
    if (r["type"] != "SaveSourceScreenshot") continue;
    ++saves;
    const auto& data = r["data"];
    // Exactly the source, the format and the path.
    EXPECT_EQ(data.size(), 3u) << data << ": no size or quality is asked for";
    EXPECT_EQ(data["sourceName"], "Game Capture/Main");
    EXPECT_EQ(data["imageFormat"], "png");
    const std::string path = data["imageFilePath"];
    // The match refers to characters inside path, so path is a named copy that lives as long as
    // the match does.
    std::smatch m;
    ASSERT_TRUE(std::regex_match(path, m, shape)) << path;
    EXPECT_LE(std::abs(now - utc_seconds(m[1])), 120) << path << " is not in UTC";
    by_second[m[1]].push_back(m[2]);
  }
  EXPECT_EQ(saves, 4u);
  // Captures within one second must use the plain name, then _2, _3 and so on without gaps: three
  // of them give "", "_2" and "_3". Both lists are sorted, since parallel captures may reach OBS
  // in either order.
  for (auto& [second_text, suffixes] : by_second) {
    std::ranges::sort(suffixes);
    std::vector<std::string> expected{""};
    for (std::size_t n = 2; n <= suffixes.size(); ++n) expected.push_back(fmt::format("_{}", n));
    std::ranges::sort(expected);
    EXPECT_EQ(suffixes, expected) << "captures within " << second_text;
  }
  EXPECT_TRUE(c.s.wait_log("[OBS Command] Capturing screenshot of source 'Game Capture/Main' to: /tmp/shots", 4));
  EXPECT_EQ(c.studio.state().screenshots.size(), 4u);
}

TEST(ObsControl, ScreenshotOfTheOutputIntoTheDefaultFolder) {
  TempDir cwd;
  ScopedCwd in(cwd.path());
  Connected c;
  const auto folder = (cwd.path() / "obs_screenshots").string();
  EXPECT_EQ(ok(c.s.call("capture_obs_screenshot_output")), Json(nullptr));
  // The line ends in a path with a timestamp, which the test cannot know beforehand, so it waits
  // for the fixed beginning instead of a whole line.
  ASSERT_TRUE(c.s.wait_for([](const DriverOutput& out) {
    return std::ranges::any_of(
        out.log_lines(), [](const std::string& l) { return l.starts_with("[OBS] Screenshot saved successfully: "); });
  }));
  const auto lines = c.s.log_lines();
  std::vector<std::string> ours;
  // Keeps the screenshot lines in their logged order, so the four checks below also fix the
  // sequence: command, folder, saving, saved.
  for (const auto& line : lines) {
    if (line.starts_with("[OBS Command] Capturing") || line.starts_with("[OBS] Using") ||
        line.starts_with("[OBS] Saving") || line.starts_with("[OBS] Screenshot"))
      ours.push_back(line);
  }
  ASSERT_EQ(ours.size(), 4u);
  EXPECT_EQ(ours[0], "[OBS Command] Capturing screenshot of current output");
  EXPECT_EQ(ours[1], "[OBS] Using screenshots directory: " + folder);
  // The path comes from the request that the studio received, so the log lines are compared with
  // what OBS was really told to write.
  const std::string path = c.studio.state().screenshots.at(0);
  EXPECT_TRUE(path.starts_with(folder + "/screenshot_Main_")) << path;
  EXPECT_EQ(ours[2], "[OBS] Saving screenshot: Main -> " + path);
  EXPECT_EQ(ours[3], "[OBS] Screenshot saved successfully: " + path);

  // A name already on disk is not taken: files for the coming half minute.
  const std::time_t from = std::time(nullptr);
  // Takes the plain name for each of the 30 seconds from now on. Whichever of them the next
  // capture falls in, its first choice is on disk already and it has to move to _2.
  for (std::time_t t = from; t < from + 30; ++t) {
    std::tm parts{};
    // UTC, like the capture names. Local time would block other names and leave the real one free.
    gmtime_r(&t, &parts);
    std::array<char, 32> stamp{};
    const auto length = std::strftime(stamp.data(), stamp.size(), "%Y%m%d_%H%M%S", &parts);
    // The first capture has already made the folder, which an ofstream would not do. The temporary
    // stream closes at the end of the statement, so the file is on disk before the next capture.
    std::ofstream(fs::path(folder) / fmt::format("screenshot_Main_{}.png", std::string_view(stamp.data(), length)))
        .put('x');
  }
  EXPECT_EQ(ok(c.s.call("capture_obs_screenshot_output")), Json(nullptr));
  const std::string next = c.studio.state().screenshots.at(1);
  EXPECT_TRUE(std::regex_match(next, std::regex(R"(.*/screenshot_Main_\d{8}_\d{6}_2\.png$)"))) << next;

  // OBS without a program scene: the failure is logged and no save is asked for.
  c.studio.change([](Studio& s) { s.program_scene.reset(); });
  // Taken just before the failing call, so the later comparison shows that no save reached OBS.
  // The program scene must be known before a file name can be built.
  const auto saves = c.studio.state().screenshots.size();
  auto e = err(c.s.call("capture_obs_screenshot_output_to_directory", Json{{"directory", "/nowhere/at/all"}}));
  EXPECT_EQ(e,
            "Request error: Failed to get current program scene: OBS refused GetCurrentProgramScene (code 600): "
            "There is no current program scene.");
  EXPECT_TRUE(
      c.s.wait_log("[OBS] Failed to get current program scene: OBS refused GetCurrentProgramScene (code "
                   "600): There is no current program scene."));
  EXPECT_EQ(c.studio.state().screenshots.size(), saves);
  // The command failed while asking for the scene, and the given directory was not created.
  EXPECT_FALSE(fs::exists("/nowhere/at/all"));

  // OBS refusing the save: the message is logged and returned.
  auto refused = err(c.s.call("capture_obs_screenshot_source", Json{{"sourceName", "Ghost"}}));
  EXPECT_EQ(refused,
            "Request error: Failed to save screenshot to OBS directory: OBS refused SaveSourceScreenshot "
            "(code 600): No source was found by the name of `Ghost`.");
  EXPECT_TRUE(
      c.s.wait_log("[OBS] Failed to save screenshot to OBS directory: OBS refused SaveSourceScreenshot "
                   "(code 600): No source was found by the name of `Ghost`."));
}

}  // namespace
}  // namespace lumisk::test
