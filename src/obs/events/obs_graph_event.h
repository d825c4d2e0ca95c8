// The record in which the back end forwards an OBS Studio event to the page
// ("obs-graph-event" and "obs-event" carry it). Fifteen kinds, each a plain
// record; its JSON form is one object with "type" (the kind's name) first,
// then every field of the kind in declared order under its own name, an
// absent value as null. The graph engine never sees it: OBS events reach the
// graphs as GraphEvent kinds of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "json/json.h"

namespace lumisk {

namespace obs_graph_event {

struct StreamStateChanged {
  std::string state;
  std::optional<std::uint64_t> duration;
};
struct RecordStateChanged {
  std::string state;
  std::optional<std::string> file_path;
  std::optional<std::uint64_t> duration;
};
struct VirtualCamStateChanged {
  bool active = false;
  std::string state;
};
struct ScreenshotSaved {
  std::string file_path;
};
struct SceneChanged {
  std::string scene_name;
  std::string scene_uuid;
};
struct SceneTransitionStarted {
  std::string transition_name;
  std::string transition_uuid;
};
struct SceneTransitionEnded {
  std::string transition_name;
  std::string transition_uuid;
};
struct SourceVisibilityChanged {
  std::string source_name;
  std::string source_uuid;
  std::string scene_name;
  std::string scene_uuid;
  bool visible = false;
};
struct ProfileChanged {
  std::string profile_name;
};
struct SceneCollectionChanged {
  std::string collection_name;
};
struct StudioModeStateChanged {
  bool enabled = false;
};
struct FilterEnableStateChanged {
  std::string source_name;
  std::string filter_name;
  bool enabled = false;
};
struct MediaInputActionTriggered {
  std::string input_name;
  std::string input_uuid;
  std::string action;
};
struct InputMuteStateChanged {
  std::string input_name;
  std::string input_uuid;
  bool muted = false;
};
struct InputVolumeChanged {
  std::string input_name;
  std::string input_uuid;
  double volume = 0.0;  // not finite: written as null
};

}  // namespace obs_graph_event

using OBSGraphEvent = std::variant<
    obs_graph_event::StreamStateChanged, obs_graph_event::RecordStateChanged, obs_graph_event::VirtualCamStateChanged,
    obs_graph_event::ScreenshotSaved, obs_graph_event::SceneChanged, obs_graph_event::SceneTransitionStarted,
    obs_graph_event::SceneTransitionEnded, obs_graph_event::SourceVisibilityChanged, obs_graph_event::ProfileChanged,
    obs_graph_event::SceneCollectionChanged, obs_graph_event::StudioModeStateChanged,
    obs_graph_event::FilterEnableStateChanged, obs_graph_event::MediaInputActionTriggered,
    obs_graph_event::InputMuteStateChanged, obs_graph_event::InputVolumeChanged>;

// The record's JSON form (the payload of both events).
Json obs_graph_event_to_json(const OBSGraphEvent& event);

}  // namespace lumisk
