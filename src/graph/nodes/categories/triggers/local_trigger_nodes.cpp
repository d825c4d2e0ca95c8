#include "graph/nodes/categories/triggers/local_trigger_nodes.h"

#include <cmath>
#include <limits>

#include "graph/nodes/categories/triggers/trigger_node_support.h"
#include "runtime/log.h"

namespace lumisk {
namespace {

// The node's announcement after its own line.
NodeResult announce(const NodeContext& ctx) { return announce_then(ctx, NodeExecutionResult::continue_to_all()); }

struct NamedCondition {
  std::string_view name;
  std::string_view op;
  std::string_view mode;
};

// The page's named conditions. "greaterEqual" and "lessEqual" include the
// threshold itself, as their names say.
constexpr NamedCondition kNamedConditions[] = {
    {"greaterThan", ">", "once"},    {"greaterEqual", ">=", "once"},  {"lessThan", "<", "once"},
    {"lessEqual", "<=", "once"},     {"equals", "==", "once"},        {"onChange", "any", "change"},
    {"increase", "any", "increase"}, {"decrease", "any", "decrease"},
};

const NamedCondition* named_condition(const std::optional<std::string>& name) {
  if (!name) return nullptr;
  for (const auto& row : kNamedConditions) {
    if (row.name == *name) return &row;
  }
  return nullptr;
}

// Whether `value` satisfies `op`; nullopt for an operator that is none.
std::optional<bool> satisfies(std::string_view op, double value, double threshold) {
  if (op == ">") return value > threshold;
  if (op == ">=") return value >= threshold;
  if (op == "<") return value < threshold;
  if (op == "<=") return value <= threshold;
  if (op == "==") return std::fabs(value - threshold) < 0.001;
  if (op == "any") return true;
  return std::nullopt;
}

}  // namespace

NodeTask HotkeyTriggerNode::execute_trigger(const NodeContext& ctx) const {
  log("[HotkeyTriggerNode] Hotkey trigger executed: {}", ctx.node.get_label());
  co_return announce(ctx);
}

bool ModelLoadedTriggerNode::should_trigger(const NodeContext& ctx, bool model_loaded, std::string_view model_id) {
  const auto target = data_string(ctx.node.data, "targetModelId");
  if (!target || target->empty()) return model_loaded;
  return model_loaded && model_id == *target;
}

NodeTask ModelLoadedTriggerNode::execute_trigger(const NodeContext& ctx) const {
  log("[ModelLoadedTriggerNode] Model loaded trigger executed: {}", ctx.node.get_label());
  co_return announce(ctx);
}

FaceTrackingTriggerNode::Settings FaceTrackingTriggerNode::settings(const GraphNode& node) {
  return Settings{data_string(node.data, "trackingType").value_or("face"),
                  data_string(node.data, "triggerOn").value_or("both")};
}

bool FaceTrackingTriggerNode::fires(const Settings& s, bool face, bool left, bool right) {
  std::optional<bool> found;
  if (s.tracking_type == "face") {
    found = face;
  } else if (s.tracking_type == "left_hand") {
    found = left;
  } else if (s.tracking_type == "right_hand") {
    found = right;
  } else if (s.tracking_type == "any_hand") {
    found = left || right;
  } else if (s.tracking_type == "any") {
    found = face || left || right;
  }
  // An unknown part, or an edge other than "found" and "lost", fires on
  // every status event.
  if (!found) return true;
  if (s.trigger_on == "found") return *found;
  if (s.trigger_on == "lost") return !*found;
  return true;
}

NodeTask FaceTrackingTriggerNode::execute_trigger(const NodeContext& ctx) const {
  log("[FaceTrackingTriggerNode] Face tracking trigger executed: {}", ctx.node.get_label());
  co_return announce(ctx);
}

bool VTSParameterTriggerNode::should_trigger(const NodeContext& ctx, std::string_view parameter_name, double old_value,
                                             double new_value) {
  const Json& d = ctx.node.data;
  const auto parameter = data_string(d, "parameterId");
  if (!parameter) {
    log("[VTSParameterTriggerNode] No parameterId configured for node {}", ctx.node.id);
    return false;
  }
  if (*parameter != parameter_name) return false;

  const NamedCondition* named = named_condition(data_string(d, "triggerCondition"));
  const std::string op = data_string(d, "condition").value_or(std::string(named ? named->op : ">"));
  const std::string mode = data_string(d, "triggerMode").value_or(std::string(named ? named->mode : "once"));
  const double threshold = data_number(d, "thresholdValue").value_or(0.5);

  const auto now = satisfies(op, new_value, threshold);
  const auto before = satisfies(op, old_value, threshold);
  if (!now) log("[VTSParameterTriggerNode] Unknown condition: {}", op);
  const bool c_new = now.value_or(false);
  const bool c_old = before.value_or(false);

  if (mode == "once") return c_new && !c_old;
  if (mode == "twice") return c_new != c_old;
  if (mode == "change") return c_new && std::fabs(new_value - old_value) > std::numeric_limits<double>::epsilon();
  if (mode == "increase") return c_new && new_value > old_value;
  if (mode == "decrease") return c_new && new_value < old_value;
  log("[VTSParameterTriggerNode] Unknown trigger mode: {}", mode);
  return false;
}

NodeTask VTSParameterTriggerNode::execute_trigger(const NodeContext& ctx) const { co_return announce(ctx); }

NodeTask KeyboardTriggerNode::execute_trigger(const NodeContext& ctx) const {
  log("[KeyboardTriggerNode] Keyboard trigger executed: {}", ctx.node.get_label());
  co_return announce(ctx);
}

NodeTask KeyboardTriggerNode::cleanup(const NodeContext& ctx) const {
  // The page owns the registration; it answers with
  // unregister_graph_keyboard_shortcut for this node of this instance.
  Json payload = Json::object();
  payload["instanceId"] = ctx.instance_id;
  payload["nodeId"] = ctx.node.id;
  if (auto sent = ctx.app_handle.emit("unregister_keyboard_shortcut", payload); !sent) {
    log("[KeyboardTriggerNode] Failed to emit unregister shortcut event: {}", sent.error());
    co_return std::unexpected(fmt::format("Failed to unregister keyboard shortcut: {}", sent.error()));
  }
  log("[KeyboardTriggerNode] Requested keyboard shortcut cleanup for node: {}", ctx.node.id);
  co_return NodeExecutionResult::stop();
}

NodeTask WindowsFocusTriggerNode::execute_trigger(const NodeContext& ctx) const {
  log("[WindowsFocusTriggerNode] Windows focus trigger executed: {}", ctx.node.get_label());
  co_return announce(ctx);
}

}  // namespace lumisk
