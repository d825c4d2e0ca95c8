// The processor's own parameter monitor runs exactly while an active
// instance holds a "vts-parameter-trigger" node, with the names those nodes
// watch. It only causes value requests; answers go to the application-wide
// monitor.
#include "graph/executor/graph_processor.h"
#include "graph/executor/graph_processor_core.h"
#include "graph/types/blank_text.h"
#include "runtime/log.h"
#include "runtime/runtime.h"

namespace lumisk {

namespace {
constexpr std::string_view kParameterTrigger = "vts-parameter-trigger";
}

bool GraphProcessor::has_active_vts_parameter_trigger_nodes() const {
  return m_core->graph->with([&](MultiInstanceGraph& g) {
    for (std::size_t i = 0; i < g.instances.size(); ++i) {
      if (!g.instances[i].is_active) continue;
      for (const std::size_t n : m_core->index.nodes_of_type(g, i, kParameterTrigger)) {
        if (g.instances[i].nodes[n].node_type == kParameterTrigger) return true;
      }
    }
    return false;
  });
}

std::set<std::string> GraphProcessor::collect_active_parameter_names() const {
  return m_core->graph->with([&](MultiInstanceGraph& g) {
    std::set<std::string> names;
    for (std::size_t i = 0; i < g.instances.size(); ++i) {
      if (!g.instances[i].is_active) continue;
      for (const std::size_t n : m_core->index.nodes_of_type(g, i, kParameterTrigger)) {
        const GraphNode& node = g.instances[i].nodes[n];
        if (node.node_type != kParameterTrigger) continue;
        auto id = node.get_field_as_string("parameterId");
        // Blank ids give no name; others are kept exactly as stored.
        if (id && !is_blank_text(*id)) names.insert(std::move(*id));
      }
    }
    return names;
  });
}

asio::awaitable<void> GraphProcessor::update_parameter_monitoring() const {
  const bool wanted_running = has_active_vts_parameter_trigger_nodes();
  const std::set<std::string> wanted = collect_active_parameter_names();
  std::optional<ParameterMonitor> monitor = m_core->parameter_monitor->with([](auto& slot) { return slot; });
  if (!monitor) co_return;
  const bool running = monitor->is_running();

  auto add = [&](const std::string& name) {
    if (auto added = monitor->add_parameter(name); added) {
      log("[GraphProcessor] Added parameter {} to monitoring", name);
    } else {
      log("[GraphProcessor] Failed to add parameter {} to monitoring: {}", name, added.error());
    }
  };

  if (wanted_running && running) {
    const auto names = monitor->get_monitored_parameters();
    const std::set<std::string> current(names.begin(), names.end());
    for (const auto& name : wanted) {
      if (!current.contains(name)) add(name);
    }
    for (const auto& name : current) {
      if (wanted.contains(name)) continue;
      if (auto removed = monitor->remove_parameter(name); removed) {
        log("[GraphProcessor] Removed parameter {} from monitoring", name);
      } else {
        log("[GraphProcessor] Failed to remove parameter {} from monitoring: {}", name, removed.error());
      }
    }
  } else if (wanted_running) {
    // An update that runs after `stop` (started by an edit or an activation
    // just before a deactivation) must not bring the stopped monitor back:
    // nothing would stop it again. `stop` stops the monitor under the run
    // state's lock, so a start under the same lock comes either before that
    // stop or not at all.
    std::optional<std::expected<void, std::string>> started =
        m_core->run_state->with([&](Core::RunState& s) -> std::optional<std::expected<void, std::string>> {
          if (s.stop_requested) return std::nullopt;
          return monitor->start();
        });
    if (!started) co_return;
    if (!*started) {
      log("[GraphProcessor] Failed to start parameter monitoring: {}", started->error());
      co_return;
    }
    for (const auto& name : wanted) add(name);
    if (auto sent = m_core->app_handle.emit("parameter_monitoring_started", Json(nullptr)); !sent) {
      log("[GraphProcessor] Failed to emit parameter monitoring started event: {}", sent.error());
    }
    log("[GraphProcessor] Started parameter monitoring for {} parameters", collect_active_parameter_names().size());
  } else if (running) {
    if (auto stopped = monitor->stop(); !stopped) {
      log("[GraphProcessor] Failed to stop parameter monitoring: {}", stopped.error());
      co_return;
    }
    if (auto sent = m_core->app_handle.emit("parameter_monitoring_stopped", Json(nullptr)); !sent) {
      log("[GraphProcessor] Failed to emit parameter monitoring stopped event: {}", sent.error());
    }
    log("[GraphProcessor] Stopped parameter monitoring (no active parameter trigger nodes)");
  }
}

void GraphProcessor::spawn_parameter_monitoring_update() const {
  spawn_graph_task(
      m_core->app_handle,
      [](GraphProcessor processor) -> asio::awaitable<void> {
        auto update = processor.update_parameter_monitoring();
        co_await std::move(update);
      }(*this),
      "Parameter monitoring update");
}

}  // namespace lumisk
