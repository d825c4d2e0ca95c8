#include "net/target.h"

#include <fmt/format.h>

#include <boost/url/parse.hpp>

namespace lumisk::net {

std::expected<Target, std::string> parse_target(const std::string& url, std::string_view kind, std::string_view plain,
                                                std::string_view secure) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return std::unexpected(fmt::format("invalid {} URL {}: {}", kind, url, parsed.error().message()));
  Target target;
  const std::string scheme = std::string(parsed->scheme());
  if (scheme == secure) {
    target.tls = true;
  } else if (scheme != plain) {
    return std::unexpected(fmt::format("invalid {} URL {}: the scheme must be {} or {}", kind, url, plain, secure));
  }
  target.host = std::string(parsed->host_address());
  if (target.host.empty()) return std::unexpected(fmt::format("invalid {} URL {}: no host", kind, url));
  // The parser ends an address's host after a leading IPv4 address, and
  // the rest ("127.0.0.1.example:8443") then stands as a relative path: the
  // client would dial 127.0.0.1 instead of refusing the address.
  if (const auto path = parsed->encoded_path(); !path.empty() && !path.starts_with('/')) {
    return std::unexpected(fmt::format("invalid {} URL {}: malformed host", kind, url));
  }
  target.port = parsed->has_port() ? std::string(parsed->port()) : (target.tls ? "443" : "80");
  target.host_header = std::string(parsed->encoded_host()) + (parsed->has_port() ? ":" + target.port : "");
  target.path = std::string(parsed->encoded_path());
  if (target.path.empty()) target.path = "/";
  if (parsed->has_query()) target.path += "?" + std::string(parsed->encoded_query());
  return target;
}

}  // namespace lumisk::net
