// The focused-window kind: the "windows-focus-trigger" nodes of active
// instances whose target application gained or lost the focus are updated,
// announced and run one after the other (handle_sequential).
#include "graph/executor/graph_processor.h"
#include "graph/executor/trigger_support.h"
#include "json/text_forms.h"
#include "json/time_stamps.h"
#include "runtime/log.h"
#include "runtime/runtime.h"

namespace lumisk {
namespace {

using trigger_support::optional_json;

// The process name alone identifies an application in this handler; the window title and the path
// play no part in the comparisons.
std::optional<std::string> name_of(const std::optional<WindowInfo>& app) {
  if (!app) return std::nullopt;
  return app->process_name;
}

// The word for a missing name appears in the log and is also written into the node's
// currentApplication by the update below, so changing it changes graph data.
std::string shown(const std::optional<std::string>& name) { return name.value_or("None"); }

// Whether a node of `mode` fires for the change prev -> curr of target T,
// with the evaluation's log line.
bool mode_fires(std::string_view mode, const std::optional<std::string>& prev, const std::optional<std::string>& curr,
                const std::string& target) {
  // `quiet` drops the line of the single evaluation, because the "both" mode writes one combined
  // line instead.
  auto gained = [&](bool quiet) {
    if (!curr) {
      if (!quiet) log("[GraphProcessor] Focus-gained evaluation: no current app, trigger=false");
      return false;
    }
    const bool matches = *curr == target;
    // Moving between two windows of the target's own process is no gain: with target "a.exe",
    // a.exe -> a.exe does not fire, while b.exe -> a.exe and none -> a.exe do.
    const bool different_prev = !prev || *prev != target;
    const bool fires = matches && different_prev;
    if (!quiet) {
      log("[GraphProcessor] Focus-gained evaluation: current={}, matches={}, different_prev={}, trigger={}", *curr,
          json::debug_value(matches), json::debug_value(different_prev), json::debug_value(fires));
    }
    return fires;
  };
  // The mirror image of `gained`: with target "a.exe", a.exe -> b.exe and a.exe -> none fire,
  // a.exe -> a.exe does not.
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
    // Both are evaluated up front so that the log line can show each result. They cannot both be
    // true: a gain needs a previous application other than the target, a loss needs the target
    // itself.
    const bool g = gained(true);
    const bool l = lost(true);
    log("[GraphProcessor] Both evaluation: focus_gained={}, focus_lost={}, trigger={}", json::debug_value(g),
        json::debug_value(l), json::debug_value(g || l));
    return g || l;
  }
  // Modes are compared exactly, so a different spelling or letter case ends up here and does not
  // fire.
  log("[GraphProcessor] Unknown trigger mode: {}, trigger=false", mode);
  return false;
}

}  // namespace

asio::awaitable<void> GraphProcessor::handle_windows_focus_changed_event(WindowsFocusChanged e) const {
  const auto prev = name_of(e.previous_app);
  const auto curr = name_of(e.current_app);
  // Set by log_instance, which handle_sequential calls before it visits an instance's nodes;
  // `accepts` receives the node alone and needs this for its log line.
  std::string scanned_instance;    // the instance whose nodes the scan visits
  std::vector<std::string> modes;  // of the matches, in scan order
  // The callbacks hold references to the locals above, which live in this coroutine's frame until
  // the handling has been awaited.
  const SequentialTrigger trigger{
      .handling_line =
          fmt::format("[GraphProcessor] Handling Windows focus change: {} -> {}", shown(prev), shown(curr)),
      .node_type = "windows-focus-trigger",
      .log_instance =
          [&](const GraphInstance& instance) {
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
            // A node without a stored mode counts as "focus-gained".
            std::string mode = data_string(node.data, "triggerMode").value_or("focus-gained");
            log("[GraphProcessor] Found Windows focus trigger node {} with target: {}, mode: {}", node.id,
                json::debug_opt_str(target), mode);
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
            // Pushed after the last possible rejection, so `modes` has one entry per accepted node
            // and the match index finds the right one. The log line above comes first because the
            // move empties `mode`.
            modes.push_back(std::move(mode));
            return true;
          },
      .update =
          [&](GraphNode& node) {
            // handle_sequential calls this under the graph's lock and before the node runs, so the
            // run's copy of the node already has the new fields.
            node.set_field("currentApplication", shown(curr));
            node.set_field("lastFocusChange", rfc3339_utc_now());
            log("[GraphProcessor] Updated Windows focus node {} with current app: {}", node.id,
                json::debug_opt_str(curr));
          },
      .event_name = "graph_windows_focus_triggered",
      .match_payload =
          [&](std::size_t match) {
            // The instance and node ids are added by handle_sequential, which also sorts the keys.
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
  // handle_sequential takes the trigger by reference, so it has to be awaited here; as a detached
  // task it would outlive the trigger and its callbacks.
  auto handling = handle_sequential(trigger);
  co_await std::move(handling);
}

}  // namespace lumisk
