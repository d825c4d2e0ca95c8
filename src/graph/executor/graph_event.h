// The events that trigger graphs. Every source posts one `GraphEvent` on the
// queue of the current `GraphProcessor` (see graph_processor.h, `post`); the
// processor's run task handles them one at a time in arrival order.
//
// The kinds, in this order (the variant index is the kind's number):
//   0-3   VTube Studio: hotkey, model loaded, face tracking, parameter value
//   4-5   direct: run one named node (ExecuteNode, KeyboardShortcutPressed)
//   6-13  Twitch: follower, subscribe, gift sub, cheer, raid, chat, ban, stream status
//   14    focused window changed
//   15-26 OBS: stream, scene, source visibility, recording, transitions,
//         filter, media input, input mute, input volume, virtual camera, screenshot
// Fields are listed in their declared order; texts are owned strings.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "graph/events/window_info.h"

namespace lumisk {

class RunBudget;

struct VtsHotkeyTriggered {
  static constexpr std::string_view kind_name = "VtsHotkeyTriggered";
  std::string hotkey_id;
};
struct VtsModelLoaded {
  static constexpr std::string_view kind_name = "VtsModelLoaded";
  bool model_loaded = false;
  std::string model_name;
  std::string model_id;
};
struct VtsFaceTrackingChanged {
  static constexpr std::string_view kind_name = "VtsFaceTrackingChanged";
  bool face_found = false;
  bool left_hand_found = false;
  bool right_hand_found = false;
};
struct VtsParameterValueChanged {
  static constexpr std::string_view kind_name = "VtsParameterValueChanged";
  std::string parameter_name;
  double old_value = 0.0;
  double new_value = 0.0;
  std::chrono::system_clock::time_point timestamp{};
};

// Runs one node of one instance. `hops` counts the edges and trigger-function
// posts that led here (0 for a command or a trigger source); chains stop at
// GraphProcessor::kMaxPropagationHops. `budget` is the run budget of the root
// event whose cascade posted it, with this run already taken from it; none
// makes the event a root of its own. Sources outside the engine leave both
// at their defaults.
struct ExecuteNode {
  static constexpr std::string_view kind_name = "ExecuteNode";
  std::string instance_id;
  std::string node_id;
  std::uint32_t hops = 0;
  std::shared_ptr<RunBudget> budget;
};
// Note the field order, reversed from ExecuteNode.
struct KeyboardShortcutPressed {
  static constexpr std::string_view kind_name = "KeyboardShortcutPressed";
  std::string node_id;
  std::string instance_id;
};

struct TwitchFollower {
  static constexpr std::string_view kind_name = "TwitchFollower";
  std::string user_name;
};
struct TwitchSubscribe {
  static constexpr std::string_view kind_name = "TwitchSubscribe";
  std::string user_name;
  std::string tier;
  bool is_gift = false;
};
struct TwitchGiftSub {
  static constexpr std::string_view kind_name = "TwitchGiftSub";
  std::string gifter_name;
  std::string gifter_login;
  std::uint32_t gift_count = 0;
  std::string tier;
  std::optional<std::uint32_t> cumulative_total;
  bool is_anonymous = false;
};
struct TwitchCheer {
  static constexpr std::string_view kind_name = "TwitchCheer";
  std::string user_name;
  std::uint32_t bits = 0;
  std::string message;
  bool is_anonymous = false;
};
struct TwitchRaid {
  static constexpr std::string_view kind_name = "TwitchRaid";
  std::string raider_name;
  std::uint32_t viewers = 0;
};
struct TwitchChat {
  static constexpr std::string_view kind_name = "TwitchChat";
  std::string message_id;
  std::string user_name;
  std::string user_login;
  std::string user_id;
  std::string message;
  std::string message_type;
  bool is_broadcaster = false;
  bool is_moderator = false;
  bool is_subscriber = false;
  bool is_vip = false;
  bool is_artist = false;
  bool is_command = false;
  std::uint32_t bits = 0;
  bool is_reply = false;
};
struct TwitchBan {
  static constexpr std::string_view kind_name = "TwitchBan";
  std::string user_name;
  std::string user_id;
  std::string user_login;
  std::string moderator_name;
  std::string moderator_id;
  std::string moderator_login;
  std::optional<std::string> reason;
  bool is_permanent = false;  // false: a timeout
  std::string banned_at;
  std::optional<std::string> ends_at;
};
struct TwitchStreamStatus {
  static constexpr std::string_view kind_name = "TwitchStreamStatus";
  std::string stream_type;  // "live" or "offline", compared exactly
  std::string broadcaster_user_name;
  std::string broadcaster_user_id;
  std::string broadcaster_user_login;
  std::optional<std::string> title;
  std::optional<std::string> category_name;
  std::optional<std::int64_t> viewer_count;
  std::optional<std::string> started_at;
};

struct WindowsFocusChanged {
  static constexpr std::string_view kind_name = "WindowsFocusChanged";
  std::optional<WindowInfo> previous_app;
  std::optional<WindowInfo> current_app;
};

struct ObsStreamStatus {
  static constexpr std::string_view kind_name = "ObsStreamStatus";
  std::string state;
  std::optional<std::uint64_t> duration;
};
struct ObsSceneChanged {
  static constexpr std::string_view kind_name = "ObsSceneChanged";
  std::string scene_name;
  std::string scene_uuid;
};
struct ObsSourceVisibility {
  static constexpr std::string_view kind_name = "ObsSourceVisibility";
  std::string source_name;
  std::string source_uuid;
  std::string scene_name;
  std::string scene_uuid;
  bool visible = false;
};
struct ObsRecordingState {
  static constexpr std::string_view kind_name = "ObsRecordingState";
  std::string state;
  std::optional<std::string> file_path;
  std::optional<std::uint64_t> duration;
};
struct ObsSceneTransitionStarted {
  static constexpr std::string_view kind_name = "ObsSceneTransitionStarted";
  std::string transition_name;
  std::string transition_uuid;
};
struct ObsSceneTransitionEnded {
  static constexpr std::string_view kind_name = "ObsSceneTransitionEnded";
  std::string transition_name;
  std::string transition_uuid;
};
struct ObsFilterEnableState {
  static constexpr std::string_view kind_name = "ObsFilterEnableState";
  std::string source_name;
  std::string filter_name;
  bool enabled = false;
};
struct ObsMediaInputAction {
  static constexpr std::string_view kind_name = "ObsMediaInputAction";
  std::string input_name;
  std::string input_uuid;
  std::string action;
};
struct ObsInputMuteState {
  static constexpr std::string_view kind_name = "ObsInputMuteState";
  std::string input_name;
  std::string input_uuid;
  bool muted = false;
};
struct ObsInputVolumeChanged {
  static constexpr std::string_view kind_name = "ObsInputVolumeChanged";
  std::string input_name;
  std::string input_uuid;
  double volume = 0.0;
};
struct ObsVirtualCamState {
  static constexpr std::string_view kind_name = "ObsVirtualCamState";
  bool active = false;
  std::string state;
};
struct ObsScreenshotSaved {
  static constexpr std::string_view kind_name = "ObsScreenshotSaved";
  std::string file_path;
};

using GraphEvent =
    std::variant<VtsHotkeyTriggered, VtsModelLoaded, VtsFaceTrackingChanged, VtsParameterValueChanged, ExecuteNode,
                 KeyboardShortcutPressed, TwitchFollower, TwitchSubscribe, TwitchGiftSub, TwitchCheer, TwitchRaid,
                 TwitchChat, TwitchBan, TwitchStreamStatus, WindowsFocusChanged, ObsStreamStatus, ObsSceneChanged,
                 ObsSourceVisibility, ObsRecordingState, ObsSceneTransitionStarted, ObsSceneTransitionEnded,
                 ObsFilterEnableState, ObsMediaInputAction, ObsInputMuteState, ObsInputVolumeChanged,
                 ObsVirtualCamState, ObsScreenshotSaved>;

// The kind's `kind_name` ("ExecuteNode"), for log lines.
std::string_view graph_event_kind_name(const GraphEvent& event);

}  // namespace lumisk
