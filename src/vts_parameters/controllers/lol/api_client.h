// The HTTPS client of the game client's local live client data API at
// https://127.0.0.1:2999. The game serves a certificate of its own authority
// naming "rclient", so the peer is checked against that one root (compiled
// in), without a host-name check and without its validity dates; the
// address is loopback only. LUMISK_LOL_CA_FILE, naming a PEM file, replaces
// the root: a test cannot hold Riot's key.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <string>
#include <utility>

#include "net/http.h"
#include "vts_parameters/controllers/lol/types.h"

namespace lumisk {

inline constexpr const char* kLoLCaFileVariable = "LUMISK_LOL_CA_FILE";
inline constexpr std::chrono::milliseconds kLoLRequestTimeout{500};

class LoLApiClient {
 public:
  // Fails with "Failed to create HTTP client"; the cause goes to standard error.
  static std::expected<LoLApiClient, std::string> create(boost::asio::any_io_executor executor);

  // The kept-alive connection of one polling task: during a match the game
  // is asked ten times a second, and a TLS handshake per poll would cost
  // more than the poll itself.
  net::HttpConnection connection() const { return net::HttpConnection(m_client); }

  // One GET of "/liveclientdata/allgamedata" on `connection`, awaited from
  // the one executor of all its requests (a strand or the pollers' thread); no retry beyond the connection's own
  // resending on a connection the game had ended. The answer read as
  // LoLData, or the failure text.
  boost::asio::awaitable<std::expected<LoLData, std::string>> fetch_game_data(net::HttpConnection& connection) const;

  const std::string& base_url() const { return m_base_url; }

 private:
  LoLApiClient(std::string base_url, net::HttpClient client)
      : m_base_url(std::move(base_url)), m_client(std::move(client)) {}

  std::string m_base_url;
  net::HttpClient m_client;
};

// The failure text of a request the client could not complete.
std::string lol_request_failure(const net::HttpError& error);

}  // namespace lumisk
