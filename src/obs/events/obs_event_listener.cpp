/*
 * Turns obs-websocket events into records and carries each record to the page and then to the
 * graph queue. The listener takes one event at a time: a scene item's source name is looked up if
 * needed, obs_graph_event_of builds the record, and the same record then feeds both emits and the
 * graph post. An event that yields no record stops before the first emit. Because the next event
 * is fetched only after the current one is handled, order is kept, and a slow lookup delays the
 * events behind it. The shared state is OBS_CLIENT, used under its own lock.
 */
#include "obs/events/obs_event_listener.h"

#include <fmt/format.h>

#include <functional>
#include <limits>

#include "graph/events/graph_post.h"
#include "json/text_forms.h"
#include "obs/client/obs_client.h"
#include "runtime/log.h"

namespace lumisk {
namespace {

using namespace obs_graph_event;

// Reads an event's data fields; the first missing or ill-typed one is kept
// and the event is then not followed.
class Fields {
 public:
  explicit Fields(const Json& data) : m_data(data) {}

  // On a miss this returns an empty placeholder instead of failing, so a caller can read all its
  // fields in a row and test missing() once. The value must not be used before that test.
  std::string text(const char* key) {
    auto it = m_data.find(key);
    if (it != m_data.end() && it->is_string()) return it->get<std::string>();
    miss(key);
    return {};
  }
  // An absent key and a null both count as "no value" and are not a miss. A value of another type,
  // such as a number, is a miss and drops the event.
  std::optional<std::string> optional_text(const char* key) {
    auto it = m_data.find(key);
    if (it == m_data.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    miss(key);
    return std::nullopt;
  }
  bool flag(const char* key) {
    auto it = m_data.find(key);
    if (it != m_data.end() && it->is_boolean()) return it->get<bool>();
    miss(key);
    return false;
  }
  // Integers are accepted as well as fractions, so a volume sent as 1 reads as 1.0.
  double number(const char* key) {
    auto it = m_data.find(key);
    if (it != m_data.end() && it->is_number()) return it->get<double>();
    miss(key);
    return 0.0;
  }
  const std::string& missing() const { return m_missing; }

 private:
  // The order of the reads decides which key is named: if inputName and inputMuted are both
  // absent, the log names inputName, which is read first.
  void miss(const char* key) {
    if (m_missing.empty()) m_missing = key;
  }
  // A reference, not a copy: the event's data must outlive this object. Both users are locals of
  // functions that hold the event for their whole run.
  const Json& m_data;
  std::string m_missing;
};

// The match is exact and case-sensitive. An action outside the table still makes a record, with
// "Unknown" as its action.
std::string media_action_name(const std::string& action) {
  static const std::pair<const char*, const char*> names[] = {
      {"OBS_WEBSOCKET_MEDIA_INPUT_ACTION_NONE", "None"},         {"OBS_WEBSOCKET_MEDIA_INPUT_ACTION_PLAY", "Play"},
      {"OBS_WEBSOCKET_MEDIA_INPUT_ACTION_PAUSE", "Pause"},       {"OBS_WEBSOCKET_MEDIA_INPUT_ACTION_STOP", "Stop"},
      {"OBS_WEBSOCKET_MEDIA_INPUT_ACTION_RESTART", "Restart"},   {"OBS_WEBSOCKET_MEDIA_INPUT_ACTION_NEXT", "Next"},
      {"OBS_WEBSOCKET_MEDIA_INPUT_ACTION_PREVIOUS", "Previous"},
  };
  for (const auto& [value, name] : names) {
    if (action == value) return name;
  }
  return "Unknown";
}

// The graph event of a record and the words of its failure texts; none for
// the three kinds the graphs do not follow.
struct GraphPost {
  GraphEvent event;
  // Views a string literal, so it can still be used in failure texts after the event has been
  // moved out.
  std::string_view kind;
};

// Picks the branch at compile time from the record's type and copies the fields, so the caller's
// record stays intact. The last branch takes every kind not named above it: a kind newly added to
// the variant compiles without a branch here and is then not posted.
std::optional<GraphPost> graph_post_of(const OBSGraphEvent& record) {
  return std::visit(
      [](const auto& e) -> std::optional<GraphPost> {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, StreamStateChanged>) {
          return GraphPost{ObsStreamStatus{e.state, e.duration}, "stream status"};
        } else if constexpr (std::is_same_v<E, RecordStateChanged>) {
          return GraphPost{ObsRecordingState{e.state, e.file_path, e.duration}, "recording state"};
        } else if constexpr (std::is_same_v<E, VirtualCamStateChanged>) {
          return GraphPost{ObsVirtualCamState{e.active, e.state}, "virtual cam state"};
        } else if constexpr (std::is_same_v<E, ScreenshotSaved>) {
          return GraphPost{ObsScreenshotSaved{e.file_path}, "screenshot saved"};
        } else if constexpr (std::is_same_v<E, SceneChanged>) {
          return GraphPost{ObsSceneChanged{e.scene_name, e.scene_uuid}, "scene changed"};
        } else if constexpr (std::is_same_v<E, SceneTransitionStarted>) {
          return GraphPost{ObsSceneTransitionStarted{e.transition_name, e.transition_uuid}, "scene transition started"};
        } else if constexpr (std::is_same_v<E, SceneTransitionEnded>) {
          return GraphPost{ObsSceneTransitionEnded{e.transition_name, e.transition_uuid}, "scene transition ended"};
        } else if constexpr (std::is_same_v<E, SourceVisibilityChanged>) {
          return GraphPost{ObsSourceVisibility{e.source_name, e.source_uuid, e.scene_name, e.scene_uuid, e.visible},
                           "source visibility"};
        } else if constexpr (std::is_same_v<E, FilterEnableStateChanged>) {
          return GraphPost{ObsFilterEnableState{e.source_name, e.filter_name, e.enabled}, "filter enable state"};
        } else if constexpr (std::is_same_v<E, MediaInputActionTriggered>) {
          return GraphPost{ObsMediaInputAction{e.input_name, e.input_uuid, e.action}, "media input action"};
        } else if constexpr (std::is_same_v<E, InputMuteStateChanged>) {
          return GraphPost{ObsInputMuteState{e.input_name, e.input_uuid, e.muted}, "input mute state"};
        } else if constexpr (std::is_same_v<E, InputVolumeChanged>) {
          return GraphPost{ObsInputVolumeChanged{e.input_name, e.input_uuid, e.volume}, "input volume changed"};
        } else {
          return std::nullopt;  // ProfileChanged, SceneCollectionChanged, StudioModeStateChanged
        }
      },
      record);
}

// SceneItemEnableStateChanged names a scene item, not its source: OBS is
// asked for the source's name while the read side of OBS_CLIENT is held.
asio::awaitable<std::string> resolve_scene_item(const Json& data, std::int64_t item_id) {
  // Returned on each failure path, so a failed lookup still lets the visibility event go out: item
  // 7 becomes "UnknownSource_7".
  const std::string fallback = fmt::format("UnknownSource_{}", item_id);
  auto& holder = OBS_CLIENT();
  // The lock lives until this coroutine returns, across the wait for the answer. That keeps the
  // client referred to below in place, and it also makes a writer wait until the request has
  // finished.
  auto lock = co_await holder.mutex().lock_shared();
  if (!holder.value()) {
    log_error("[OBS] OBS_CLIENT is None");
    co_return fallback;
  }
  const auto& client = *holder.value();
  if (!client.has_connection()) {
    log_error("[OBS] Client not initialized");
    co_return fallback;
  }
  Json request = Json::object();
  // obs-websocket before 5.3 sends no sceneUuid: the scene is then named.
  if (auto uuid = data.find("sceneUuid"); uuid != data.end() && uuid->is_string()) {
    request["sceneUuid"] = *uuid;
  } else {
    // handle_obs_event has already checked that sceneName is a string, so the default is not used
    // on that path.
    request["sceneName"] = data.value("sceneName", Json(""));
  }
  request["sceneItemId"] = item_id;
  auto asking = client.request("GetSceneItemSource", std::move(request));
  auto answer = co_await std::move(asking);
  // The first test guards the two after it: the answer may be read only if the request succeeded.
  if (answer && answer->contains("sourceName") && (*answer)["sourceName"].is_string()) {
    auto name = (*answer)["sourceName"].get<std::string>();
    log("[OBS] Successfully resolved item_id {} to source name: {}", item_id, name);
    co_return name;
  }
  // If the request succeeded, the name itself was absent or not a string; error() may be called
  // only in the other case.
  const std::string why = answer ? std::string("the answer has no sourceName") : answer.error().message();
  log_error("[OBS] Failed to resolve scene item {} to source name: {}", item_id, why);
  co_return fallback;
}

// Runs last for an event and reports nothing to its caller: without a processor, or when the post
// is refused, the event is logged and dropped for the graphs, while the page has already been sent
// its copy.
void post_to_graph(const AppHandle& app, const OBSGraphEvent& record) {
  auto processor = current_graph_poster(app);
  if (!processor) {
    log("[OBS] GraphProcessor not available, skipping event trigger");
    return;
  }
  auto post = graph_post_of(record);
  if (!post) return;
  const bool visibility = std::holds_alternative<SourceVisibilityChanged>(record);
  if (visibility) {
    const auto& e = std::get<SourceVisibilityChanged>(record);
    log("[OBS] Triggering source visibility graph: source={}, scene={}, visible={}", e.source_name, e.scene_name,
        json::debug_value(e.visible));
  }
  if (auto sent = processor->post(std::move(post->event)); !sent) {
    // The kind appears twice in the final line, for example "Failed to trigger stream status
    // graph: Failed to send OBS stream status event: ..." with the queue's own error at the end.
    const std::string text = fmt::format("Failed to send OBS {} event: {}", post->kind, sent.error());
    log_error("[OBS] Failed to trigger {} graph: {}", post->kind, text);
    return;
  }
  if (visibility) log("[OBS] Successfully sent source visibility trigger to graph processor");
}

}  // namespace

// Shared by the stream, record and virtual camera events. "OBS_WEBSOCKET_OUTPUT_PAUSED" gives
// "Paused"; a state outside the table does not drop the event but is passed on as "Unknown".
std::string obs_output_state_name(const std::string& output_state) {
  static const std::pair<const char*, const char*> names[] = {
      {"OBS_WEBSOCKET_OUTPUT_STARTING", "Starting"},
      {"OBS_WEBSOCKET_OUTPUT_STARTED", "Started"},
      {"OBS_WEBSOCKET_OUTPUT_STOPPING", "Stopping"},
      {"OBS_WEBSOCKET_OUTPUT_STOPPED", "Stopped"},
      {"OBS_WEBSOCKET_OUTPUT_RECONNECTING", "Reconnecting"},
      {"OBS_WEBSOCKET_OUTPUT_RECONNECTED", "Reconnected"},
      {"OBS_WEBSOCKET_OUTPUT_PAUSED", "Paused"},
      {"OBS_WEBSOCKET_OUTPUT_RESUMED", "Resumed"},
  };
  for (const auto& [value, name] : names) {
    if (output_state == value) return name;
  }
  return "Unknown";
}

// Each branch builds its record even when a read fails, and the check at the end discards it. UUID
// fields are left empty and durations without a value, because no branch reads them from the
// event.
std::optional<OBSGraphEvent> obs_graph_event_of(const obs::ObsEvent& event, const std::string& source_name) {
  Fields f(event.data);
  std::optional<OBSGraphEvent> record;
  const std::string& t = event.type;
  if (t == "CurrentProgramSceneChanged") {
    record = SceneChanged{f.text("sceneName"), ""};
  } else if (t == "SceneItemEnableStateChanged") {
    // Braced initialisers are evaluated left to right, so sceneName is checked before
    // sceneItemEnabled and is the one named if both are bad.
    record = SourceVisibilityChanged{source_name, "", f.text("sceneName"), "", f.flag("sceneItemEnabled")};
  } else if (t == "StreamStateChanged") {
    record = StreamStateChanged{obs_output_state_name(f.text("outputState")), std::nullopt};
  } else if (t == "RecordStateChanged") {
    auto state = obs_output_state_name(f.text("outputState"));
    record = RecordStateChanged{std::move(state), f.optional_text("outputPath"), std::nullopt};
  } else if (t == "VirtualcamStateChanged") {
    // Taken from its own field and not worked out from the state name, so the two are passed on as
    // OBS sent them.
    const bool active = f.flag("outputActive");
    record = VirtualCamStateChanged{active, obs_output_state_name(f.text("outputState"))};
  } else if (t == "ScreenshotSaved") {
    record = ScreenshotSaved{f.text("savedScreenshotPath")};
  } else if (t == "SceneTransitionStarted") {
    record = SceneTransitionStarted{f.text("transitionName"), ""};
  } else if (t == "SceneTransitionEnded") {
    record = SceneTransitionEnded{f.text("transitionName"), ""};
  } else if (t == "SourceFilterEnableStateChanged") {
    auto source = f.text("sourceName");
    auto filter = f.text("filterName");
    record = FilterEnableStateChanged{std::move(source), std::move(filter), f.flag("filterEnabled")};
  } else if (t == "MediaInputActionTriggered") {
    auto input = f.text("inputName");
    record = MediaInputActionTriggered{std::move(input), "", media_action_name(f.text("mediaAction"))};
  } else if (t == "InputMuteStateChanged") {
    auto input = f.text("inputName");
    record = InputMuteStateChanged{std::move(input), "", f.flag("inputMuted")};
  } else if (t == "InputVolumeChanged") {
    auto input = f.text("inputName");
    // The linear multiplier, where 1.0 leaves the level unchanged, not the decibel value.
    record = InputVolumeChanged{std::move(input), "", f.number("inputVolumeMul")};
  } else if (t == "CurrentProfileChanged") {
    record = ProfileChanged{f.text("profileName")};
  } else if (t == "CurrentSceneCollectionChanged") {
    record = SceneCollectionChanged{f.text("sceneCollectionName")};
  } else if (t == "StudioModeStateChanged") {
    record = StudioModeStateChanged{f.flag("studioModeEnabled")};
  } else {
    // A kind that is not followed is no error, so it leaves without a log line, unlike a followed
    // kind with a bad field.
    return std::nullopt;
  }
  // One test covers all branches above. An InputMuteStateChanged whose inputMuted is the number 1
  // instead of a boolean ends here, with `inputMuted` in the log.
  if (!f.missing().empty()) {
    log_error("[OBS] Ignoring {} event without a valid `{}`", t, f.missing());
    return std::nullopt;
  }
  return record;
}

// Both parameters are references kept across suspension points, so the caller must hold them until
// the coroutine finishes; the listener does so by awaiting it before its next round.
asio::awaitable<void> handle_obs_event(const AppHandle& app, const obs::ObsEvent& event) {
  log("[OBS] Received event: {}", event.debug());
  std::optional<OBSGraphEvent> record;
  if (event.type == "SceneItemEnableStateChanged") {
    Fields f(event.data);
    const auto scene = f.text("sceneName");
    const bool enabled = f.flag("sceneItemEnabled");
    auto id_it = event.data.find("sceneItemId");
    // The id must be a JSON integer; 3.5 or "3" is refused. Testing everything here, before the
    // lookup, means a malformed event costs no request to OBS.
    if (!f.missing().empty() || id_it == event.data.end() || !id_it->is_number_integer()) {
      log_error("[OBS] Ignoring SceneItemEnableStateChanged event without a valid scene item");
      co_return;
    }
    // An id beyond the signed 64-bit range is asked for as 0.
    std::int64_t item_id = 0;
    if (id_it->is_number_unsigned()) {
      const auto raw = id_it->get<std::uint64_t>();
      // Compared as unsigned before the cast, which would otherwise wrap to a negative id:
      // 9223372036854775807 is kept, 9223372036854775808 becomes 0.
      item_id = raw <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                    ? static_cast<std::int64_t>(raw)
                    : 0;
    } else {
      item_id = id_it->get<std::int64_t>();
    }
    log("[OBS] Received SceneItemEnableStateChanged event: scene={}, item_id={}, enabled={}", scene, item_id,
        json::debug_value(enabled));
    auto resolving = resolve_scene_item(event.data, item_id);
    // The name must be known before the record is built, since obs_graph_event_of is an ordinary
    // function and cannot wait for OBS.
    const std::string source = co_await std::move(resolving);
    log("[OBS] Creating SourceVisibilityChanged event: source={}, scene={}, visible={}", source, scene,
        json::debug_value(enabled));
    record = obs_graph_event_of(event, source);
  } else {
    record = obs_graph_event_of(event);
  }
  if (!record) co_return;

  const Json payload = obs_graph_event_to_json(*record);
  // A failed emit is only logged, so the second emit and the graph post still take place.
  if (auto sent = app.emit("obs-graph-event", payload); !sent) {
    log_error("[OBS] Failed to emit graph event: {}", sent.error());
  }
  if (auto sent = app.emit("obs-event", payload); !sent) {
    log_error("[OBS] Failed to emit frontend event: {}", sent.error());
  }
  post_to_graph(app, *record);
}

// The app handle and the stream are taken by value, so the coroutine's frame owns them and they
// last as long as the task.
asio::awaitable<void> run_obs_event_listener(AppHandle app, obs::ObsEventStream stream, std::uint64_t generation) {
  log("[OBS] Event listener task started");
  for (;;) {
    auto next = stream.next();
    auto event = co_await std::move(next);
    // An empty result means the stream has ended; this is the only way out of the loop.
    if (!event) break;
    auto handling = handle_obs_event(app, *event);
    co_await std::move(handling);
  }
  log("[OBS] Event listener task ended - connection lost");
  bool report = false;
  {
    auto& holder = OBS_CLIENT();
    // The inner scope releases this lock before the status is emitted, so the page is not notified
    // while the client is held exclusively.
    auto lock = co_await holder.mutex().lock();
    // The holder may be empty by now, so it is tested before the client is asked whether this
    // generation is the one that ended.
    report = holder.value() && holder.value()->connection_ended(generation);
  }
  // A connection that a later connect replaced reports nothing: the page
  // would otherwise see the new connection as lost.
  if (!report) co_return;
  if (auto sent = app.emit("obs-status-update", connection_lost_status().to_json()); !sent) {
    log_error("[OBS] Failed to emit disconnect status: {}", sent.error());
  }
}

}  // namespace lumisk
