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
  std::optional<asio::awaitable<void>> handling = std::visit(
      [this](auto& e) -> std::optional<asio::awaitable<void>> {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, TwitchFollower>)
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
        else
          return std::nullopt;
      },
      event);
  if (!handling) {
    // The VTube Studio and focused-window kinds get their matching with
    // their own sources; until then their events are dropped, and the log
    // says so.
    log("[GraphProcessor] No handler for {} events in this build; event dropped", graph_event_kind_name(event));
    co_return;
  }
  co_await std::move(*handling);
}

}  // namespace lumisk
