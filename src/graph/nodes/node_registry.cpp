/*
 * Binds node type strings to executors and event kinds to the trigger types that answer them, all
 * from two compile-time tables. Templates turn each node class into plain function pointers, so
 * rows for unrelated classes share one type. Registration walks the first table to fill the
 * instance's map, which lookups then read. The event side is separate: it is a static array
 * indexed by the event's variant position, built from both tables on first use and shared by all
 * registries. A compile-time check keeps two rows from claiming the same position.
 */
#include "graph/nodes/node_registry.h"

#include <type_traits>
#include <utility>
#include <variant>

#include "graph/nodes/categories/actions/desktop_action_nodes.h"
#include "graph/nodes/categories/actions/obs_action_nodes.h"
#include "graph/nodes/categories/actions/vts_action_nodes.h"
#include "graph/nodes/categories/flow_control/counter_node.h"
#include "graph/nodes/categories/flow_control/delay_node.h"
#include "graph/nodes/categories/flow_control/random_node.h"
#include "graph/nodes/categories/triggers/local_trigger_nodes.h"
#include "graph/nodes/categories/triggers/manual_trigger_node.h"
#include "graph/nodes/categories/triggers/obs_trigger_nodes.h"
#include "graph/nodes/categories/triggers/twitch_trigger_nodes.h"
#include "runtime/log.h"

