// TLS settings shared by the WebSocket and HTTPS clients. By default a peer
// must present a certificate that the system trust store accepts and that
// names the host dialled (SNI is always sent for a host name).
#pragma once

#include <optional>
#include <string>

namespace boost::asio::ssl {
class context;
}

namespace lumisk::net {

struct TlsOptions {
  // A root certificate (PEM) to trust instead of the system store, for a peer
  // with its own authority (the League of Legends client, a test CA).
  std::optional<std::string> trust_anchor_pem;
  // Off only for a peer whose certificate names no host we can dial.
  bool check_host_name = true;
};

// Applies `options` to a client context; the failure text when the anchor is
// not a certificate.
std::optional<std::string> configure_client_context(boost::asio::ssl::context& context, const TlsOptions& options);

}  // namespace lumisk::net
