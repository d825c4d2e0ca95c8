// The League of Legends source: a manager that owns the game client's API
// client and a running flag, and one polling task per start. The task polls
// every 5000 ms while the game does not answer and every 100 ms while it
// does (each switch starts a new schedule whose first poll is at once); after
// every answered poll it emits "lol-data", the inject request and
// "lol-status", after every failed one "lol-status" alone. It polls on one
// kept-alive connection to the game, on the runtime's pollers' thread. It ends as soon as it
// finds its run over (a stop wakes it from its wait; a poll in flight still
// completes and emits): a stop, or a stop and a later start of the same
// manager, whose run gate then holds a newer run, so that a stop followed at
// once by a start never leaves two tasks polling. Its connection closes when
// it ends.
//
// Copies share the client and the run gate. Thread-safe.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "json/record.h"
#include "runtime/app_handle.h"
#include "runtime/background.h"
#include "vts_parameters/controllers/lol/api_client.h"

namespace lumisk {

inline constexpr std::string_view kLoLStatusEvent = "lol-status";
inline constexpr std::string_view kLoLDataEvent = "lol-data";
inline constexpr std::chrono::milliseconds kLoLSlowPolling{5000};
inline constexpr std::chrono::milliseconds kLoLFastPolling{100};

// The payload of "lol-status".
struct LoLStatus {
  bool connected = false;
  bool in_game = false;
  std::optional<std::string> champion_name;
  double game_time = 0.0;

  static constexpr std::string_view json_name = "LoLStatus";
  static constexpr auto json_fields() {
    return std::tuple{json::field("connected", &LoLStatus::connected), json::field("in_game", &LoLStatus::in_game),
                      json::field("champion_name", &LoLStatus::champion_name),
                      json::field("game_time", &LoLStatus::game_time)};
  }

  // The status of a poll that got this answer.
  static LoLStatus of(const LoLData& data);
};

class LoLManager {
 public:
  // A stopped manager with a new client; fails as the client does
  // ("Failed to create HTTP client").
  static std::expected<LoLManager, std::string> create(AppHandle app);

  // Begins a run and spawns the polling task, or does nothing while this
  // manager runs. Never suspends.
  void start_monitoring() const;
  // Ends the run; the task's wait ends at once, a poll in flight completes.
  void stop_monitoring() const;
  bool is_monitoring() const;

 private:
  LoLManager(AppHandle app, std::shared_ptr<const LoLApiClient> client)
      : m_app(std::move(app)), m_client(std::move(client)) {}

  AppHandle m_app;
  std::shared_ptr<const LoLApiClient> m_client;
  RunGate m_gate;
};

}  // namespace lumisk