namespace lumisk {
namespace {

using Factory = std::shared_ptr<const GraphNodeExecutor> (*)();
using Handler = decltype(TriggerKindEntry::handle);

// Also serves as the "no event" mark in TriggerRow: valid positions run from 0 to one less than
// this.
constexpr std::size_t kEventKinds = std::variant_size_v<GraphEvent>;

// Gives each node class a factory with the same signature, so that its address fits a table row.
// Each call creates a new executor.
template <class Node>
std::shared_ptr<const GraphNodeExecutor> make() {
  return std::make_shared<const Node>();
}

// The position of `Event` among the alternatives of GraphEvent.
template <class Event, std::size_t I = 0>
constexpr std::size_t event_index() {
  static_assert(I < kEventKinds, "the kind's Event is no alternative of GraphEvent");
  if constexpr (std::is_same_v<std::variant_alternative_t<I, GraphEvent>, Event>) {
    return I;
  } else {
    return event_index<Event, I + 1>();
  }
}

// Adapts a kind's typed `on_event` to the one signature the table stores. `std::get` throws
// std::bad_variant_access if the event holds another alternative, so the caller must pick the
// handler by the event's own index.
template <class Kind>
std::optional<boost::asio::awaitable<void>> handle(GraphEvent& event, const TriggerRun& run) {
  auto& e = std::get<typename Kind::Event>(event);
  // The call inside decltype is not evaluated; only its return type is used. A void handler has
  // finished when it returns, which the empty optional reports.
  if constexpr (std::is_void_v<decltype(Kind::on_event(e, run))>) {
    Kind::on_event(e, run);
    return std::nullopt;
  } else {
    // A handler that takes its event by value, as the Twitch ones do, then owns it in its
    // coroutine frame, and the caller's variant is left with a moved-from value.
    return Kind::on_event(std::move(e), run);
  }
}

// The two members go together: either a valid position with a handler, or the defaults, meaning no
// event. Code below tests one and relies on the other.
struct TriggerRow {
  std::size_t event = kEventKinds;  // none
  Handler handle = nullptr;
};

// The event kind `Kind` answers, with its `on_event`.
template <class Kind>
constexpr TriggerRow answers() {
  return TriggerRow{event_index<typename Kind::Event>(), &handle<Kind>};
}

// A row names its executor's factory: one without it does not compile.
struct NodeTypeRow {
  constexpr NodeTypeRow(std::string_view type_, Factory factory_, TriggerRow trigger_ = {})
      : type(type_), factory(factory_), trigger(trigger_) {}
  // Views a string literal, so the copies handed out by `node_types` and `trigger_kind` stay valid
  // for the whole program.
  std::string_view type;
  Factory factory;
  TriggerRow trigger;  // trigger types that an event kind reaches; none for the rest
};

// The node types in registration order.
constexpr auto kNodeTypes = std::to_array<NodeTypeRow>({
    {"manual-trigger", &make<ManualTriggerNode>},
    {"vts-hotkey-trigger", &make<HotkeyTriggerNode>, answers<HotkeyTriggerNode>()},
    {"keyboard-trigger", &make<KeyboardTriggerNode>},
    {"windows-focus-trigger", &make<WindowsFocusTriggerNode>, answers<WindowsFocusTriggerNode>()},
    {"twitch-follower-trigger", &make<TwitchFollowerTriggerNode>, answers<TwitchFollowerTriggerNode>()},
    {"twitch-subscribe-trigger", &make<TwitchSubscribeTriggerNode>, answers<TwitchSubscribeTriggerNode>()},
    {"twitch-gift-sub-trigger", &make<TwitchGiftSubTriggerNode>, answers<TwitchGiftSubTriggerNode>()},
    {"twitch-cheer-trigger", &make<TwitchCheerTriggerNode>, answers<TwitchCheerTriggerNode>()},
    {"twitch-raid-trigger", &make<TwitchRaidTriggerNode>, answers<TwitchRaidTriggerNode>()},
    {"twitch-chat-trigger", &make<TwitchChatTriggerNode>, answers<TwitchChatTriggerNode>()},
    {"twitch-ban-trigger", &make<TwitchBanTriggerNode>, answers<TwitchBanTriggerNode>()},
    {"twitch-online-trigger", &make<TwitchOnlineTriggerNode>, answers<TwitchOnlineTriggerNode>()},
    {"vts-model-loaded-trigger", &make<ModelLoadedTriggerNode>, answers<ModelLoadedTriggerNode>()},
    {"vts-face-tracking-trigger", &make<FaceTrackingTriggerNode>, answers<FaceTrackingTriggerNode>()},
    {"vts-parameter-trigger", &make<VTSParameterTriggerNode>, answers<VTSParameterTriggerNode>()},
    {"obs-scene-changed-trigger", &make<ObsSceneChangedTriggerNode>, answers<ObsSceneChangedTriggerNode>()},
    {"obs-audio-state-trigger", &make<ObsAudioStateTriggerNode>, answers<ObsAudioStateTriggerNode>()},
    {"obs-stream-state-trigger", &make<ObsStreamStateTriggerNode>, answers<ObsStreamStateTriggerNode>()},
    {"obs-recording-state-trigger", &make<ObsRecordingStateTriggerNode>, answers<ObsRecordingStateTriggerNode>()},
    {"obs-source-visibility-trigger", &make<ObsSourceVisibilityTriggerNode>, answers<ObsSourceVisibilityTriggerNode>()},
    {"obs-virtual-cam-state-trigger", &make<ObsVirtualCamStateTriggerNode>, answers<ObsVirtualCamStateTriggerNode>()},
    {"obs-screenshot-saved-trigger", &make<ObsScreenshotSavedTriggerNode>, answers<ObsScreenshotSavedTriggerNode>()},
    {"delay", &make<DelayNode>},
    {"random", &make<RandomNode>},
    {"counter", &make<CounterNode>},
    {"vts-hotkey-action", &make<HotkeyActionNode>},
    {"audio-action", &make<AudioActionNode>},
    {"vts-model-select", &make<ModelSelectActionNode>},
    {"vts-model-position-preset", &make<ModelPositionPresetActionNode>},
    {"vts-model-position", &make<ModelPositionActionNode>},
    {"vts-effects-preset", &make<EffectsPresetActionNode>},
    {"file-open-action", &make<FileOpenActionNode>},
    {"open-url-action", &make<OpenUrlActionNode>},
    {"obs-scene-switch-action", &make<ObsSceneSwitchActionNode>},
    {"obs-audio-control-action", &make<ObsAudioControlActionNode>},
    {"obs-stream-control-action", &make<ObsStreamControlActionNode>},
    {"obs-recording-control-action", &make<ObsRecordingControlActionNode>},
    {"obs-source-visibility-action", &make<ObsSourceVisibilityActionNode>},
    {"obs-virtual-cam-control-action", &make<ObsVirtualCamControlActionNode>},
    {"obs-screenshot-capture-action", &make<ObsScreenshotCaptureActionNode>},
});

// The trigger types that an event kind reaches but no executor runs: their
// nodes go through the engine's fallback. Not node types of the table above.
struct KindOnlyRow {
  std::string_view type;
  TriggerRow trigger;
};
// These rows reach `trigger_kind` but are neither listed by `node_types` nor registered, so
// `get_executor` returns null for them unless one is added by hand.
constexpr std::array kKindsWithoutExecutor{
    KindOnlyRow{"obs-scene-transition-started-trigger", answers<ObsSceneTransitionStartedTrigger>()},
    KindOnlyRow{"obs-scene-transition-ended-trigger", answers<ObsSceneTransitionEndedTrigger>()},
    KindOnlyRow{"obs-filter-enable-state-trigger", answers<ObsFilterEnableStateTrigger>()},
    KindOnlyRow{"obs-media-input-action-trigger", answers<ObsMediaInputActionTrigger>()},
    KindOnlyRow{"obs-input-volume-changed-trigger", answers<ObsInputVolumeChangedTrigger>()},
};

// One event kind, one trigger kind: a second row for an answered event
// fails the build instead of shadowing the first.
constexpr bool each_event_answered_once() {
  // Marks each claimed position in a bitmap. If one row has claimed position 4, a second row with
  // 4 finds it set and the result is false; rows without an event pass and claim nothing.
  std::array<bool, kEventKinds> answered{};
  auto claim = [&answered](const TriggerRow& row) {
    // By the event's position, not the handler's address: a sanitizer's
    // build does not compare function addresses at compile time.
    if (row.event == kEventKinds) return true;
    if (answered[row.event]) return false;
    answered[row.event] = true;
    return true;
  };
  for (const auto& row : kNodeTypes) {
    if (!claim(row.trigger)) return false;
  }
  for (const auto& row : kKindsWithoutExecutor) {
    if (!claim(row.trigger)) return false;
  }
  return true;
}
static_assert(each_event_answered_once(), "two rows answer one event kind");

}  // namespace

// Turns the rows around, from type-to-event into an array indexed by event, so a lookup is one
// access. The array is static: it is built once, with thread-safe initialisation, and the returned
// pointers stay valid.
const TriggerKindEntry* NodeRegistry::trigger_kind(std::size_t event_index) {
  static const auto kinds = [] {
    std::array<TriggerKindEntry, kEventKinds> out{};
    for (const auto& row : kNodeTypes) {
      // The test is needed because a row without a handler has its event at kEventKinds, one past
      // the end of `out`.
      if (row.trigger.handle != nullptr) out[row.trigger.event] = TriggerKindEntry{row.type, row.trigger.handle};
    }
    // No test here: each of these rows is built by `answers`, which sets both position and
    // handler.
    for (const auto& row : kKindsWithoutExecutor)
      out[row.trigger.event] = TriggerKindEntry{row.type, row.trigger.handle};
    return out;
  }();
  // The range test comes first so that the array is not read out of bounds. It also catches
  // std::variant_npos, the index of a valueless variant.
  if (event_index >= kinds.size() || kinds[event_index].handle == nullptr) return nullptr;
  return &kinds[event_index];
}

// A span needs the strings side by side, but in the table they sit inside larger rows, so they are
// copied once into a static array that outlives the returned span.
std::span<const std::string_view> NodeRegistry::node_types() {
  static const auto types = [] {
    std::array<std::string_view, kNodeTypes.size()> out{};
    for (std::size_t i = 0; i < kNodeTypes.size(); ++i) out[i] = kNodeTypes[i].type;
    return out;
  }();
  return types;
}

// Types outside the table are left in place. A replaced executor lives on for as long as someone
// still holds its shared pointer.
void NodeRegistry::register_all_nodes() {
  for (const auto& row : kNodeTypes) m_executors.insert_or_assign(std::string(row.type), row.factory());
}

// The map's transparent hash and comparison let `find` take the view without building a string.
// The result is a shared pointer of its own, so a caller can keep using the executor after a
// refresh has dropped it from the map.
std::shared_ptr<const GraphNodeExecutor> NodeRegistry::get_executor(std::string_view node_type) const {
  auto it = m_executors.find(node_type);
  if (it == m_executors.end()) return nullptr;
  return it->second;
}

// The key is copied, so the view need not outlive the call. A null executor is stored too, and a
// lookup then looks the same as for a missing type.
void NodeRegistry::register_executor(std::string_view node_type, std::shared_ptr<const GraphNodeExecutor> executor) {
  m_executors.insert_or_assign(std::string(node_type), std::move(executor));
}

// Clearing first is what drops executors added by hand, since registration only overwrites the
// table's own types. Between the two steps lookups find nothing, so callers must keep them out
// until this returns.
void NodeRegistry::refresh() {
  m_executors.clear();
  register_all_nodes();
  log("[NodeRegistry] Registry refreshed with {} node types", m_executors.size());
}

}  // namespace lumisk
