/*
 * Decides which trigger nodes an event starts, for VTube Studio events and window focus changes.
 * Each on_event fills in a description of filters and callbacks and leaves the scan to TriggerRun.
 * VTube Studio events use per_node, where selection rests on a text key, a `fires` callback or
 * both; focus changes use sequential, whose callbacks share state in the coroutine's frame. The
 * execute_trigger methods test no condition: they announce the node and continue to all connected
 * nodes.
 */
#include "graph/nodes/categories/triggers/local_trigger_nodes.h"

#include <cmath>
#include <limits>

#include "graph/nodes/categories/triggers/trigger_event_support.h"
#include "graph/nodes/categories/triggers/trigger_node_support.h"
#include "json/text_forms.h"
#include "runtime/log.h"

namespace lumisk {
namespace {

using trigger_support::optional_json;

// The node's announcement after its own line.
NodeResult announce(const NodeContext& ctx) { return announce_then(ctx, NodeExecutionResult::continue_to_all()); }

// Maps one name to the operator and mode it stands for. The views point at string literals, so
// rows need no storage of their own.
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

// Returns a pointer into the constant table, so it stays valid, or null when the name is absent or
// unknown. Callers must test for null before reading a row.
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
  // Equality has a tolerance, since tracked values seldom hit a threshold exactly: against 0.5, a
  // value of 0.5004 is equal and 0.502 is not.
  if (op == "==") return std::fabs(value - threshold) < 0.001;
  // Ignores the threshold and leaves the decision to the trigger mode.
  if (op == "any") return true;
  return std::nullopt;
}

// Keeps "no application" apart from any real name, which the focus rules below depend on.
std::optional<std::string> name_of(const std::optional<WindowInfo>& app) {
  if (!app) return std::nullopt;
  return app->process_name;
}

// The word is for log lines and the node's stored text. Comparisons use the optional itself, so an
// application really named "None" is not confused with a missing one.
std::string shown(const std::optional<std::string>& name) { return name.value_or("None"); }

// Whether a node of `mode` fires for the change prev -> curr of target T,
// with the evaluation's log line.
bool mode_fires(std::string_view mode, const std::optional<std::string>& prev, const std::optional<std::string>& curr,
                const std::string& target) {
  // Fires when the target is in front now and was not before. For target a.exe, b.exe -> a.exe and
  // nothing -> a.exe fire, while a.exe -> a.exe does not. `quiet` drops the log lines when "both"
  // calls this, as that mode writes its own.
  auto gained = [&](bool quiet) {
    if (!curr) {
      if (!quiet) log("[GraphProcessor] Focus-gained evaluation: no current app, trigger=false");
      return false;
    }
    const bool matches = *curr == target;
    const bool different_prev = !prev || *prev != target;
    const bool fires = matches && different_prev;
    if (!quiet) {
      log("[GraphProcessor] Focus-gained evaluation: current={}, matches={}, different_prev={}, trigger={}", *curr,
          json::debug_value(matches), json::debug_value(different_prev), json::debug_value(fires));
    }
    return fires;
  };
  // The mirror of `gained`: the target was in front and no longer is. Having no current
  // application counts as having left, so a.exe -> nothing fires.
  auto lost = [&](bool quiet) {
    if (!prev) {
      if (!quiet) log("[GraphProcessor] Focus-lost evaluation: no previous app, trigger=false");
      return false;
    }
    const bool matches = *prev == target;
    const bool different_curr = !curr || *curr != target;
    const bool fires = matches && different_curr;
    if (!quiet) {
      log("[GraphProcessor] Focus-lost evaluation: previous={}, matches={}, different_curr={}, trigger={}", *prev,
          json::debug_value(matches), json::debug_value(different_curr), json::debug_value(fires));
    }
    return fires;
  };
  if (mode == "focus-gained") return gained(false);
  if (mode == "focus-lost") return lost(false);
  if (mode == "both") {
    // Both sides are worked out before the log line so that it can show each. At most one can be
    // true, because one needs the previous name to differ from the target and the other needs it
    // to match.
    const bool g = gained(true);
    const bool l = lost(true);
    log("[GraphProcessor] Both evaluation: focus_gained={}, focus_lost={}, trigger={}", json::debug_value(g),
        json::debug_value(l), json::debug_value(g || l));
    return g || l;
  }
  log("[GraphProcessor] Unknown trigger mode: {}, trigger=false", mode);
  return false;
}

}  // namespace

