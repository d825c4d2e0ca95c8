/*
 * Turns a record into the JSON object that the page receives. The visitor selects a branch by the
 * record's type, and each branch hands its kind name and fields to one helper that builds the
 * object. Kind names and keys are written out as text in the branches, so renaming a struct or a
 * member does not change the payload, and a changed key must be matched by whatever reads it.
 */
#include "obs/events/obs_graph_event.h"

#include <type_traits>

namespace lumisk {
namespace {

using namespace obs_graph_event;

// Only a missing value becomes null; a duration of zero is written as 0. The key is therefore
// present in either case.
Json opt(const std::optional<std::uint64_t>& v) { return v ? Json(*v) : Json(nullptr); }
Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// Json keeps insertion order: "type" first, then the fields as declared.
Json tagged(std::string_view type, std::initializer_list<std::pair<const char*, Json>> fields) {
  Json out = Json::object();
  out["type"] = type;
  // Fields are written after the tag by plain assignment, so a field keyed "type" would overwrite
  // the kind name, and a repeated key would keep its last value.
  for (const auto& [key, value] : fields) out[key] = value;
  return out;
}

}  // namespace

// The lambda states its return type so that all branches give std::visit the same one, which it
// requires. The chain must name each kind of the variant.
Json obs_graph_event_to_json(const OBSGraphEvent& event) {
  return std::visit(
      [](const auto& e) -> Json {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, StreamStateChanged>) {
          // A stream that has started, without a duration, gives
          // {"type":"StreamStateChanged","state":"Started","duration":null}.
          return tagged("StreamStateChanged", {{"state", e.state}, {"duration", opt(e.duration)}});
        } else if constexpr (std::is_same_v<E, RecordStateChanged>) {
          return tagged("RecordStateChanged",
                        {{"state", e.state}, {"file_path", opt(e.file_path)}, {"duration", opt(e.duration)}});
        } else if constexpr (std::is_same_v<E, VirtualCamStateChanged>) {
          return tagged("VirtualCamStateChanged", {{"active", e.active}, {"state", e.state}});
        } else if constexpr (std::is_same_v<E, ScreenshotSaved>) {
          return tagged("ScreenshotSaved", {{"file_path", e.file_path}});
        } else if constexpr (std::is_same_v<E, SceneChanged>) {
          return tagged("SceneChanged", {{"scene_name", e.scene_name}, {"scene_uuid", e.scene_uuid}});
        } else if constexpr (std::is_same_v<E, SceneTransitionStarted>) {
          return tagged("SceneTransitionStarted",
                        {{"transition_name", e.transition_name}, {"transition_uuid", e.transition_uuid}});
        } else if constexpr (std::is_same_v<E, SceneTransitionEnded>) {
          return tagged("SceneTransitionEnded",
                        {{"transition_name", e.transition_name}, {"transition_uuid", e.transition_uuid}});
        } else if constexpr (std::is_same_v<E, SourceVisibilityChanged>) {
          return tagged("SourceVisibilityChanged", {{"source_name", e.source_name},
                                                    {"source_uuid", e.source_uuid},
                                                    {"scene_name", e.scene_name},
                                                    {"scene_uuid", e.scene_uuid},
                                                    {"visible", e.visible}});
        } else if constexpr (std::is_same_v<E, ProfileChanged>) {
          return tagged("ProfileChanged", {{"profile_name", e.profile_name}});
        } else if constexpr (std::is_same_v<E, SceneCollectionChanged>) {
          return tagged("SceneCollectionChanged", {{"collection_name", e.collection_name}});
        } else if constexpr (std::is_same_v<E, StudioModeStateChanged>) {
          return tagged("StudioModeStateChanged", {{"enabled", e.enabled}});
        } else if constexpr (std::is_same_v<E, FilterEnableStateChanged>) {
          return tagged("FilterEnableStateChanged",
                        {{"source_name", e.source_name}, {"filter_name", e.filter_name}, {"enabled", e.enabled}});
        } else if constexpr (std::is_same_v<E, MediaInputActionTriggered>) {
          return tagged("MediaInputActionTriggered",
                        {{"input_name", e.input_name}, {"input_uuid", e.input_uuid}, {"action", e.action}});
        } else if constexpr (std::is_same_v<E, InputMuteStateChanged>) {
          return tagged("InputMuteStateChanged",
                        {{"input_name", e.input_name}, {"input_uuid", e.input_uuid}, {"muted", e.muted}});
        } else {
          // Makes the last branch explicit: a kind added to the variant without a branch of its
          // own fails to compile here instead of being written as a volume change.
          static_assert(std::is_same_v<E, InputVolumeChanged>);
          // The volume is the one field that goes through json::write_f64 rather than a direct
          // conversion; the null promised for values that are not finite depends on that call.
          return tagged(
              "InputVolumeChanged",
              {{"input_name", e.input_name}, {"input_uuid", e.input_uuid}, {"volume", json::write_f64(e.volume)}});
        }
      },
      event);
}

}  // namespace lumisk
