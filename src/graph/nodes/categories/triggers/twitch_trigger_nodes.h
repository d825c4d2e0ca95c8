// The eight Twitch trigger node types. Each one's `on_event` filters the
// event (chat matcher, stream online/offline choice) and writes its values
// and running totals into the node's data before the run; each node reads
// them back, applies its own filter where it has one (cheer range, ban or
// unban, online or offline), logs a summary and announces itself when it
// lets the run go on. They never write into their data during a run.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "graph/nodes/base/graph_node_executor.h"
#include "graph/nodes/base/trigger_kind.h"

namespace lumisk {

class TwitchFollowerTriggerNode : public TriggerNodeExecutor<TwitchFollowerTriggerNode> {
 public:
  using Event = TwitchFollower;
  static boost::asio::awaitable<void> on_event(TwitchFollower event, const TriggerRun& run);
  NodeTask execute_trigger(const NodeContext& ctx) const;
};

class TwitchSubscribeTriggerNode : public TriggerNodeExecutor<TwitchSubscribeTriggerNode> {
 public:
  using Event = TwitchSubscribe;
  static boost::asio::awaitable<void> on_event(TwitchSubscribe event, const TriggerRun& run);
  NodeTask execute_trigger(const NodeContext& ctx) const;
};

class TwitchGiftSubTriggerNode : public TriggerNodeExecutor<TwitchGiftSubTriggerNode> {
 public:
  using Event = TwitchGiftSub;
  static boost::asio::awaitable<void> on_event(TwitchGiftSub event, const TriggerRun& run);
  NodeTask execute_trigger(const NodeContext& ctx) const;
};

// Runs on only for cheers within "minBits" (1) to "maxBits" (3000; 3000 or
// more means no upper bound).
class TwitchCheerTriggerNode : public TriggerNodeExecutor<TwitchCheerTriggerNode> {
 public:
  using Event = TwitchCheer;
  static boost::asio::awaitable<void> on_event(TwitchCheer event, const TriggerRun& run);
  NodeTask execute_trigger(const NodeContext& ctx) const;
};

class TwitchRaidTriggerNode : public TriggerNodeExecutor<TwitchRaidTriggerNode> {
 public:
  using Event = TwitchRaid;
  static boost::asio::awaitable<void> on_event(TwitchRaid event, const TriggerRun& run);
  NodeTask execute_trigger(const NodeContext& ctx) const;
};

class TwitchChatTriggerNode : public TriggerNodeExecutor<TwitchChatTriggerNode> {
 public:
  using Event = TwitchChat;
  static boost::asio::awaitable<void> on_event(TwitchChat event, const TriggerRun& run);
  NodeTask execute_trigger(const NodeContext& ctx) const;
};

// "triggerType" "ban" (default), "unban" or "both"; an event whose reason is
// "Unbanned" counts as an unban.
class TwitchBanTriggerNode : public TriggerNodeExecutor<TwitchBanTriggerNode> {
 public:
  using Event = TwitchBan;
  static boost::asio::awaitable<void> on_event(TwitchBan event, const TriggerRun& run);
  NodeTask execute_trigger(const NodeContext& ctx) const;
};

// "triggerType" "online" (default), "offline" or "both".
class TwitchOnlineTriggerNode : public TriggerNodeExecutor<TwitchOnlineTriggerNode> {
 public:
  using Event = TwitchStreamStatus;
  static boost::asio::awaitable<void> on_event(TwitchStreamStatus event, const TriggerRun& run);
  NodeTask execute_trigger(const NodeContext& ctx) const;
};

}  // namespace lumisk