// Has no `fires` callback: the selection is given as data, the node's vtsHotkeyId against the
// hotkey id of the event.
void HotkeyTriggerNode::on_event(const VtsHotkeyTriggered& e, const TriggerRun& run) {
  run.per_node(PerNodeTrigger{
      .node_type = run.node_type(),
      .text_key = "vtsHotkeyId",
      .text_value = e.hotkey_id,
      .log_collected =
          [](std::size_t nodes, std::size_t instances) {
            if (nodes > 0) {
              log("[GraphProcessor] VTS hotkey triggered {} nodes across {} active instances", nodes, instances);
            }
          },
  });
}

NodeTask HotkeyTriggerNode::execute_trigger(const NodeContext& ctx) const {
  log("[HotkeyTriggerNode] Hotkey trigger executed: {}", ctx.node.get_label());
  co_return announce(ctx);
}

// With no target, or an empty one, any loaded model will do; otherwise the ids must be equal. An
// unload event gives false in both cases.
bool ModelLoadedTriggerNode::should_trigger(const NodeContext& ctx, bool model_loaded, std::string_view model_id) {
  const auto target = data_string(ctx.node.data, "targetModelId");
  if (!target || target->empty()) return model_loaded;
  return model_loaded && model_id == *target;
}

// The callbacks hold `e` and `run` by reference, so they are usable only while this call lasts and
// must not be stored for later.
void ModelLoadedTriggerNode::on_event(const VtsModelLoaded& e, const TriggerRun& run) {
  run.per_node(PerNodeTrigger{
      .node_type = run.node_type(),
      .log_collected =
          [&](std::size_t nodes, std::size_t) {
            if (nodes > 0) {
              log("[GraphProcessor] Processing VTS model {} event for {} trigger nodes (model: {})",
                  e.model_loaded ? "loaded" : "unloaded", nodes, e.model_name);
            }
          },
      .fires =
          [&](const std::string& instance_id, const GraphNode& node) {
            // The test takes a context rather than a bare node, so one is built for each
            // candidate. The result is kept in a variable so that refusals are logged as well.
            const bool met = ModelLoadedTriggerNode::should_trigger(run.decision_context(instance_id, node),
                                                                    e.model_loaded, e.model_id);
            log("[GraphProcessor] Model loaded trigger criteria {} for node: {} (model: {}, loaded: {})",
                met ? "met" : "not met", node.id, e.model_name, json::debug_value(e.model_loaded));
            return met;
          },
  });
}

NodeTask ModelLoadedTriggerNode::execute_trigger(const NodeContext& ctx) const {
  log("[ModelLoadedTriggerNode] Model loaded trigger executed: {}", ctx.node.get_label());
  co_return announce(ctx);
}

// A node without settings watches the face and fires both when it is found and when it is lost.
FaceTrackingTriggerNode::Settings FaceTrackingTriggerNode::settings(const GraphNode& node) {
  return Settings{data_string(node.data, "trackingType").value_or("face"),
                  data_string(node.data, "triggerOn").value_or("both")};
}

