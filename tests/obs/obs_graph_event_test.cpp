// The JSON form of OBSGraphEvent: "type" first, then every field in declared
// order, absent values as null.
#include "obs/events/obs_graph_event.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>

namespace lumisk {
namespace {

using namespace obs_graph_event;

// Checks the JSON text of graph events through one parameterised test. A row pairs an event with
// the exact text expected for it, and the test converts the event with obs_graph_event_to_json,
// dumps the result and compares the two strings. Because the comparison is on text, key order,
// spacing and escaping count as much as the values. The rows share no state and can run in any
// order.
struct FormCase {
  std::string name;
  // GoogleTest finds this by argument-dependent lookup and uses it to print the parameter. The
  // suite below passes no name generator, so its tests are numbered and this name is what
  // identifies a failing row.
  friend void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }
  // Rows give a concrete event such as ProfileChanged{"P"}, which converts to OBSGraphEvent. The
  // rows fill the members by position, so their order here matters.
  OBSGraphEvent event;
  std::string json;
};

class ObsGraphEventForm : public ::testing::TestWithParam<FormCase> {};

TEST_P(ObsGraphEventForm, Writes) { EXPECT_EQ(json::dump(obs_graph_event_to_json(GetParam().event)), GetParam().json); }

// The rows cover the less obvious values too: an empty uuid stays "" and does not become null,
// while an absent duration does. JSON has no NaN or infinity, so both volumes that are not finite
// are expected as null, where 0.5 is written as it is. In the scene name, quotes and the backslash
// are escaped but the UTF-8 characters stay raw.
INSTANTIATE_TEST_SUITE_P(
    Obs, ObsGraphEventForm,
    ::testing::Values(
        FormCase{"RecordWithoutPath", RecordStateChanged{"Stopped", std::nullopt, std::nullopt},
                 R"({"type":"RecordStateChanged","state":"Stopped","file_path":null,"duration":null})"},
        FormCase{"RecordWithPathAndDuration", RecordStateChanged{"Started", "/v/a.mkv", 120},
                 R"({"type":"RecordStateChanged","state":"Started","file_path":"/v/a.mkv","duration":120})"},
        FormCase{"StreamWithoutDuration", StreamStateChanged{"Starting", std::nullopt},
                 R"({"type":"StreamStateChanged","state":"Starting","duration":null})"},
        FormCase{"VirtualCamActiveBeforeState", VirtualCamStateChanged{true, "Started"},
                 R"({"type":"VirtualCamStateChanged","active":true,"state":"Started"})"},
        FormCase{"ScreenshotSaved", ScreenshotSaved{"/s.png"}, R"({"type":"ScreenshotSaved","file_path":"/s.png"})"},
        FormCase{"SceneNameEscapedAndRawUtf8", SceneChanged{"say \"hi\" \\ 配信", ""},
                 R"({"type":"SceneChanged","scene_name":"say \"hi\" \\ 配信","scene_uuid":""})"},
        FormCase{"TransitionStarted", SceneTransitionStarted{"Fade", "t1"},
                 R"({"type":"SceneTransitionStarted","transition_name":"Fade","transition_uuid":"t1"})"},
        FormCase{"TransitionEnded", SceneTransitionEnded{"Cut", ""},
                 R"({"type":"SceneTransitionEnded","transition_name":"Cut","transition_uuid":""})"},
        FormCase{"SourceVisibility", SourceVisibilityChanged{"Cam", "", "Main", "", false},
                 R"({"type":"SourceVisibilityChanged","source_name":"Cam","source_uuid":"","scene_name":"Main",)"
                 R"("scene_uuid":"","visible":false})"},
        FormCase{"Profile", ProfileChanged{"P"}, R"({"type":"ProfileChanged","profile_name":"P"})"},
        FormCase{"Collection", SceneCollectionChanged{"C"},
                 R"({"type":"SceneCollectionChanged","collection_name":"C"})"},
        FormCase{"StudioMode", StudioModeStateChanged{true}, R"({"type":"StudioModeStateChanged","enabled":true})"},
        FormCase{"Filter", FilterEnableStateChanged{"Cam", "Blur", false},
                 R"({"type":"FilterEnableStateChanged","source_name":"Cam","filter_name":"Blur","enabled":false})"},
        FormCase{"Media", MediaInputActionTriggered{"Clip", "u", "play"},
                 R"({"type":"MediaInputActionTriggered","input_name":"Clip","input_uuid":"u","action":"play"})"},
        FormCase{"Mute", InputMuteStateChanged{"Mic", "", true},
                 R"({"type":"InputMuteStateChanged","input_name":"Mic","input_uuid":"","muted":true})"},
        FormCase{"VolumeHalf", InputVolumeChanged{"Mic", "", 0.5},
                 R"({"type":"InputVolumeChanged","input_name":"Mic","input_uuid":"","volume":0.5})"},
        FormCase{"VolumeNotFinite", InputVolumeChanged{"Mic", "", std::numeric_limits<double>::quiet_NaN()},
                 R"({"type":"InputVolumeChanged","input_name":"Mic","input_uuid":"","volume":null})"},
        FormCase{"VolumeInfinite", InputVolumeChanged{"Mic", "", -std::numeric_limits<double>::infinity()},
                 R"({"type":"InputVolumeChanged","input_name":"Mic","input_uuid":"","volume":null})"}));

}  // namespace
}  // namespace lumisk
