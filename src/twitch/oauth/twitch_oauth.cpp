#include "twitch/oauth/twitch_oauth.h"

#include <openssl/rand.h>

#include <boost/asio/this_coro.hpp>
#include <boost/url/parse.hpp>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>

#include "json/utf8.h"
#include "net/http.h"
#include "platform/desktop_opener.h"
#include "runtime/log.h"
#include "twitch/oauth/dotenv.h"
#include "twitch/oauth/twitch_redirect_listener.h"

namespace lumisk {

namespace {

// What the ".env" files read so far hold. A key once read keeps its value
// for the process's life, like a variable that was already set, so an edit
// of the file takes effect after a restart.
struct DotenvTable {
  std::mutex mutex;
  dotenv::Variables values;
};

DotenvTable& dotenv_table() {
  static DotenvTable table;
  return table;
}

void load_dotenv() {
  auto loaded = dotenv::load_from_working_directory();
  if (!loaded) {
    log_error("[TwitchOAuth] Warning: Could not load .env file: {}", loaded.error());
    return;
  }
  auto& table = dotenv_table();
  std::lock_guard lock(table.mutex);
  for (auto& [key, value] : *loaded) table.values.try_emplace(key, std::move(value));
}

// The environment wins over the file; a value that is not valid UTF-8
// counts as unset.
std::optional<std::string> credential(const char* name) {
  std::optional<std::string> value;
  if (const char* env = std::getenv(name); env != nullptr) {
    value.emplace(env);
  } else {
    auto& table = dotenv_table();
    std::lock_guard lock(table.mutex);
    if (auto it = table.values.find(name); it != table.values.end()) value = it->second;
  }
  if (value && !json::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

// A random version-4 UUID, 36 lowercase characters with hyphens.
std::expected<std::string, std::string> random_uuid_v4() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return std::unexpected(std::string("the system's random number generator failed"));
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", bytes[i]);
  }
  return out;
}

// The address without its query and fragment: what the log may show.
std::string_view without_query(std::string_view url) { return url.substr(0, url.find_first_of("?#")); }

void emit_auth_error(const AppHandle& app, std::string_view message) {
  if (auto sent = app.emit("twitch_auth_error", Json(message)); !sent) {
    log_error("[TwitchOAuth] Failed to emit auth error: {}", sent.error());
  }
}

using RedirectQuery = std::map<std::string, std::string, std::less<>>;

// The query of a sent-back address, percent-decoded with "+" as a blank and
// the last value of a repeated name kept; nothing when it does not parse.
std::optional<RedirectQuery> redirect_query(std::string_view full_url) {
  auto url = boost::urls::parse_uri_reference(full_url);
  if (!url) return std::nullopt;
  boost::urls::encoding_opts plus_as_blank;
  plus_as_blank.space_as_plus = true;
  RedirectQuery query;
  for (const auto& param : url->params(plus_as_blank)) {
    query.insert_or_assign(param.key, param.has_value ? param.value : std::string());
  }
  return query;
}

// Only Twitch's answer ends the sign-in: a code or an error. Any other page
// that opens the listener's address is shown the page and ignored.
bool redirect_ends_sign_in(std::string_view full_url) {
  const auto query = redirect_query(full_url);
  return query && (query->contains("code") || query->contains("error"));
}

// Runs once on the listener's thread with the page's full address.
void handle_redirect(const AppHandle& app, const std::string& state, const std::string& full_url) {
  log("[TwitchOAuth] Received callback URL: {}", without_query(full_url));
  const auto query = redirect_query(full_url);
  if (!query || query->empty()) return;
  const auto returned_state = query->find("state");
  const bool state_matches = returned_state != query->end() && returned_state->second == state;
  if (const auto code = query->find("code"); code != query->end()) {
    if (!state_matches) return emit_auth_error(app, kTwitchStateMismatch);
    if (auto sent = app.emit("twitch_auth_code", Json(code->second)); !sent) {
      log_error("[TwitchOAuth] Failed to emit auth code: {}", sent.error());
    }
    return;
  }
  if (const auto error = query->find("error"); error != query->end()) {
    // An error answer is only Twitch's when it carries this sign-in's state;
    // any web page could send the browser here with text of its own.
    if (!state_matches) return emit_auth_error(app, kTwitchStateMismatch);
    log_error("[TwitchOAuth] OAuth error: {}", error->second);
    const auto description = query->find("error_description");
    return emit_auth_error(app, description != query->end() ? description->second : error->second);
  }
}

using FormFields = std::vector<std::pair<std::string, std::string>>;

net::HttpRequest form_post(std::string_view host, std::string_view path, const FormFields& fields) {
  net::HttpRequest request;
  request.method = net::HttpRequest::Method::Post;
  request.url = fmt::format("https://{}{}", host, path);
  request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  request.body = net::form_encode(fields);
  return request;
}

net::HttpRequest get(std::string_view host, std::string_view path, std::vector<net::HttpHeader> headers) {
  net::HttpRequest request;
  request.url = fmt::format("https://{}{}", host, path);
  request.headers = std::move(headers);
  return request;
}

// One request on the caller's executor, within Twitch's time limit; the
// failure is the client's text.
// Callers build the request before the co_await: g++ 12 breaks temporaries
// of class type inside a co_await expression.
boost::asio::awaitable<std::expected<net::HttpResponse, std::string>> send(net::HttpRequest request) {
  net::HttpOptions options;
  options.timeout = kTwitchRequestTimeout;
  auto client = net::HttpClient::create(co_await boost::asio::this_coro::executor, std::move(options));
  if (!client) co_return std::unexpected(std::move(client.error()));
  auto response = co_await client->request(std::move(request));
  if (!response) co_return std::unexpected(std::move(response.error().message));
  co_return std::move(*response);
}

std::string body_text(const net::HttpResponse& response) { return json::to_valid_utf8(response.body); }

template <class T>
std::expected<T, std::string> decode(const net::HttpResponse& response) {
  auto record = T::read_json_text(response.body);
  if (!record) return std::unexpected("error decoding response body: " + record.error());
  return record;
}

}  // namespace

std::expected<TwitchOAuth, std::string> TwitchOAuth::create() {
  load_dotenv();
  auto client_id = credential("TWITCH_CLIENT_ID");
  if (!client_id) return std::unexpected(std::string(kTwitchClientIdMissing));
  auto client_secret = credential("TWITCH_CLIENT_SECRET");
  if (!client_secret) return std::unexpected(std::string(kTwitchClientSecretMissing));
  log("[TwitchOAuth] Successfully loaded Twitch credentials");
  return TwitchOAuth(std::move(*client_id), std::move(*client_secret));
}

std::string TwitchOAuth::authorize_url(std::uint16_t port, std::string_view state) const {
  std::string scopes;
  for (const auto scope : kTwitchScopes) {
    if (!scopes.empty()) scopes += ' ';
    scopes += scope;
  }
  return fmt::format(
      "https://{}/oauth2/authorize?client_id={}&redirect_uri={}&response_type=code&scope={}&state={}&force_verify=true",
      kTwitchIdentityHost, m_client_id, net::percent_encode(fmt::format("http://localhost:{}", port)),
      net::percent_encode(scopes), state);
}

std::expected<std::uint16_t, std::string> TwitchOAuth::start_oauth_flow(const AppHandle& app) const {
  auto state = random_uuid_v4();
  if (!state) return std::unexpected(std::move(state.error()));
  // Two starts at once would each end the listeners they found and then
  // bind beside each other: the ending, the binding and the opening are one
  // step, so only the last sign-in's listener is left waiting.
  static std::mutex one_start_at_a_time;
  std::lock_guard serialised(one_start_at_a_time);
  // An abandoned sign-in's listener would otherwise keep its port until the
  // process ends, and three of them would block every sign-in.
  redirect_listener::cancel_all();
  auto port =
      redirect_listener::start(kTwitchRedirectPorts, redirect_ends_sign_in,
                               [app, state = *state](std::string full_url) { handle_redirect(app, state, full_url); });
  if (!port) return std::unexpected(std::move(port.error()));
  if (auto opened = open_url_detached(authorize_url(*port, *state)); !opened) {
    log_error("[TwitchOAuth] Failed to open browser: {}", opened.error());
    redirect_listener::cancel(*port);
    return std::unexpected("Failed to open browser: " + opened.error());
  }
  return *port;
}

TwitchOAuth::Result<TwitchTokenResponse> TwitchOAuth::exchange_code_for_tokens(std::string code,
                                                                               std::string redirect_uri) const {
  auto request = form_post(kTwitchIdentityHost, "/oauth2/token",
                           {{"client_id", m_client_id},
                            {"client_secret", m_client_secret},
                            {"code", std::move(code)},
                            {"grant_type", "authorization_code"},
                            {"redirect_uri", std::move(redirect_uri)}});
  auto response = co_await send(std::move(request));
  if (!response) co_return std::unexpected(std::move(response.error()));
  if (!response->success()) co_return std::unexpected("Token exchange failed: " + body_text(*response));
  co_return decode<TwitchTokenResponse>(*response);
}

TwitchOAuth::Result<TwitchTokenResponse> TwitchOAuth::refresh_access_token(std::string refresh_token) const {
  auto request = form_post(kTwitchIdentityHost, "/oauth2/token",
                           {{"client_id", m_client_id},
                            {"client_secret", m_client_secret},
                            {"grant_type", "refresh_token"},
                            {"refresh_token", std::move(refresh_token)}});
  auto response = co_await send(std::move(request));
  if (!response) co_return std::unexpected(std::move(response.error()));
  // Only a refusal of the refresh token itself (or of the application)
  // means the sign-in is over; a server in trouble is tried again later.
  if (response->status == 400 || response->status == 401) {
    co_return std::unexpected("Token refresh failed: " + body_text(*response));
  }
  if (!response->success()) {
    co_return std::unexpected(
        fmt::format("{}{}: {}", kTwitchRefreshUnavailable, response->status, body_text(*response)));
  }
  co_return decode<TwitchTokenResponse>(*response);
}

TwitchOAuth::Result<bool> TwitchOAuth::validate_access_token(std::string access_token) const {
  std::vector<net::HttpHeader> headers;
  headers.push_back({"Authorization", "OAuth " + access_token});
  auto request = get(kTwitchIdentityHost, "/oauth2/validate", std::move(headers));
  auto response = co_await send(std::move(request));
  if (!response) co_return std::unexpected(std::move(response.error()));
  if (response->success()) co_return true;
  // Only a refused token means "signed out"; a server in trouble must not
  // end a sign-in that may still be good.
  if (response->status == 401) co_return false;
  co_return std::unexpected("Token validation failed: " + body_text(*response));
}

TwitchOAuth::Result<void> TwitchOAuth::revoke_token(std::string access_token) const {
  auto request = form_post(kTwitchIdentityHost, "/oauth2/revoke",
                           {{"client_id", m_client_id}, {"token", std::move(access_token)}});
  auto response = co_await send(std::move(request));
  if (!response) co_return std::unexpected(std::move(response.error()));
  if (!response->success()) co_return std::unexpected("Token revocation failed: " + body_text(*response));
  co_return std::expected<void, std::string>{};
}

TwitchOAuth::Result<TwitchUser> TwitchOAuth::get_user_info(std::string access_token) const {
  std::vector<net::HttpHeader> headers;
  headers.push_back({"Authorization", "Bearer " + access_token});
  headers.push_back({"Client-Id", m_client_id});
  auto request = get(kTwitchApiHost, "/helix/users", std::move(headers));
  auto response = co_await send(std::move(request));
  if (!response) co_return std::unexpected(std::move(response.error()));
  if (!response->success()) co_return std::unexpected("Failed to get user info: " + body_text(*response));
  auto users = decode<TwitchUsersResponse>(*response);
  if (!users) co_return std::unexpected(std::move(users.error()));
  if (users->data.empty()) co_return std::unexpected(std::string("No user data returned"));
  co_return std::move(users->data.front());
}

}  // namespace lumisk
