#include "vts_parameters/controllers/lol/lol_manager.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <utility>

#include "runtime/log.h"
#include "runtime/runtime.h"
#include "runtime/spawn_logged.h"
#include "vts_parameters/controllers/lol/lol_parameters.h"
#include "vts_parameters/core/parameter_request.h"

namespace lumisk {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

bool is_current(const Shared<LoLManager::RunState>& state, std::uint64_t run) {
  return state->with([&](LoLManager::RunState& s) { return s.running && s.run == run; });
}

// The payloads go out many times a second: written as text, without a value tree.
void emit_logged(const AppHandle& app, std::string_view event, std::string payload_json) {
  if (auto sent = app.emit_text(event, std::move(payload_json)); !sent) {
    log_error("Failed to emit {} event: {}", event, sent.error());
  }
}

// Ticks due at whole multiples of the period from the schedule's start; a
// poll that overruns leaves the missed ticks due at once, back to back.
class Schedule {
 public:
  explicit Schedule(std::chrono::milliseconds period) : m_period(period), m_start(Clock::now()) {}
  Clock::time_point next_due() { return m_start + m_period * m_ticks++; }

 private:
  std::chrono::milliseconds m_period;
  Clock::time_point m_start;
  std::int64_t m_ticks = 0;
};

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

asio::awaitable<void> poll(AppHandle app, std::shared_ptr<const LoLApiClient> client,
                           Shared<LoLManager::RunState> state, std::uint64_t run,
                           std::shared_ptr<asio::steady_timer> wait) {
  // The task's one connection, closed when the task ends.
  auto connection = client->connection();
  bool fast = false;
  Schedule schedule(kLoLSlowPolling);
  for (;;) {
    // A stop during the last poll ends the task before it waits again.
    if (!is_current(state, run)) co_return;
    const auto due = schedule.next_due();
    if (due > Clock::now()) {
      wait->expires_at(due);
      co_await wait->async_wait(asio::as_tuple(asio::use_awaitable));
    }
    if (!is_current(state, run)) co_return;
    auto data = co_await client->fetch_game_data(connection);
    if (data) {
      if (!fast) {
        fast = true;
        schedule = Schedule(kLoLFastPolling);
        log("[LoL] Game connected - switching to fast polling ({}ms)", kLoLFastPolling.count());
      }
      answered(app, *data);
    } else {
      if (fast) {
        fast = false;
        schedule = Schedule(kLoLSlowPolling);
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
  // The pollers' single thread runs the whole task: its wait, its connection
  // and that connection's time limit are never used on two threads at once.
  const auto ticker = m_app.runtime().ticker_executor();
  auto wait = std::make_shared<asio::steady_timer>(ticker);
  std::uint64_t run = 0;
  const bool started = m_state->with([&](RunState& s) {
    if (s.running) return false;
    s.running = true;
    run = ++s.run;
    s.wake = [ticker, weak = std::weak_ptr<asio::steady_timer>(wait)] {
      asio::post(ticker, [weak] {
        if (const auto timer = weak.lock()) timer->cancel();
      });
    };
    return true;
  });
  if (!started) return;
  asio::co_spawn(ticker, poll(m_app, m_client, m_state, run, std::move(wait)), spawn_logged("[LoL] Polling task"));
}

void LoLManager::stop_monitoring() const {
  auto wake = m_state->with([](RunState& s) {
    s.running = false;
    return std::exchange(s.wake, nullptr);
  });
  // The task ends now rather than at its next tick, up to 5 s away, and
  // closes its connection to the game.
  if (wake) wake();
}

bool LoLManager::is_monitoring() const {
  return m_state->with([](RunState& s) { return s.running; });
}

}  // namespace lumisk
