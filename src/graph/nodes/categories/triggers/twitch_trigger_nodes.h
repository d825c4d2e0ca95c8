// The eight Twitch trigger node types. The engine has already filtered the
// event (chat matcher, stream online/offline choice) and written its values
// and running totals into the node's data; each node reads them back, applies
// its own filter where it has one (cheer range, ban or unban, online or
// offline), logs a summary and announces itself when it lets the run go on.
// They never write into their data.
#pragma once

#include "graph/nodes/base/graph_node_executor.h"

namespace lumisk {

class TwitchFollowerTriggerNode : public TriggerNodeExecutor<TwitchFollowerTriggerNode> {
 public:
  NodeTask execute_trigger(const NodeContext& ctx) const;
};

class TwitchSubscribeTriggerNode : public TriggerNodeExecutor<TwitchSubscribeTriggerNode> {
 public:
  NodeTask execute_trigger(const NodeContext& ctx) const;
};

class TwitchGiftSubTriggerNode : public TriggerNodeExecutor<TwitchGiftSubTriggerNode> {
 public:
  NodeTask execute_trigger(const NodeContext& ctx) const;
};

// Runs on only for cheers within "minBits" (1) to "maxBits" (3000; 3000 or
// more means no upper bound).
class TwitchCheerTriggerNode : public TriggerNodeExecutor<TwitchCheerTriggerNode> {
 public:
  NodeTask execute_trigger(const NodeContext& ctx) const;
};

class TwitchRaidTriggerNode : public TriggerNodeExecutor<TwitchRaidTriggerNode> {
 public:
  NodeTask execute_trigger(const NodeContext& ctx) const;
};

class TwitchChatTriggerNode : public TriggerNodeExecutor<TwitchChatTriggerNode> {
 public:
  NodeTask execute_trigger(const NodeContext& ctx) const;
};

// "triggerType" "ban" (default), "unban" or "both"; an event whose reason is
// "Unbanned" counts as an unban.
class TwitchBanTriggerNode : public TriggerNodeExecutor<TwitchBanTriggerNode> {
 public:
  NodeTask execute_trigger(const NodeContext& ctx) const;
};

// "triggerType" "online" (default), "offline" or "both".
class TwitchOnlineTriggerNode : public TriggerNodeExecutor<TwitchOnlineTriggerNode> {
 public:
  NodeTask execute_trigger(const NodeContext& ctx) const;
};

}  // namespace lumisk
