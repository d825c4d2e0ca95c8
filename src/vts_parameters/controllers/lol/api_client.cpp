#include "vts_parameters/controllers/lol/api_client.h"

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "lol_trust_anchor.h"
#include "runtime/log.h"

namespace lumisk {
namespace {

constexpr const char* kBaseUrl = "https://127.0.0.1:2999";
constexpr const char* kCreateFailed = "Failed to create HTTP client";

std::expected<std::string, std::string> trust_anchor() {
  const char* file = std::getenv(kLoLCaFileVariable);
  if (file == nullptr || *file == '\0') return std::string(kLoLTrustAnchorPem);
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  if (!in || in.bad()) return std::unexpected(fmt::format("cannot read {} ({})", kLoLCaFileVariable, file));
  return text.str();
}

}  // namespace

std::expected<LoLApiClient, std::string> LoLApiClient::create(boost::asio::any_io_executor executor) {
  auto anchor = trust_anchor();
  if (!anchor) {
    log_error("[LoL] {}", anchor.error());
    return std::unexpected(std::string(kCreateFailed));
  }
  net::HttpOptions options;
  options.timeout = kLoLRequestTimeout;
  options.tls.trust_anchor_pem = std::move(*anchor);
  // The game's certificate names "rclient", never the address dialled, and
  // its leaf is not renewed on time; the root and loopback are the check.
  options.tls.check_host_name = false;
  options.tls.check_validity_dates = false;
  auto client = net::HttpClient::create(std::move(executor), std::move(options));
  if (!client) {
    log_error("[LoL] {}", client.error());
    return std::unexpected(std::string(kCreateFailed));
  }
  return LoLApiClient(kBaseUrl, std::move(*client));
}

std::string lol_request_failure(const net::HttpError& error) {
  using Kind = net::HttpError::Kind;
  switch (error.kind) {
    case Kind::Timeout:
      return "Request timeout - League of Legends client may not be running";
    case Kind::Connect:
      return "Connection refused - League of Legends client is not running or game is not active";
    case Kind::Receive:
    case Kind::TooLarge:
      // The head said success, the body did not arrive whole.
      if (error.status && *error.status >= 200 && *error.status <= 299) {
        return fmt::format("Failed to parse JSON response: {}", error.message);
      }
      break;
    default:
      break;
  }
  return fmt::format("Request failed: {}", error.message);
}

boost::asio::awaitable<std::expected<LoLData, std::string>> LoLApiClient::fetch_game_data(
    net::HttpConnection& connection) const {
  net::HttpRequest request;
  request.url = m_base_url + "/liveclientdata/allgamedata";
  auto answer = co_await connection.request(std::move(request));
  if (!answer) co_return std::unexpected(lol_request_failure(answer.error()));
  if (!answer->success()) co_return std::unexpected(fmt::format("HTTP error: {}", answer->status_text()));
  auto data = read_lol_data(answer->body);
  if (!data) co_return std::unexpected(fmt::format("Failed to parse JSON response: {}", data.error()));
  co_return std::move(*data);
}

}  // namespace lumisk
