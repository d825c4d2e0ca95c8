#include "vts_parameters/controllers/lol/lol_manager.h"

#include <boost/asio/co_spawn.hpp>
#include <chrono>
#include <utility>

#include "runtime/background.h"
#include "runtime/log.h"
#include "runtime/runtime.h"
#include "runtime/spawn_logged.h"
#include "vts_parameters/controllers/lol/lol_parameters.h"
#include "vts_parameters/core/parameter_request.h"

namespace lumisk {
namespace {

namespace asio = boost::asio;

// The payloads go out many times a second: written as text, without a value tree.
void emit_logged(const AppHandle& app, std::string_view event, std::string payload_json) {
  if (auto sent = app.emit_text(event, std::move(payload_json)); !sent) {
    log_error("Failed to emit {} event: {}", event, sent.error());
  }
}

// Ticks due at whole multiples of the period from the schedule's start; a
// poll that overruns leaves the missed ticks due at once, back to back.
TickSchedule schedule_of(std::chrono::milliseconds period) { return TickSchedule(period, CatchUp::Burst); }

void answered(const AppHandle& app, const LoLData& data) {
  const auto values = LoLParameterDefinitions::lol_data_to_parameter_values(data);
  emit_logged(app, kLoLDataEvent, parameter_values_to_text(values));
  auto request = inject_request_text(
      values, InjectRequest{InjectType::InjectParameterValues, false, InjectMode::Omitted, InjectValueForm::Full});
  if (auto sent = emit_parameter_request_text(app, std::move(request)); !sent) {
    log_error("Failed to emit vts_parameter_request event: {}", sent.error());
  }
  emit_logged(app, kLoLStatusEvent, json::write_record_text(LoLStatus::of(data)));
}

void failed(const AppHandle& app, const std::string& failure) {
  emit_logged(app, kLoLStatusEvent, json::write_record_text(LoLStatus{}));
  // A game client that is not running is the normal case, not an error.
  if (failure.find("Connection refused") == std::string::npos && failure.find("timeout") == std::string::npos) {
    log_error("LoL API error: {}", failure);
  }
}

asio::awaitable<void> poll(AppHandle app, std::shared_ptr<const LoLApiClient> client, RunGate::Run run) {
  // The task's one connection, closed when the task ends.
  auto connection = client->connection();
  bool fast = false;
  auto schedule = schedule_of(kLoLSlowPolling);
  for (;;) {
    // A stop during the last poll ends the task before it waits again; a
    // stop during the wait ends it at once.
    if (!co_await run.async_wait_until(schedule.next())) co_return;
    auto data = co_await client->fetch_game_data(connection);
    if (data) {
      if (!fast) {
        fast = true;
        schedule = schedule_of(kLoLFastPolling);
        log("[LoL] Game connected - switching to fast polling ({}ms)", kLoLFastPolling.count());
      }
      answered(app, *data);
    } else {
      if (fast) {
        fast = false;
        schedule = schedule_of(kLoLSlowPolling);
        log("[LoL] Game disconnected - switching to slow polling ({}ms)", kLoLSlowPolling.count());
      }
      failed(app, data.error());
    }
  }
}

}  // namespace

LoLStatus LoLStatus::of(const LoLData& data) {
  LoLStatus status;
  status.connected = true;
  status.in_game = data.gameData.has_value();
  if (data.activePlayer) status.champion_name = data.activePlayer->championName;
  if (data.gameData && data.gameData->gameTime) status.game_time = *data.gameData->gameTime;
  return status;
}

std::expected<LoLManager, std::string> LoLManager::create(AppHandle app) {
  // The connection lives where its task runs, so that its socket's readiness
  // and its time limit wake that one thread.
  auto client = LoLApiClient::create(app.runtime().ticker_executor());
  if (!client) return std::unexpected(std::move(client.error()));
  return LoLManager(std::move(app), std::make_shared<const LoLApiClient>(std::move(*client)));
}

void LoLManager::start_monitoring() const {
  auto run = m_gate.begin();
  if (!run) return;
  // The pollers' single thread runs the whole task: its waits, its
  // connection and that connection's time limit are never used on two
  // threads at once.
  asio::co_spawn(m_app.runtime().ticker_executor(), poll(m_app, m_client, std::move(*run)),
                 spawn_logged("[LoL] Polling task"));
}

// The task ends now rather than at its next tick, up to 5 s away, and closes
// its connection to the game.
void LoLManager::stop_monitoring() const { m_gate.stop(); }

bool LoLManager::is_monitoring() const { return m_gate.is_running(); }

}  // namespace lumisk
