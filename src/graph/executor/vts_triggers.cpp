// The VTube Studio trigger kinds: hotkey, model loaded, tracking status and
// parameter value changed. Each starts its matched nodes in tasks of their
// own and returns at once (handle_per_node); nothing is written into the
// nodes and no kind announces itself beyond what the runs emit.
#include "graph/executor/graph_processor.h"
#include "graph/executor/graph_processor_core.h"
#include "graph/nodes/categories/triggers/local_trigger_nodes.h"
#include "json/text_forms.h"
#include "runtime/log.h"

namespace lumisk {
namespace {

// The context a decision reads the node's data from.
NodeContext decision_context(const GraphProcessor& p, const std::string& instance_id, const GraphNode& node) {
  // The last two arguments are null, so a decision gets nothing through them and has to work from
  // the node, the instance id, the app handle and the graph.
  return NodeContext{node, instance_id, p.app_handle(), p.graph(), nullptr, nullptr};
}

// The pre-filter: the node's `key` holds exactly the text `value` (a value of
// another kind never matches).
auto text_field_is(std::string_view key, const std::string& value) {
  // `key` is copied into the callback but `value` is held by reference, so the callback is usable
  // only while the caller's string lives. Passing a temporary string would leave it dangling.
  return [key = std::string(key), &value](const GraphNode& node) {
    const auto it = node.data.find(key);
    // The order of the tests matters: the text is read only after the key is known to exist and to
    // hold a string.
    return it != node.data.end() && it->is_string() && it->get_ref<const std::string&>() == value;
  };
}

}  // namespace

void GraphProcessor::handle_vts_hotkey_trigger(const std::string& hotkey_id) const {
  // The id match is the whole condition, as no `fires` test is set. The text key and value state
  // the same condition as the prefilter, so they must be changed together.
  handle_per_node(PerNodeTrigger{
      .node_type = "vts-hotkey-trigger",
      .text_key = "vtsHotkeyId",
      .text_value = hotkey_id,
      .prefilter = text_field_is("vtsHotkeyId", hotkey_id),
      .log_collected =
          [](std::size_t nodes, std::size_t instances) {
            // Stays silent when no node was collected, so hotkeys that no node uses leave no line
            // here.
            if (nodes > 0) {
              log("[GraphProcessor] VTS hotkey triggered {} nodes across {} active instances", nodes, instances);
            }
          },
  });
}

void GraphProcessor::handle_vts_model_loaded_event(bool model_loaded, const std::string& model_name,
                                                   const std::string& model_id) const {
  // Sets no text key or prefilter: which model a node wants is left to should_trigger, so every
  // collected node reaches that decision.
  handle_per_node(PerNodeTrigger{
      .node_type = "vts-model-loaded-trigger",
      .log_collected =
          [&](std::size_t nodes, std::size_t) {
            if (nodes > 0) {
              log("[GraphProcessor] Processing VTS model {} event for {} trigger nodes (model: {})",
                  model_loaded ? "loaded" : "unloaded", nodes, model_name);
            }
          },
      .fires =
          [&](const std::string& instance_id, const GraphNode& node) {
            // The decision gets the model's id; the name serves only the log lines.
            const bool met = ModelLoadedTriggerNode::should_trigger(decision_context(*this, instance_id, node),
                                                                    model_loaded, model_id);
            // Written for both outcomes, so the log also shows the nodes that were considered and
            // did not fire.
            log("[GraphProcessor] Model loaded trigger criteria {} for node: {} (model: {}, loaded: {})",
                met ? "met" : "not met", node.id, model_name, json::debug_value(model_loaded));
            return met;
          },
  });
}

void GraphProcessor::handle_vts_tracking_status_changed_event(bool face_found, bool left_hand_found,
                                                              bool right_hand_found) const {
  handle_per_node(PerNodeTrigger{
      .node_type = "vts-face-tracking-trigger",
      .log_collected =
          [&](std::size_t nodes, std::size_t) {
            if (nodes > 0) {
              log("[GraphProcessor] Processing VTS face tracking status change for {} trigger nodes (face: {}, left: "
                  "{}, right: {})",
                  nodes, json::debug_value(face_found), json::debug_value(left_hand_found),
                  json::debug_value(right_hand_found));
            }
          },
      .fires =
          [&](const std::string&, const GraphNode& node) {
            // Read once per decision and used for both the test and the log line, so the line
            // shows the very settings that were judged.
            const auto settings = FaceTrackingTriggerNode::settings(node);
            const bool met = FaceTrackingTriggerNode::fires(settings, face_found, left_hand_found, right_hand_found);
            log("[GraphProcessor] Face tracking trigger criteria {} for node: {} (type: {}, trigger: {})",
                met ? "met" : "not met", node.id, settings.tracking_type, settings.trigger_on);
            return met;
          },
  });
}

void GraphProcessor::handle_vts_parameter_value_changed_event(const std::string& parameter_name, double old_value,
                                                              double new_value) const {
  // Sets no log_collected, unlike the other three kinds, so a value change adds no summary line.
  // The name selects the nodes first and is then passed to the decision together with the old and
  // new values.
  handle_per_node(PerNodeTrigger{
      .node_type = "vts-parameter-trigger",
      .text_key = "parameterId",
      .text_value = parameter_name,
      .prefilter = text_field_is("parameterId", parameter_name),
      .fires =
          [&](const std::string& instance_id, const GraphNode& node) {
            // The decision belongs to the registered executor; without one the
            // node does not fire.
            return m_core->node_registry->with([&](NodeRegistry& registry) {
              // Checked inside the registry's `with`, and should_trigger runs there too, so the
              // registry is held until the decision is made. Code added to the decision should not
              // enter the registry again.
              if (!registry.get_executor(node.node_type)) return false;
              return VTSParameterTriggerNode::should_trigger(decision_context(*this, instance_id, node), parameter_name,
                                                             old_value, new_value);
            });
          },
  });
}

}  // namespace lumisk
