/*
 * Binds Twitch sign-in operations to named commands that the page can call. Each handler is a
 * coroutine that builds a client, awaits one operation on it and turns the outcome into either a
 * command error or a JSON answer. No token is stored between calls, so the caller holds the tokens
 * and passes them in again each time.
 */
#include "twitch/commands/twitch_oauth_commands.h"

#include "runtime/runtime.h"
#include "twitch/oauth/twitch_oauth.h"

namespace lumisk {

namespace {

// The handle and the client live in this coroutine's frame, so the closure's references stay valid
// while the coroutine is suspended.
CommandTask start_twitch_auth(AppHandle app) {
  auto oauth = TwitchOAuth::create();
  if (!oauth) co_return command_error(std::move(oauth.error()));
  // The opener blocks while it starts a program.
  auto port = co_await app.runtime().run_blocking([&] { return oauth->start_oauth_flow(app); });
  if (!port) co_return command_error(std::move(port.error()));
  co_return Json(*port);
}

// Strings are taken by value because the coroutine outlives the call that starts it; references
// could dangle after the first suspension.
CommandTask exchange_twitch_token(std::string code, std::string redirect_uri) {
  auto oauth = TwitchOAuth::create();
  if (!oauth) co_return command_error(std::move(oauth.error()));
  auto tokens = co_await oauth->exchange_code_for_tokens(std::move(code), std::move(redirect_uri));
  if (!tokens) co_return command_error(std::move(tokens.error()));
  // The record is dumped to text and wrapped again, so the page receives a JSON string and must
  // parse it to reach the fields.
  co_return Json(json::dump(tokens->write_json()));
}

CommandTask refresh_twitch_token(std::string refresh_token) {
  auto oauth = TwitchOAuth::create();
  if (!oauth) co_return command_error(std::move(oauth.error()));
  auto tokens = co_await oauth->refresh_access_token(std::move(refresh_token));
  if (!tokens) co_return command_error(std::move(tokens.error()));
  co_return Json(json::dump(tokens->write_json()));
}

CommandTask validate_twitch_token(std::string access_token) {
  auto oauth = TwitchOAuth::create();
  if (!oauth) co_return command_error(std::move(oauth.error()));
  auto valid = co_await oauth->validate_access_token(std::move(access_token));
  if (!valid) co_return command_error(std::move(valid.error()));
  co_return Json(*valid);
}

CommandTask logout_twitch(std::string access_token) {
  auto oauth = TwitchOAuth::create();
  if (!oauth) co_return command_error(std::move(oauth.error()));
  auto revoked = co_await oauth->revoke_token(std::move(access_token));
  if (!revoked) co_return command_error(std::move(revoked.error()));
  // Success carries no data, and the caller still has to drop its own copy of the token.
  co_return ok_null();
}

CommandTask get_twitch_user_info(std::string access_token) {
  auto oauth = TwitchOAuth::create();
  if (!oauth) co_return command_error(std::move(oauth.error()));
  auto user = co_await oauth->get_user_info(std::move(access_token));
  if (!user) co_return command_error(std::move(user.error()));
  co_return Json(json::dump(user->write_json()));
}

}  // namespace

std::vector<CommandRow> twitch_oauth_commands() {
  std::vector<CommandRow> rows;
  rows.push_back(task_command("start_twitch_auth", &start_twitch_auth));
  // Keys match the handler's parameters by position; both are strings, so a swapped pair would
  // still compile.
  rows.push_back(task_command("exchange_twitch_token", &exchange_twitch_token, {"code", "redirectUri"}));
  rows.push_back(task_command("refresh_twitch_token", &refresh_twitch_token, {"refreshToken"}));
  rows.push_back(task_command("validate_twitch_token", &validate_twitch_token, {"accessToken"}));
  rows.push_back(task_command("logout_twitch", &logout_twitch, {"accessToken"}));
  rows.push_back(task_command("get_twitch_user_info", &get_twitch_user_info, {"accessToken"}));
  return rows;
}

}  // namespace lumisk
