// Which trigger kind takes an event: the kind's row in the node registry,
// found by the event's alternative, whose `on_event` (beside its node)
// matches the nodes and runs them through the processor.
#include <string>
#include <string_view>

#include "graph/executor/graph_processor.h"
#include "runtime/log.h"
#include "runtime/runtime.h"

namespace lumisk {
namespace {

// What the processor lends one event's kind while it handles the event.
class ProcessorTriggerRun final : public TriggerRun {
 public:
  ProcessorTriggerRun(const GraphProcessor& processor, std::string_view node_type)
      : TriggerRun(node_type), m_processor(processor) {}
  ~ProcessorTriggerRun() = default;
  ProcessorTriggerRun(const ProcessorTriggerRun&) = delete;
  ProcessorTriggerRun& operator=(const ProcessorTriggerRun&) = delete;

  asio::awaitable<void> sequential(const SequentialTrigger& trigger) const override {
    return m_processor.handle_sequential(trigger);
  }
  void per_node(const PerNodeTrigger& trigger) const override { m_processor.handle_per_node(trigger); }
  NodeContext decision_context(const std::string& instance_id, const GraphNode& node) const override {
    return NodeContext{node, instance_id, m_processor.app_handle(), m_processor.graph(), nullptr, nullptr};
  }
  bool has_executor(std::string_view node_type) const override {
    return m_processor.node_registry()->with(
        [&](NodeRegistry& registry) { return registry.get_executor(node_type) != nullptr; });
  }

 private:
  const GraphProcessor& m_processor;
};

}  // namespace

asio::awaitable<void> GraphProcessor::handle_trigger_event(GraphEvent event) const {
  const TriggerKindEntry* kind = NodeRegistry::trigger_kind(event.index());
  if (kind == nullptr) {
    log("[GraphProcessor] No trigger handler for {} events; event dropped", graph_event_kind_name(event));
    co_return;
  }
  // The VTube Studio kinds are handled in this step, without suspending:
  // their nodes run in tasks of their own. Every awaited task is made in a
  // statement of its own: g++ 12 destroys temporaries of a co_await
  // expression twice.
  const ProcessorTriggerRun run(*this, kind->node_type);
  std::optional<asio::awaitable<void>> handling = kind->handle(event, run);
  if (!handling) co_return;
  co_await std::move(*handling);
}

}  // namespace lumisk
