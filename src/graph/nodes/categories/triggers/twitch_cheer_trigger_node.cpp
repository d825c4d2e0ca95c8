/*
 * Stores a Twitch cheer in the data of its trigger nodes and decides from that data whether a run
 * goes on. `on_event` describes the handling as a SequentialTrigger and hands it to the run; its
 * update step writes the cheer and the raised total into the node. `execute_trigger` sees no
 * event, only those stored fields, and either stops or continues to all outputs. The bit range is
 * checked only there, so a cheer outside it still adds to the total.
 */
#include "graph/nodes/categories/triggers/trigger_event_support.h"
#include "graph/nodes/categories/triggers/trigger_node_support.h"
#include "graph/nodes/categories/triggers/twitch_trigger_nodes.h"
#include "json/text_forms.h"
#include "runtime/log.h"

namespace lumisk {
namespace {

using trigger_support::count_plus;
using trigger_support::TwitchWords;

// A maximum at or above this has no upper bound.
constexpr std::uint64_t kUnlimitedBits = 3000;

}  // namespace

// The event is taken by value so that the coroutine's frame owns it: the lambdas below capture it
// by reference and may read it after a suspension. `run` is only a reference and must outlive the
// handling.
boost::asio::awaitable<void> TwitchCheerTriggerNode::on_event(TwitchCheer e, const TriggerRun& run) {
  const SequentialTrigger trigger{
      .handling_line = fmt::format("[GraphProcessor] Handling Twitch cheer event: {} bits from {} (anonymous: {})",
                                   e.bits, e.user_name, json::debug_value(e.is_anonymous)),
      .node_type = run.node_type(),
      .log_found = TwitchWords{"cheer"}.found(),
      .update =
          [&](GraphNode& node) {
            const std::uint64_t total = count_plus(node, "totalBits", e.bits);
            node.set_field("lastCheerer", e.user_name);
            node.set_field("bitsAmount", e.bits);
            node.set_field("cheerMessage", e.message);
            node.set_field("isAnonymous", e.is_anonymous);
            node.set_field("totalBits", total);
            node.set_field("isConnected", true);
            log("[GraphProcessor] Updated node {} with cheer: {} bits from {} (total: {})", node.id, e.bits,
                e.user_name, total);
          },
      .event_name = "graph_twitch_cheer_triggered",
      .payload =
          [&] {
            return Json{
                {"userName", e.user_name}, {"bits", e.bits}, {"message", e.message}, {"isAnonymous", e.is_anonymous}};
          },
      .log_emit_failed = TwitchWords{"cheer"}.emit_failed(),
      .log_no_match = TwitchWords{"cheer"}.none_found(),
  };
  auto handling = run.sequential(trigger);
  co_await std::move(handling);
}

NodeTask TwitchCheerTriggerNode::execute_trigger(const NodeContext& ctx) const {
  const Json& d = ctx.node.data;
  const std::uint64_t bits = data_whole_number(d, "bitsAmount").value_or(0);
  const std::uint64_t min_bits = data_whole_number(d, "minBits").value_or(1);
  const std::uint64_t max_bits = data_whole_number(d, "maxBits").value_or(kUnlimitedBits);
  // With maxBits 2999 a cheer of 3000 bits is stopped; with maxBits 3000 the upper check is
  // skipped and a cheer of 5000 passes.
  const bool bounded = max_bits < kUnlimitedBits;
  const std::string max_text = bounded ? std::to_string(max_bits) : "unlimited";
  // Both ends of the range are inclusive. A node with no stored cheer reads as 0 bits and so fails
  // the default minimum of 1.
  const bool in_range = bits >= min_bits && (!bounded || bits <= max_bits);
  log("[TwitchCheerTriggerNode] Twitch cheer trigger executed: {} (cheerer: {}, bits: {}, range: {}-{}, in_range: {}, "
      "total: {}, anonymous: {})",
      ctx.node.get_label(), data_string(d, "lastCheerer").value_or("Unknown"), bits, min_bits, max_text,
      json::debug_value(in_range), data_whole_number(d, "totalBits").value_or(0),
      json::debug_value(data_flag(d, "isAnonymous").value_or(false)));
  if (!in_range) {
    log("[TwitchCheerTriggerNode] Cheer of {} bits is outside range {}-{}, not triggering", bits, min_bits, max_text);
    co_return NodeExecutionResult::stop();
  }
  co_return announce_then(ctx, NodeExecutionResult::continue_to_all());
}

}  // namespace lumisk
