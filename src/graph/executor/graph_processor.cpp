/*
 * Runs the graph engine's event loop and the handle operations around it. Posted events pass
 * through the core's queue to the loop, which takes one at a time and awaits its handling:
 * requests to run a node go straight to execution, the rest to the trigger handling. The loop and
 * the stop operation meet in the run state: a stop that comes first keeps the loop from starting,
 * a later one clears the flag and wakes it, and either way the queue is closed. The focused-window
 * monitor is switched on while an active instance holds a focus trigger node.
 */
#include "graph/executor/graph_processor.h"

#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "graph/executor/graph_processor_core.h"
#include "runtime/log.h"
#include "runtime/runtime.h"
#include "runtime/spawn_logged.h"
#include "windows_focus/windows_focus_monitor.h"

namespace lumisk {
namespace {

// The run loop gives the worker back after this many events handled without
// suspending, so a flood of events cannot keep other work off its thread.
constexpr int kEventsPerTurn = 64;

// The application's focused-window monitor slot; none in a bare handle
// without the application's states (tools, benchmarks).
Shared<std::optional<WindowsFocusMonitor>> focus_monitor_slot(const AppHandle& app) {
  using Slot = Shared<std::optional<WindowsFocusMonitor>>;
  if (!app.states().contains<Slot>()) return nullptr;
  return app.state<Slot>();
}

}  // namespace

void spawn_graph_task(const AppHandle& app, asio::awaitable<void> task, std::string_view what) {
  // Once per node run: put together without a format call.
  constexpr std::string_view prefix = "[GraphProcessor] ";
  std::string name;
  // Reserves the 17 characters of the prefix plus the text, so the appends need no further
  // allocation. The text is copied, so the caller's view need not outlive this call.
  name.reserve(prefix.size() + what.size());
  name.append(prefix).append(what);
  asio::co_spawn(app.runtime().executor(), std::move(task), spawn_logged(std::move(name)));
}

std::pair<GraphProcessor, GraphEventReceiver> GraphProcessor::create(AppHandle app) {
  auto [sender, receiver] = make_graph_event_queue();
  auto registry = std::make_shared<Guarded<NodeRegistry>>();
  registry->with([](NodeRegistry& r) { r.register_all_nodes(); });
  // The initializers go by position and must stay in the order of Core's fields.
  auto core = std::make_shared<Core>(Core{
      std::make_shared<Guarded<MultiInstanceGraph>>(),
      std::move(sender),
      std::make_shared<Guarded<Core::RunState>>(),
      app,
      std::move(registry),
      std::make_shared<Guarded<std::optional<ParameterMonitor>>>(ParameterMonitor(app)),
      std::make_shared<StopSignal>(),
  });
  return {GraphProcessor(std::move(core)), std::move(receiver)};
}

std::expected<void, std::string> GraphProcessor::post(GraphEvent event) const {
  return m_core->event_sender.send(std::move(event));
}

std::expected<void, std::string> GraphProcessor::trigger_twitch_chat(
    std::string message_id, std::string user_name, std::string user_login, std::string user_id, std::string message,
    std::string message_type, bool is_broadcaster, bool is_moderator, bool is_subscriber, bool is_vip, bool is_artist,
    bool is_command, std::uint32_t bits, bool is_reply) const {
  // Also filled by position: six bools stand side by side here, and swapping two of them would
  // still compile.
  auto sent = post(TwitchChat{std::move(message_id), std::move(user_name), std::move(user_login), std::move(user_id),
                              std::move(message), std::move(message_type), is_broadcaster, is_moderator, is_subscriber,
                              is_vip, is_artist, is_command, bits, is_reply});
  if (!sent) return std::unexpected(fmt::format("Failed to send Twitch chat event: {}", sent.error()));
  return {};
}

std::expected<void, std::string> GraphProcessor::trigger_vts_parameter_value_changed(std::string parameter_name,
                                                                                     double old_value,
                                                                                     double new_value) const {
  // The time is taken when the event is posted, so waiting in the queue does not shift it.
  auto sent =
      post(VtsParameterValueChanged{std::move(parameter_name), old_value, new_value, std::chrono::system_clock::now()});
  if (!sent) return std::unexpected(fmt::format("Failed to send VTS parameter value changed event: {}", sent.error()));
  return {};
}

asio::awaitable<void> GraphProcessor::run(GraphEventReceiver receiver) const {
  // Testing stop_requested and setting running happen under one lock, the one stop holds, so a
  // stop either is seen here or clears the flag afterwards; it cannot be lost in between.
  const bool stopped_before_start = m_core->run_state->with([](Core::RunState& s) {
    if (s.stop_requested) return true;
    s.running = true;
    return false;
  });
  if (!stopped_before_start) {
    log("[GraphProcessor] Graph processor is now active");
    update_windows_focus_monitoring();
    int handled_in_turn = 0;
    for (;;) {
      // Tries without waiting first, so that only an empty queue suspends the loop; that wait
      // gives the worker back anyway, which is why the count starts again at 0.
      std::optional<GraphEvent> event = receiver.try_receive();
      if (!event) {
        handled_in_turn = 0;
        event = co_await receiver.receive();
      } else if (++handled_in_turn >= kEventsPerTurn) {
        // The event in hand is already off the queue and is handled after the pause. In a long
        // backlog counted from 0, events 1 to 63 run straight through, the pause comes before the
        // 64th, and the next one before the 128th.
        handled_in_turn = 0;
        auto executor = co_await asio::this_coro::executor;
        co_await asio::post(executor, asio::use_awaitable);
      }
      // Read once per event: an event taken before a stop is handled to the end.
      if (!m_core->run_state->with([](Core::RunState& s) { return s.running; })) break;
      // Has to follow the running check: the wake from stop may bring no event, and continuing
      // first would send the loop back to waiting instead of ending it.
      if (!event) continue;  // a wake-up without an event
      auto handling = dispatch(std::move(*event));
      co_await std::move(handling);
    }
  }
  log("[GraphProcessor] Graph processor is now inactive");
  // Also reached when the loop never started, so later posts fail instead of piling up in a queue
  // that nobody reads.
  receiver.close();
}

void GraphProcessor::stop() const {
  // Held until the function returns, so the run loop cannot start, or read its flag, halfway
  // through the shutdown.
  auto state = m_core->run_state->lock();
  state->running = false;
  state->stop_requested = true;
  // First of all: executions and the trigger functions look at the signal
  // before they start or hand on, and pending delays end now.
  m_core->stop_signal->fire();

  {
    auto monitor = m_core->parameter_monitor->lock();
    if (monitor->has_value()) {
      // A failure is only logged; the focus monitor must still be stopped and the run task still
      // be woken.
      if (auto stopped = (*monitor)->stop(); stopped) {
        log("[GraphProcessor] Stopped parameter monitoring");
      } else {
        log("[GraphProcessor] Failed to stop parameter monitoring: {}", stopped.error());
      }
    }
  }
  if (auto slot = focus_monitor_slot(m_core->app_handle)) {
    auto focus = slot->lock();
    if (focus->has_value() && (*focus)->is_monitoring()) {
      (*focus)->stop();
      log("[GraphProcessor] Stopped Windows focus monitoring (graph processor shutdown)");
    }
  }
  log("[GraphProcessor] Deactivating graph processor");
  // The run task would otherwise wait for an event that may never come,
  // holding the whole processor.
  m_core->event_sender.wake();
}

bool GraphProcessor::is_running() const {
  return m_core->run_state->with([](Core::RunState& s) { return s.running; });
}

// Reads the signal rather than the run state, so it does not need the lock that stop holds while
// shutting down.
bool GraphProcessor::is_stopped() const { return m_core->stop_signal->fired(); }

asio::awaitable<void> GraphProcessor::dispatch(GraphEvent event) const {
  // Every awaited task is made in a statement of its own: g++ 12 destroys
  // temporaries of a co_await expression twice.
  if (auto* e = std::get_if<ExecuteNode>(&event)) {
    // Hops and budget travel on from the event, so a chain that passes through the queue keeps
    // counting against the same limits.
    auto run =
        execute_node_in_instance(std::move(e->instance_id), std::move(e->node_id), e->hops, std::move(e->budget));
    co_await std::move(run);
  } else if (auto* k = std::get_if<KeyboardShortcutPressed>(&event)) {
    // A key press begins a new chain: hops start at 0, and the budget left out is null, which
    // makes this run a root with its own.
    auto run = execute_node_in_instance(std::move(k->instance_id), std::move(k->node_id), 0);
    co_await std::move(run);
  } else {
    auto handling = handle_trigger_event(std::move(event));
    co_await std::move(handling);
  }
}

void GraphProcessor::update_windows_focus_monitoring() const {
  std::size_t active_instances = 0;
  std::size_t focus_nodes = 0;
  bool should_monitor = false;
  // Only counts and a flag leave this scan, so the graph lock is released before the monitor's
  // lock is taken below.
  m_core->graph->with([&](MultiInstanceGraph& g) {
    constexpr std::string_view kFocusTrigger = "windows-focus-trigger";
    for (std::size_t i = 0; i < g.instances.size(); ++i) {
      const GraphInstance& instance = g.instances[i];
      if (instance.is_active) ++active_instances;
      for (const std::size_t n : m_core->index.nodes_of_type(g, i, kFocusTrigger)) {
        // The index notices changed lengths but not a type changed in place, so the type is read
        // again from the graph.
        if (instance.nodes[n].node_type != kFocusTrigger) continue;
        // Counts nodes of inactive instances too, for the log line: one inactive instance with two
        // focus nodes gives 0 active, 2 nodes and no monitoring.
        ++focus_nodes;
        if (instance.is_active) should_monitor = true;
      }
    }
  });
  log("[GraphProcessor] Focus monitor check: {} active instances, {} focus nodes, should_monitor={}", active_instances,
      focus_nodes, should_monitor);

  auto slot = focus_monitor_slot(m_core->app_handle);
  if (!slot) return;
  auto monitor = slot->lock();
  if (should_monitor) {
    // The monitor is created on first need and stays in the slot when stopped, so a later start
    // reuses it. With an unchanged graph, calling this again neither starts nor stops it.
    if (!monitor->has_value()) {
      monitor->emplace();
      log("[GraphProcessor] Created Windows focus monitor instance");
    }
    if (!(*monitor)->is_monitoring()) {
      (*monitor)->start(m_core->app_handle);
      log("[GraphProcessor] Started Windows focus monitoring (active focus nodes detected)");
    }
  } else if (monitor->has_value() && (*monitor)->is_monitoring()) {
    (*monitor)->stop();
    log("[GraphProcessor] Stopped Windows focus monitoring (no active focus nodes)");
  }
}

// This and the accessors below return references into the shared core, valid while a handle to
// this processor exists; copy the Shared to keep it longer.
const Shared<MultiInstanceGraph>& GraphProcessor::graph() const { return m_core->graph; }
const AppHandle& GraphProcessor::app_handle() const { return m_core->app_handle; }
const Shared<NodeRegistry>& GraphProcessor::node_registry() const { return m_core->node_registry; }
const Shared<std::optional<ParameterMonitor>>& GraphProcessor::parameter_monitor() const {
  return m_core->parameter_monitor;
}

}  // namespace lumisk