// Judges the state the event reports, not the change from an earlier one, which it does not
// receive. For "any_hand" with only the right hand seen, "found" fires and "lost" does not; "lost"
// with "any" needs face and both hands to be gone.
bool FaceTrackingTriggerNode::fires(const Settings& s, bool face, bool left, bool right) {
  // Stays empty for an unknown tracking type, which keeps that case apart from a known part that
  // is not currently seen.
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

void FaceTrackingTriggerNode::on_event(const VtsFaceTrackingChanged& e, const TriggerRun& run) {
  run.per_node(PerNodeTrigger{
      .node_type = run.node_type(),
      .log_collected =
          [&](std::size_t nodes, std::size_t) {
            if (nodes > 0) {
              log("[GraphProcessor] Processing VTS face tracking status change for {} trigger nodes (face: {}, left: "
                  "{}, right: {})",
                  nodes, json::debug_value(e.face_found), json::debug_value(e.left_hand_found),
                  json::debug_value(e.right_hand_found));
            }
          },
      .fires =
          [&](const std::string&, const GraphNode& node) {
            // Read from the node on each event, with nothing cached between events.
            const auto settings = FaceTrackingTriggerNode::settings(node);
            const bool met =
                FaceTrackingTriggerNode::fires(settings, e.face_found, e.left_hand_found, e.right_hand_found);
            log("[GraphProcessor] Face tracking trigger criteria {} for node: {} (type: {}, trigger: {})",
                met ? "met" : "not met", node.id, settings.tracking_type, settings.trigger_on);
            return met;
          },
  });
}

NodeTask FaceTrackingTriggerNode::execute_trigger(const NodeContext& ctx) const {
  log("[FaceTrackingTriggerNode] Face tracking trigger executed: {}", ctx.node.get_label());
  co_return announce(ctx);
}

// Applies the operator to the old and the new value, then lets the mode decide from the two
// answers. A node without a parameter id, or with an unknown operator or mode, does not fire, and
// the log says why.
bool VTSParameterTriggerNode::should_trigger(const NodeContext& ctx, std::string_view parameter_name, double old_value,
                                             double new_value) {
  const Json& d = ctx.node.data;
  const auto parameter = data_string(d, "parameterId");
  if (!parameter) {
    log("[VTSParameterTriggerNode] No parameterId configured for node {}", ctx.node.id);
    return false;
  }
  // Returns without a log line, as a change of some other parameter is an ordinary case.
  if (*parameter != parameter_name) return false;

  const NamedCondition* named = named_condition(data_string(d, "triggerCondition"));
  // An explicit `condition` or `triggerMode` wins over the named condition, each on its own.
  // "increase" alone gives "any" with "increase"; adding a condition of ">" keeps the mode but
  // brings the threshold in. With none of them set, the node uses ">" and "once" at 0.5.
  const std::string op = data_string(d, "condition").value_or(std::string(named ? named->op : ">"));
  const std::string mode = data_string(d, "triggerMode").value_or(std::string(named ? named->mode : "once"));
  const double threshold = data_number(d, "thresholdValue").value_or(0.5);

  const auto now = satisfies(op, new_value, threshold);
  const auto before = satisfies(op, old_value, threshold);
  // Both calls use the same operator, so they are empty together and one log line is enough. An
  // unknown operator then counts as false on both sides, which makes each mode below refuse.
  if (!now) log("[VTSParameterTriggerNode] Unknown condition: {}", op);
  const bool c_new = now.value_or(false);
  const bool c_old = before.value_or(false);

  // "once" fires on entering the condition, "twice" on entering and on leaving. With "> 0.5", 0.4
  // -> 0.6 fires both, 0.6 -> 0.4 only "twice", and 0.6 -> 0.7 neither. The operator "any" holds
  // on both sides, so these two modes cannot fire with it; the named "any" rows therefore use the
  // modes below.
  if (mode == "once") return c_new && !c_old;
  if (mode == "twice") return c_new != c_old;
  // This mode and the two below need the new value to satisfy the operator as well as to have
  // moved. With "> 0.5" and "increase", 0.6 -> 0.7 fires but 0.2 -> 0.3 does not.
  if (mode == "change") return c_new && std::fabs(new_value - old_value) > std::numeric_limits<double>::epsilon();
  if (mode == "increase") return c_new && new_value > old_value;
  if (mode == "decrease") return c_new && new_value < old_value;
  log("[VTSParameterTriggerNode] Unknown trigger mode: {}", mode);
  return false;
}

// The parameter name is given as a text key and is compared again in should_trigger, which
// therefore also holds when called on its own.
void VTSParameterTriggerNode::on_event(const VtsParameterValueChanged& e, const TriggerRun& run) {
  run.per_node(PerNodeTrigger{
      .node_type = run.node_type(),
      .text_key = "parameterId",
      .text_value = e.parameter_name,
      .fires =
          [&](const std::string& instance_id, const GraphNode& node) {
            // The decision belongs to the registered executor; without one the
            // node does not fire.
            if (!run.has_executor(node.node_type)) return false;
            return VTSParameterTriggerNode::should_trigger(run.decision_context(instance_id, node), e.parameter_name,
                                                           e.old_value, e.new_value);
          },
  });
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
  // A failed emit is returned as an error, not just logged, because the shortcut would then stay
  // registered with the page.
  if (auto sent = ctx.app_handle.emit("unregister_keyboard_shortcut", payload); !sent) {
    log("[KeyboardTriggerNode] Failed to emit unregister shortcut event: {}", sent.error());
    co_return std::unexpected(fmt::format("Failed to unregister keyboard shortcut: {}", sent.error()));
  }
  log("[KeyboardTriggerNode] Requested keyboard shortcut cleanup for node: {}", ctx.node.id);
  // Means the request was sent, not that the shortcut is already gone. Stop also keeps a cleanup
  // from starting connected nodes.
  co_return NodeExecutionResult::stop();
}

// The event is taken by value so that it lives in the coroutine's frame across the wait. `run` is
// only a reference, so the caller must keep it alive until this coroutine has finished.
boost::asio::awaitable<void> WindowsFocusTriggerNode::on_event(WindowsFocusChanged e, const TriggerRun& run) {
  const auto prev = name_of(e.previous_app);
  const auto curr = name_of(e.current_app);
  std::string scanned_instance;    // the instance whose nodes the scan visits
  std::vector<std::string> modes;  // of the matches, in scan order
  const SequentialTrigger trigger{
      .handling_line =
          fmt::format("[GraphProcessor] Handling Windows focus change: {} -> {}", shown(prev), shown(curr)),
      .node_type = run.node_type(),
      .log_instance =
          [&](const GraphInstance& instance) {
            // `accepts` is given only the node, so the instance id is noted here for its log line.
            // This relies on the call coming before that instance's nodes are visited.
            scanned_instance = instance.id;
            if (!instance.is_active) {
              log("[GraphProcessor] Skipping inactive instance: {}", instance.id);
            } else {
              log("[GraphProcessor] Checking active instance: {} with {} nodes", instance.id, instance.nodes.size());
            }
          },
      .accepts =
          [&](const GraphNode& node) {
            const auto target = data_string(node.data, "targetApplication");
            std::string mode = data_string(node.data, "triggerMode").value_or("focus-gained");
            log("[GraphProcessor] Found Windows focus trigger node {} with target: {}, mode: {}", node.id,
                json::debug_opt_str(target), mode);
            // A node without a target is turned away before the mode is looked at, since both
            // focus rules compare against a name.
            if (!target) {
              log("[GraphProcessor] ⚠️ Windows focus node {} has no target application set, skipping", node.id);
              return false;
            }
            if (!mode_fires(mode, prev, curr, *target)) {
              log("[GraphProcessor] ❌ Windows focus node will NOT trigger: {} (conditions not met)", node.id);
              return false;
            }
            log("[GraphProcessor] ✅ Windows focus node WILL TRIGGER: {} in instance: {} (trigger: {}, target: {})",
                node.id, scanned_instance, mode, *target);
            // Pushed just before the only `return true`, so entry i belongs to the i-th accepted
            // node. Another accepting path must push as well, or later payloads would carry the
            // wrong mode. The move comes after the log line that still needs the text.
            modes.push_back(std::move(mode));
            return true;
          },
      .update =
          [&](GraphNode& node) {
            // The node stores the word "None" when no application is in front, while the payload
            // below passes the optional through optional_json.
            node.set_field("currentApplication", shown(curr));
            node.set_field("lastFocusChange", rfc3339_utc_now());
            log("[GraphProcessor] Updated Windows focus node {} with current app: {}", node.id,
                json::debug_opt_str(curr));
          },
      .event_name = "graph_windows_focus_triggered",
      .match_payload =
          [&](std::size_t match) {
            // `at` checks the index, so a match without a recorded mode throws instead of reading
            // past the end.
            return Json{{"currentApp", optional_json(curr)},
                        {"previousApp", optional_json(prev)},
                        {"triggerMode", modes.at(match)}};
          },
      .log_emit_failed =
          [](const std::string& error) {
            log("[GraphProcessor] Failed to emit Windows focus trigger event: {}", error);
          },
      .log_no_match = [] { log("[GraphProcessor] No matching Windows focus trigger nodes found"); },
  };
  auto handling = run.sequential(trigger);
  // Awaited here, not handed off, because the callbacks refer to `prev`, `curr`, `modes` and
  // `scanned_instance` in this frame.
  co_await std::move(handling);
}

NodeTask WindowsFocusTriggerNode::execute_trigger(const NodeContext& ctx) const {
  log("[WindowsFocusTriggerNode] Windows focus trigger executed: {}", ctx.node.get_label());
  co_return announce(ctx);
}

}  // namespace lumisk
