// The parts of a ws/wss or http/https address that a client dials.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace lumisk::net {

struct Target {
  bool tls = false;
  std::string host;  // for resolving and for SNI and the certificate check
  std::string port;
  std::string host_header;
  std::string path;  // the path and the query, "/" when the address has none
};

// `kind` names the address in failure texts ("WebSocket", "HTTP"); `plain`
// and `secure` are its two schemes.
std::expected<Target, std::string> parse_target(const std::string& url, std::string_view kind, std::string_view plain,
                                                std::string_view secure);

}  // namespace lumisk::net
