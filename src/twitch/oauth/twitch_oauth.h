// The Twitch application configuration (client id, client secret, HTTPS
// client) and the operations of the sign-in and token upkeep: the loopback
// redirect sign-in, the code and refresh-token trades, validation,
// revocation and the user lookup.
//
// Each command call creates its own `TwitchOAuth` with `create()` and drops it
// when the call ends; nothing of a sign-in is kept here except the redirect
// listeners still waiting (twitch_redirect_listener.h).
//
// Threads: `create()` may run on any thread; the request operations are
// coroutines that make their one request on the caller's executor.
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "json/record.h"
#include "runtime/app_handle.h"

namespace lumisk {

inline constexpr std::string_view kTwitchClientIdMissing =
    "TWITCH_CLIENT_ID not found in environment variables or compile-time constants";
inline constexpr std::string_view kTwitchClientSecretMissing =
    "TWITCH_CLIENT_SECRET not found in environment variables or compile-time constants";

// Where the identity service and the Helix API are reached (HTTPS, port 443).
inline constexpr std::string_view kTwitchIdentityHost = "id.twitch.tv";
inline constexpr std::string_view kTwitchApiHost = "api.twitch.tv";

// The time each sign-in, token and identity request may take, resolving,
// connecting and reading the whole answer included: one that never answers
// must not hold the page's check (and EventSub behind it) for good.
inline constexpr std::chrono::seconds kTwitchRequestTimeout{10};

// The ports the redirect listener tries, in order.
inline constexpr std::array<std::uint16_t, 3> kTwitchRedirectPorts{3000, 8080, 8000};

// What the sign-in asks Twitch for, in this order.
inline constexpr std::array<std::string_view, 29> kTwitchScopes{"user:read:email",
                                                                "user:read:chat",
                                                                "user:write:chat",
                                                                "user:manage:chat_color",
                                                                "user:manage:blocked_users",
                                                                "user:read:blocked_users",
                                                                "user:read:subscriptions",
                                                                "user:read:follows",
                                                                "user:manage:whispers",
                                                                "channel:manage:broadcast",
                                                                "channel:manage:polls",
                                                                "channel:manage:predictions",
                                                                "channel:manage:raids",
                                                                "channel:manage:redemptions",
                                                                "channel:read:redemptions",
                                                                "channel:read:subscriptions",
                                                                "channel:read:goals",
                                                                "channel:read:hype_train",
                                                                "channel:read:polls",
                                                                "channel:read:predictions",
                                                                "channel:read:stream_key",
                                                                "channel:read:editors",
                                                                "channel:read:vips",
                                                                "channel:manage:vips",
                                                                "moderator:read:followers",
                                                                "moderator:read:chat_settings",
                                                                "channel:moderate",
                                                                "chat:read",
                                                                "bits:read"};

// The message of a redirect whose state is not this sign-in's.
inline constexpr std::string_view kTwitchStateMismatch =
    "The sign-in answer does not belong to this sign-in (state mismatch); please sign in again";

// How a refresh fails that Twitch could not answer now (a status other than
// 400 or 401); the status and the answer body follow. Such a failure keeps the
// sign-in. A refusal fails with "Token refresh failed: " and the body.
inline constexpr std::string_view kTwitchRefreshUnavailable = "Token refresh not possible now: HTTP ";

// The token set the identity service returns.
struct TwitchTokenResponse : json::Record<TwitchTokenResponse> {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::uint64_t expires_in = 0;
  std::string token_type;
  std::vector<std::string> scope;

  static constexpr std::string_view json_name = "TwitchTokenResponse";
  static constexpr auto json_fields() {
    return std::tuple{json::field("access_token", &TwitchTokenResponse::access_token),
                      json::field("refresh_token", &TwitchTokenResponse::refresh_token),
                      json::field("expires_in", &TwitchTokenResponse::expires_in),
                      json::field("token_type", &TwitchTokenResponse::token_type),
                      json::field("scope", &TwitchTokenResponse::scope)};
  }
};

// A user as the Helix users endpoint returns it.
struct TwitchUser : json::Record<TwitchUser> {
  std::string id;
  std::string login;
  std::string display_name;
  std::string profile_image_url;
  std::optional<std::string> email;

  static constexpr std::string_view json_name = "TwitchUser";
  static constexpr auto json_fields() {
    return std::tuple{json::field("id", &TwitchUser::id), json::field("login", &TwitchUser::login),
                      json::field("display_name", &TwitchUser::display_name),
                      json::field("profile_image_url", &TwitchUser::profile_image_url),
                      json::field("email", &TwitchUser::email)};
  }
};

// The answer body of the Helix users endpoint (read only).
struct TwitchUsersResponse : json::Record<TwitchUsersResponse> {
  std::vector<TwitchUser> data;

  static constexpr std::string_view json_name = "TwitchUsersResponse";
  static constexpr auto json_fields() { return std::tuple{json::field("data", &TwitchUsersResponse::data)}; }
};

class TwitchOAuth {
 public:
  // Looks for a ".env" file from the working directory up to "/" (read once
  // into a private table, never into the process environment), then reads
  // TWITCH_CLIENT_ID and TWITCH_CLIENT_SECRET, the environment before the
  // file. Writes the warning (no usable ".env") or the success line on every
  // call.
  static std::expected<TwitchOAuth, std::string> create();

  const std::string& client_id() const { return m_client_id; }

  // Starts the redirect listener (after ending the earlier ones that still
  // wait) and opens the browser at the authorisation page; the listener's
  // port. The redirect later emits "twitch_auth_code" or "twitch_auth_error".
  // Blocks while the opener starts: run it on the blocking pool.
  std::expected<std::uint16_t, std::string> start_oauth_flow(const AppHandle& app) const;

  // The authorisation page's address for one sign-in.
  std::string authorize_url(std::uint16_t port, std::string_view state) const;

  template <class T>
  using Result = boost::asio::awaitable<std::expected<T, std::string>>;

  Result<TwitchTokenResponse> exchange_code_for_tokens(std::string code, std::string redirect_uri) const;
  // A 400 or 401 fails with "Token refresh failed: ", any other refusal with
  // kTwitchRefreshUnavailable.
  Result<TwitchTokenResponse> refresh_access_token(std::string refresh_token) const;
  // False only when Twitch refuses the token (401); another refusal fails.
  Result<bool> validate_access_token(std::string access_token) const;
  Result<void> revoke_token(std::string access_token) const;
  Result<TwitchUser> get_user_info(std::string access_token) const;

 private:
  TwitchOAuth(std::string client_id, std::string client_secret)
      : m_client_id(std::move(client_id)), m_client_secret(std::move(client_secret)) {}

  std::string m_client_id;
  std::string m_client_secret;  // only ever into a token endpoint's form body
};

}  // namespace lumisk
