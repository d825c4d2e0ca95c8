#include "graph/executor/graph_event.h"

#include <iterator>

namespace lumisk {

std::string_view graph_event_kind_name(const GraphEvent& event) {
  static constexpr std::string_view kNames[] = {"VtsHotkeyTriggered",
                                                "VtsModelLoaded",
                                                "VtsFaceTrackingChanged",
                                                "VtsParameterValueChanged",
                                                "ExecuteNode",
                                                "KeyboardShortcutPressed",
                                                "TwitchFollower",
                                                "TwitchSubscribe",
                                                "TwitchGiftSub",
                                                "TwitchCheer",
                                                "TwitchRaid",
                                                "TwitchChat",
                                                "TwitchBan",
                                                "TwitchStreamStatus",
                                                "WindowsFocusChanged",
                                                "ObsStreamStatus",
                                                "ObsSceneChanged",
                                                "ObsSourceVisibility",
                                                "ObsRecordingState",
                                                "ObsSceneTransitionStarted",
                                                "ObsSceneTransitionEnded",
                                                "ObsFilterEnableState",
                                                "ObsMediaInputAction",
                                                "ObsInputMuteState",
                                                "ObsInputVolumeChanged",
                                                "ObsVirtualCamState",
                                                "ObsScreenshotSaved"};
  static_assert(std::size(kNames) == std::variant_size_v<GraphEvent>);
  return kNames[event.index()];
}

}  // namespace lumisk
