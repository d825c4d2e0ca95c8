/*
 * Keeps a table of parameter names with their latest answers, asks for fresh values on a timer and
 * passes on changes. start() takes a run from the gate and spawns poll(), which on a tick emits
 * one batch request for the names then in the table. Answers do not return to that task:
 * handle_parameter_response() stores them and, when a value moved far enough, emits an event and
 * posts to the graph processor. The two halves share the table, so names may be added or removed
 * while polling runs.
 */
#include "graph/parameter_monitor/parameter_monitor.h"

#include <cmath>
#include <exception>
#include <limits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "graph/executor/graph_processor.h"
#include "json/time_stamps.h"
#include "runtime/background.h"
#include "runtime/log.h"
#include "runtime/runtime.h"
#include "runtime/spawn_logged.h"

namespace lumisk {
namespace {

// The handles are taken by value, so the coroutine frame owns its copies and the task can outlive
// the monitor object that spawned it. Reference parameters could dangle after the first
// suspension.
template <class Table>
asio::awaitable<void> poll(AppHandle app, Shared<Table> values, RunGate gate, RunGate::Run run,
                           std::chrono::milliseconds interval) {
  TickSchedule ticks(interval, CatchUp::Skip);
  for (;;) {
    const auto due = ticks.next();
    if (!co_await run.async_wait_until(due)) {
      // The task still ends at the tick it was waiting for, making no pass:
      // a start before then takes over in silence, and a stop is told once
      // more there, as the monitor's log has always read.
      if (due > SteadyClock::now()) {
        asio::steady_timer tick(co_await asio::this_coro::executor, due);
        // With as_tuple a cancelled wait comes back as an error code instead of throwing out of
        // the task.
        co_await tick.async_wait(asio::as_tuple(asio::use_awaitable));
      }
      // This asks the gate, not the old run: once a newer run has begun the gate reports running
      // and the line is left out.
      if (!gate.is_running()) log("[ParameterMonitor] Parameter monitoring service stopped");
      co_return;
    }

    // The names are copied under the lock, which is released before the emit below.
    std::vector<std::string> names = values->with([](Table& t) {
      std::vector<std::string> out;
      out.reserve(t.size());
      for (const auto& [name, _] : t) out.push_back(name);
      return out;
    });
    // An empty table sends no request but keeps the task alive, so a name added later is picked up
    // at a following tick.
    if (names.empty()) continue;
    Json payload = Json::object();
    payload["parameter_names"] = std::move(names);
    payload["request_id"] = fmt::format("param_monitor_batch_{}", unix_millis_now());
    // A failed emit is logged and the loop goes on; the next tick asks again with a new request
    // id.
    if (auto sent = app.emit("vts_parameter_monitor_batch_request", payload); !sent) {
      log("[ParameterMonitor] Failed to emit batch parameter request: {}", sent.error());
    }
  }
}

}  // namespace

Json ParameterValueReport::to_json() const {
  Json out = Json::object();
  out["parameter_name"] = parameter_name;
  out["value"] = json::write_f64(value);
  out["min"] = json::write_f64(min);
  out["max"] = json::write_f64(max);
  out["default_value"] = json::write_f64(default_value);
  return out;
}

ParameterMonitor::ParameterMonitor(AppHandle app)
    : m_app(std::move(app)), m_values(std::make_shared<Guarded<Table>>()) {}

std::expected<void, std::string> ParameterMonitor::start() const {
  auto run = m_gate.begin();
  // No run is handed out while one is active, so a second start() succeeds without spawning
  // another task.
  if (!run) return {};
  log("[ParameterMonitor] Starting parameter monitoring service ({}ms interval)", kPollInterval.count());
  // It wakes four times a second to do little: on the pollers' thread.
  asio::co_spawn(m_app.runtime().ticker_executor(),
                 poll<Table>(m_app, m_values, m_gate, std::move(*run), kPollInterval),
                 spawn_logged("[ParameterMonitor] Polling task"));
  return {};
}

std::expected<void, std::string> ParameterMonitor::stop() const {
  m_gate.stop();
  log("[ParameterMonitor] Parameter monitoring service stopped");
  return {};
}

bool ParameterMonitor::is_running() const { return m_gate.is_running(); }

std::expected<void, std::string> ParameterMonitor::add_parameter(const std::string& name) const {
  const bool added = m_values->with([&](Table& t) {
    // Adding a name twice keeps the stored value, count and last report.
    if (t.contains(name)) return false;
    // The 0.0 is the baseline for the first answer: a first answer of 0.5 counts as a change from
    // 0.0, one of 0.0005 does not.
    t.emplace(name, MonitoredParameter{0.0, std::chrono::system_clock::now(), 0, std::nullopt});
    return true;
  });
  if (added) {
    log("[ParameterMonitor] Added parameter '{}' to monitoring list", name);
  } else {
    log("[ParameterMonitor] Parameter '{}' is already being monitored", name);
  }
  return {};
}

std::expected<void, std::string> ParameterMonitor::remove_parameter(const std::string& name) const {
  const bool removed = m_values->with([&](Table& t) { return t.erase(name) > 0; });
  if (removed) {
    log("[ParameterMonitor] Removed parameter '{}' from monitoring list", name);
  } else {
    log("[ParameterMonitor] Parameter '{}' was not being monitored", name);
  }
  return {};
}

std::vector<std::string> ParameterMonitor::get_monitored_parameters() const {
  // The result is a snapshot in the hash table's order, which is unspecified.
  return m_values->with([](Table& t) {
    std::vector<std::string> out;
    out.reserve(t.size());
    for (const auto& [name, _] : t) out.push_back(name);
    return out;
  });
}

std::optional<ParameterValueReport> ParameterMonitor::last_report(const std::string& name) const {
  return m_values->with([&](Table& t) -> std::optional<ParameterValueReport> {
    auto it = t.find(name);
    // None stands for two cases here: the name is not monitored, or it is but has had no answer
    // yet.
    if (it == t.end()) return std::nullopt;
    return it->second.last_report;
  });
}

std::expected<void, std::string> ParameterMonitor::handle_parameter_response(const ParameterValueReport& report) const {
  // The table stays locked through the emit and the post, so answers for one
  // name are reported in the order they were stored.
  auto table = m_values->lock();
  auto it = table->find(report.parameter_name);
  // An answer can arrive after its name was removed; it is dropped without an error.
  if (it == table->end()) return {};
  MonitoredParameter& entry = it->second;
  const double old_value = entry.value;
  const double new_value = report.value;
  const auto now = std::chrono::system_clock::now();
  // The baseline moves with each stored answer, reported or not. Answers of 0.5000, 0.5008 and
  // 0.5016 therefore raise no event, since no single step exceeds 0.001.
  entry.value = new_value;
  entry.last_update = now;
  // The counter stops at its maximum instead of wrapping to 0.
  if (entry.update_count < std::numeric_limits<std::uint64_t>::max()) ++entry.update_count;
  entry.last_report = report;
  // Written as a negated "greater than" so that a NaN difference also ends here, without an event.
  if (!(std::fabs(new_value - old_value) > kChangeThreshold)) return {};

  Json payload = Json::object();
  payload["default_value"] = json::write_f64(report.default_value);
  payload["max"] = json::write_f64(report.max);
  payload["min"] = json::write_f64(report.min);
  payload["new_value"] = json::write_f64(new_value);
  payload["old_value"] = json::write_f64(old_value);
  payload["parameter_name"] = report.parameter_name;
  payload["timestamp"] = unix_millis(now);
  // A failed emit does not stop the post to the graph below.
  if (auto sent = m_app.emit("parameter_value_changed", payload); !sent) {
    log("[ParameterMonitor] Failed to emit parameter change event: {}", sent.error());
  }

  using ProcessorSlot = Shared<std::optional<GraphProcessor>>;
  if (!m_app.states().contains<ProcessorSlot>()) return {};
  auto slot = m_app.state<ProcessorSlot>();
  // The slot is locked while the table is still held, so the lock order is table first, then slot.
  auto processor = slot->lock();
  if (processor->has_value()) {
    if (auto posted = (*processor)->trigger_vts_parameter_value_changed(report.parameter_name, old_value, new_value);
        !posted) {
      log("[ParameterMonitor] Failed to trigger VTS parameter graph: {}", posted.error());
    }
  }
  return {};
}

}  // namespace lumisk
