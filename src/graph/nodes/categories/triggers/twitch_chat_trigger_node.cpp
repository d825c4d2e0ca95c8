/*
 * Selects the chat nodes whose settings admit a Twitch message, stores the message in them and
 * continues their flow. Filtering happens on the event side through the chat matcher, so the run
 * half has no decision left to make: it logs the stored values, announces the node and continues.
 * The match counter lives in node data, which is how the run half can report it.
 */
#include "graph/nodes/categories/triggers/trigger_event_support.h"
#include "graph/nodes/categories/triggers/trigger_node_support.h"
#include "graph/nodes/categories/triggers/twitch_chat_matcher.h"
#include "graph/nodes/categories/triggers/twitch_trigger_nodes.h"
#include "runtime/log.h"

namespace lumisk {
namespace {

using trigger_support::count_plus;
using trigger_support::TwitchWords;

}  // namespace

boost::asio::awaitable<void> TwitchChatTriggerNode::on_event(TwitchChat e, const TriggerRun& run) {
  // The matcher (a regular expression among its tests) runs after the graph
  // lock is released, on a copy of each node's settings; the decisions run
  // within the sequential run, while `e` lives.
  const SequentialTrigger trigger{
      .handling_line = fmt::format("[GraphProcessor] Handling Twitch chat event: {}: {}", e.user_name, e.message),
      .node_type = run.node_type(),
      .accepts_unlocked = [&e](const GraphNode& node) -> std::function<bool()> {
        // Settings are captured by value when the outer callback is called, so the returned test
        // never touches the node; the event is captured by reference.
        return [&e, settings = ChatTriggerSettings::from_node_data(node.data)] {
          return matches_chat_trigger(settings, e);
        };
      },
      .log_found = TwitchWords{"chat"}.found(),
      .update =
          [&](GraphNode& node) {
            // A node at 41 matches stores 42; one without a usable count stores 1. The value is
            // kept in a local so that the field and the log line agree.
            const std::uint64_t count = count_plus(node, "matchCount", 1);
            node.set_field("lastMessage", e.message);
            node.set_field("lastUser", e.user_name);
            node.set_field("matchCount", count);
            node.set_field("isConnected", true);
            log("[GraphProcessor] Updated chat node {} with message from {}: '{}' (matches: {})", node.id, e.user_name,
                e.message, count);
          },
      .event_name = "graph_twitch_chat_triggered",
      .payload =
          [&] {
            return Json{{"messageId", e.message_id},
                        {"userName", e.user_name},
                        {"message", e.message},
                        {"isCommand", e.is_command},
                        {"bits", e.bits}};
          },
      .log_emit_failed = TwitchWords{"chat"}.emit_failed(),
      .log_no_match = [&] { log("[GraphProcessor] No matching Twitch chat nodes found for message: {}", e.message); },
  };
  // Awaiting here keeps `e` alive for the matcher and the other callbacks that refer to it.
  auto handling = run.sequential(trigger);
  co_await std::move(handling);
}

NodeTask TwitchChatTriggerNode::execute_trigger(const NodeContext& ctx) const {
  const Json& d = ctx.node.data;
  log("[TwitchChatTriggerNode] Twitch chat trigger executed: {} (user: {}, message: '{}', matches: {})",
      ctx.node.get_label(), data_string(d, "lastUser").value_or("Unknown"), data_string(d, "lastMessage").value_or(""),
      data_whole_number(d, "matchCount").value_or(0));
  // A failed announcement becomes the run's error, and the flow does not continue.
  co_return announce_then(ctx, NodeExecutionResult::continue_to_all());
}

}  // namespace lumisk
