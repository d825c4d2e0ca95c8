// Which handler takes a trigger event.
#include <type_traits>
#include <variant>

#include "graph/executor/graph_processor.h"
#include "runtime/log.h"
#include "runtime/runtime.h"

namespace lumisk {

asio::awaitable<void> GraphProcessor::handle_trigger_event(GraphEvent event) const {
  // Every awaited task is made in a statement of its own: g++ 12 destroys
  // temporaries of a co_await expression twice.
  // The VTube Studio kinds are handled in this step, without suspending:
  // their nodes run in tasks of their own.
  bool handled = true;
  std::optional<asio::awaitable<void>> handling = std::visit(
      [this, &handled](auto& e) -> std::optional<asio::awaitable<void>> {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, VtsHotkeyTriggered>) {
          handle_vts_hotkey_trigger(e.hotkey_id);
          return std::nullopt;
        } else if constexpr (std::is_same_v<E, VtsModelLoaded>) {
          handle_vts_model_loaded_event(e.model_loaded, e.model_name, e.model_id);
          return std::nullopt;
        } else if constexpr (std::is_same_v<E, VtsFaceTrackingChanged>) {
          handle_vts_tracking_status_changed_event(e.face_found, e.left_hand_found, e.right_hand_found);
          return std::nullopt;
        } else if constexpr (std::is_same_v<E, VtsParameterValueChanged>) {
          handle_vts_parameter_value_changed_event(e.parameter_name, e.old_value, e.new_value);
          return std::nullopt;
        } else if constexpr (std::is_same_v<E, WindowsFocusChanged>)
          return handle_windows_focus_changed_event(std::move(e));
        else if constexpr (std::is_same_v<E, TwitchFollower>)
          return handle_twitch_follower_event(std::move(e));
        else if constexpr (std::is_same_v<E, TwitchSubscribe>)
          return handle_twitch_subscribe_event(std::move(e));
        else if constexpr (std::is_same_v<E, TwitchGiftSub>)
          return handle_twitch_gift_sub_event(std::move(e));
        else if constexpr (std::is_same_v<E, TwitchCheer>)
          return handle_twitch_cheer_event(std::move(e));
        else if constexpr (std::is_same_v<E, TwitchRaid>)
          return handle_twitch_raid_event(std::move(e));
        else if constexpr (std::is_same_v<E, TwitchChat>)
          return handle_twitch_chat_event(std::move(e));
        else if constexpr (std::is_same_v<E, TwitchBan>)
          return handle_twitch_ban_event(std::move(e));
        else if constexpr (std::is_same_v<E, TwitchStreamStatus>)
          return handle_twitch_stream_status_event(std::move(e));
        else if constexpr (std::is_same_v<E, ObsStreamStatus>)
          return handle_obs_stream_status_event(std::move(e));
        else if constexpr (std::is_same_v<E, ObsSceneChanged>)
          return handle_obs_scene_changed_event(std::move(e));
        else if constexpr (std::is_same_v<E, ObsSourceVisibility>)
          return handle_obs_source_visibility_event(std::move(e));
        else if constexpr (std::is_same_v<E, ObsRecordingState>)
          return handle_obs_recording_state_event(std::move(e));
        else if constexpr (std::is_same_v<E, ObsSceneTransitionStarted>)
          return handle_obs_scene_transition_started_event(std::move(e));
        else if constexpr (std::is_same_v<E, ObsSceneTransitionEnded>)
          return handle_obs_scene_transition_ended_event(std::move(e));
        else if constexpr (std::is_same_v<E, ObsFilterEnableState>)
          return handle_obs_filter_enable_state_event(std::move(e));
        else if constexpr (std::is_same_v<E, ObsMediaInputAction>)
          return handle_obs_media_input_action_event(std::move(e));
        else if constexpr (std::is_same_v<E, ObsInputMuteState>)
          return handle_obs_input_mute_state_event(std::move(e));
        else if constexpr (std::is_same_v<E, ObsInputVolumeChanged>)
          return handle_obs_input_volume_changed_event(std::move(e));
        else if constexpr (std::is_same_v<E, ObsVirtualCamState>)
          return handle_obs_virtual_cam_state_event(std::move(e));
        else if constexpr (std::is_same_v<E, ObsScreenshotSaved>)
          return handle_obs_screenshot_saved_event(std::move(e));
        else {
          // ExecuteNode and KeyboardShortcutPressed: `dispatch` runs their node.
          handled = false;
          return std::nullopt;
        }
      },
      event);
  if (!handling) {
    if (!handled) log("[GraphProcessor] No trigger handler for {} events; event dropped", graph_event_kind_name(event));
    co_return;
  }
  co_await std::move(*handling);
}

}  // namespace lumisk
