#include "graph/nodes/node_registry.h"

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

template <class Node>
std::shared_ptr<const GraphNodeExecutor> make() {
  return std::make_shared<const Node>();
}

struct NodeTypeRow {
  std::string_view type;
  Factory factory;  // null: the executor comes with a later subsystem
};

// The forty node types in registration order.
constexpr std::array<NodeTypeRow, NodeRegistry::kNodeTypeCount> kNodeTypes{{
    {"manual-trigger", &make<ManualTriggerNode>},
    {"vts-hotkey-trigger", &make<HotkeyTriggerNode>},
    {"keyboard-trigger", &make<KeyboardTriggerNode>},
    {"windows-focus-trigger", &make<WindowsFocusTriggerNode>},
    {"twitch-follower-trigger", &make<TwitchFollowerTriggerNode>},
    {"twitch-subscribe-trigger", &make<TwitchSubscribeTriggerNode>},
    {"twitch-gift-sub-trigger", &make<TwitchGiftSubTriggerNode>},
    {"twitch-cheer-trigger", &make<TwitchCheerTriggerNode>},
    {"twitch-raid-trigger", &make<TwitchRaidTriggerNode>},
    {"twitch-chat-trigger", &make<TwitchChatTriggerNode>},
    {"twitch-ban-trigger", &make<TwitchBanTriggerNode>},
    {"twitch-online-trigger", &make<TwitchOnlineTriggerNode>},
    {"vts-model-loaded-trigger", &make<ModelLoadedTriggerNode>},
    {"vts-face-tracking-trigger", &make<FaceTrackingTriggerNode>},
    {"vts-parameter-trigger", &make<VTSParameterTriggerNode>},
    {"obs-scene-changed-trigger", &make<ObsSceneChangedTriggerNode>},
    {"obs-audio-state-trigger", &make<ObsAudioStateTriggerNode>},
    {"obs-stream-state-trigger", &make<ObsStreamStateTriggerNode>},
    {"obs-recording-state-trigger", &make<ObsRecordingStateTriggerNode>},
    {"obs-source-visibility-trigger", &make<ObsSourceVisibilityTriggerNode>},
    {"obs-virtual-cam-state-trigger", &make<ObsVirtualCamStateTriggerNode>},
    {"obs-screenshot-saved-trigger", &make<ObsScreenshotSavedTriggerNode>},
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
}};

}  // namespace

const std::array<std::string_view, NodeRegistry::kNodeTypeCount>& NodeRegistry::node_types() {
  static const auto types = [] {
    std::array<std::string_view, kNodeTypeCount> out{};
    for (std::size_t i = 0; i < kNodeTypeCount; ++i) out[i] = kNodeTypes[i].type;
    return out;
  }();
  return types;
}

void NodeRegistry::register_all_nodes() {
  for (const auto& row : kNodeTypes) {
    if (row.factory != nullptr) m_executors.insert_or_assign(std::string(row.type), row.factory());
  }
}

std::shared_ptr<const GraphNodeExecutor> NodeRegistry::get_executor(std::string_view node_type) const {
  auto it = m_executors.find(node_type);
  if (it == m_executors.end()) return nullptr;
  return it->second;
}

void NodeRegistry::register_executor(std::string_view node_type, std::shared_ptr<const GraphNodeExecutor> executor) {
  m_executors.insert_or_assign(std::string(node_type), std::move(executor));
}

void NodeRegistry::refresh() {
  m_executors.clear();
  register_all_nodes();
  log("[NodeRegistry] Registry refreshed with {} node types", m_executors.size());
}

}  // namespace lumisk
