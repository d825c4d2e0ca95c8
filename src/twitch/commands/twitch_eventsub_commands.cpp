#include "twitch/commands/twitch_eventsub_commands.h"

#include <optional>
#include <string>
#include <utility>

#include "runtime/log.h"
#include "twitch/eventsub/eventsub_manager.h"
#include "twitch/oauth/twitch_oauth.h"

namespace lumisk {
namespace {

using EventSubState = Shared<std::optional<TwitchEventSubManager>>;

CommandTask start_twitch_eventsub(AppHandle app, EventSubState state, std::string access_token, std::string user_id) {
  log_line("[TwitchEventSub] Starting EventSub connection with OAuth credentials...");
  // A session on other credentials (a refreshed token, another account) is
  // replaced: its token may be the very one Twitch refuses now.
  const bool connected = state->with([&](const std::optional<TwitchEventSubManager>& held) {
    return held.has_value() && held->is_connected() && held->has_credentials(access_token, user_id);
  });
  if (connected) {
    log_line("[TwitchEventSub] Already connected");
    co_return ok_null();
  }
  log_line("[TwitchEventSub] Creating EventSub manager with credentials...");
  auto oauth = TwitchOAuth::create();
  if (!oauth) co_return command_error("Failed to create OAuth instance: " + oauth.error());
  auto manager = TwitchEventSubManager::create(app, oauth->client_id());
  manager.set_credentials(std::move(access_token), std::move(user_id));
  if (auto started = manager.start(); !started) co_return command_error(std::move(started.error()));
  auto replaced = state->with([&](std::optional<TwitchEventSubManager>& held) { return std::exchange(held, manager); });
  // A replaced manager may still be connecting or backing off: its task must
  // end, or it would reconnect beside the new one and fire every graph twice.
  if (replaced) replaced->cancel_session();
  log_line("[TwitchEventSub] EventSub manager stored in app state");
  co_return ok_null();
}

CommandTask stop_twitch_eventsub(EventSubState state) {
  log_line("[TwitchEventSub] Stopping EventSub connection...");
  auto held = state->with([](const std::optional<TwitchEventSubManager>& m) { return m; });
  if (!held) {
    log_line("[TwitchEventSub] No EventSub manager to stop");
  } else {
    co_await held->stop();
    log_line("[TwitchEventSub] EventSub stopped successfully");
  }
  // A manager that a start stored meanwhile is dropped too; its task must
  // not go on unseen.
  auto dropped = state->with([](std::optional<TwitchEventSubManager>& m) { return std::exchange(m, std::nullopt); });
  if (dropped) dropped->cancel_session();
  co_return ok_null();
}

CommandTask get_twitch_eventsub_status(EventSubState state) {
  const bool connected = state->with(
      [](const std::optional<TwitchEventSubManager>& held) { return held.has_value() && held->is_connected(); });
  co_return Json(connected);
}

}  // namespace

std::vector<CommandRow> twitch_eventsub_commands() {
  return {
      task_command("start_twitch_eventsub", start_twitch_eventsub, {"accessToken", "userId"}),
      task_command("stop_twitch_eventsub", stop_twitch_eventsub),
      task_command("get_twitch_eventsub_status", get_twitch_eventsub_status),
  };
}

}  // namespace lumisk
