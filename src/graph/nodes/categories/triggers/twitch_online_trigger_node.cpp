/*
 * Matches a Twitch stream status event to the nodes whose setting asks for it, and stores the new
 * status in them. The choice is made twice: `on_event` tests the event's own type before a node is
 * updated, and `execute_trigger` tests the stored status when the node runs. The two use different
 * words, since the event's "live" is stored as "online". The emitted payload keeps the event's
 * word.
 */
#include "graph/nodes/categories/triggers/trigger_event_support.h"
#include "graph/nodes/categories/triggers/trigger_node_support.h"
#include "graph/nodes/categories/triggers/twitch_trigger_nodes.h"
#include "json/text_forms.h"
#include "runtime/log.h"

namespace lumisk {
namespace {

using trigger_support::optional_json;
using trigger_support::TwitchWords;

}  // namespace

boost::asio::awaitable<void> TwitchOnlineTriggerNode::on_event(TwitchStreamStatus e, const TriggerRun& run) {
  // Decides both the match for "online" nodes and which branch of the update runs.
  const bool live = e.stream_type == "live";
  // The setting of the node the scan just accepted, for its found line.
  std::string accepted_setting;
  const auto viewers = [&] { return e.viewer_count ? Json(*e.viewer_count) : Json(nullptr); };
  const SequentialTrigger trigger{
      .handling_line = fmt::format("[GraphProcessor] Handling Twitch stream status event: {} - {}",
                                   e.broadcaster_user_name, e.stream_type),
      .node_type = run.node_type(),
      .accepts =
          [&](const GraphNode& node) {
            std::string setting = node.get_field_as_string("triggerType").value_or("online");
            // "offline" is compared by its exact word and is not taken as the opposite of live. A
            // type that is neither, such as "rerun", therefore matches only nodes set to "both",
            // and the update stores it as offline.
            const bool matches = setting == "both" || (setting == "online" && live) ||
                                 (setting == "offline" && e.stream_type == "offline");
            // Moved only after `matches` is computed, because the comparisons need the string.
            // Rejected nodes overwrite it too, so the found line has to be logged before the next
            // node is tested.
            accepted_setting = std::move(setting);
            return matches;
          },
      .log_found =
          [&](const std::string& node_id, const std::string& instance_id) {
            log("[GraphProcessor] Found matching Twitch stream status node: {} in instance: {} (trigger: {})", node_id,
                instance_id, accepted_setting);
          },
      .update =
          [&](GraphNode& node) {
            node.set_field("streamStatus", live ? "online" : "offline");
            // A live event may lack some details. Those fields are left alone, so a second live
            // event without a title keeps the title already stored.
            if (live) {
              if (e.title) node.set_field("streamTitle", *e.title);
              if (e.category_name) node.set_field("streamCategory", *e.category_name);
              if (e.viewer_count) node.set_field("viewerCount", *e.viewer_count);
            } else {
              // Going offline clears the details, so that a later live event without a title does
              // not show the one from the previous stream.
              node.set_field("streamTitle", "");
              node.set_field("streamCategory", "");
              node.set_field("viewerCount", 0);
            }
            node.set_field("lastStatusChange", rfc3339_utc_now());
            node.set_field("isConnected", true);
            log("[GraphProcessor] Updated stream status node {} with status: {} (title: {}, category: {}, viewers: {})",
                node.id, e.stream_type, json::debug_opt_str(e.title), json::debug_opt_str(e.category_name),
                json::debug_opt(e.viewer_count));
          },
      .event_name = "graph_twitch_stream_status_triggered",
      .payload =
          [&] {
            // Absent details are sent as null and not left out, so the payload has the same keys
            // for each status.
            return Json{{"status", e.stream_type},
                        {"broadcasterName", e.broadcaster_user_name},
                        {"title", optional_json(e.title)},
                        {"category", optional_json(e.category_name)},
                        {"viewerCount", viewers()}};
          },
      .log_emit_failed = TwitchWords{"stream status"}.emit_failed(),
      .log_no_match =
          [&] {
            log("[GraphProcessor] No matching Twitch stream status trigger nodes found for status: {}", e.stream_type);
          },
  };
  auto handling = run.sequential(trigger);
  co_await std::move(handling);
}

NodeTask TwitchOnlineTriggerNode::execute_trigger(const NodeContext& ctx) const {
  const Json& d = ctx.node.data;
  const std::string trigger_type = data_string(d, "triggerType").value_or("online");
  const std::string status = data_string(d, "streamStatus").value_or("offline");
  // The same choice as in `accepts`, made on the stored word. With neither field set the defaults
  // are "online" and "offline", which do not match, so a node that has had no event stops here.
  const bool admitted = trigger_type == "both" || (trigger_type == "online" && status == "online") ||
                        (trigger_type == "offline" && status == "offline");
  if (!admitted) {
    log("[TwitchOnlineTriggerNode] Trigger type mismatch: configured={}, status={}", trigger_type, status);
    co_return NodeExecutionResult::stop();
  }
  log("[TwitchOnlineTriggerNode] Stream status trigger executed: {} (type: {}, status: {})", ctx.node.get_label(),
      trigger_type, status);
  if (status == "online") {
    log("  Stream went online - Title: {}, Category: {}, Viewers: {}", data_string(d, "streamTitle").value_or(""),
        data_string(d, "streamCategory").value_or(""), data_whole_number(d, "viewerCount").value_or(0));
  } else {
    log("  Stream went offline");
  }
  co_return announce_then(ctx, NodeExecutionResult::continue_to_all());
}

}  // namespace lumisk
