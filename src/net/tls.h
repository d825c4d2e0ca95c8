// TLS settings shared by the WebSocket and HTTPS clients. By default a peer
// must present a certificate that the system trust store accepts and that
// names the host dialled (SNI is sent for a host name, not for an address).
#pragma once

#include <openssl/types.h>

#include <boost/system/error_code.hpp>
#include <expected>
#include <memory>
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
  // Off only for a peer whose certificates outlive their dates by design
  // (the League of Legends client's local certificate).
  bool check_validity_dates = true;
};

// Applies `options` to a client context; the failure text when the anchor is
// not a certificate.
std::optional<std::string> configure_client_context(boost::asio::ssl::context& context, const TlsOptions& options);

// A client context with `options` applied, or the failure text.
std::expected<std::shared_ptr<boost::asio::ssl::context>, std::string> make_client_context(const TlsOptions& options);

// Prepares one connection's TLS session before its handshake: SNI for a host
// name and, unless turned off, the check that the certificate names `host`
// (a host name or an IP address). The failure text when OpenSSL refuses.
std::optional<std::string> prepare_client_session(SSL* session, const std::string& host, const TlsOptions& options);

// The text of a failed handshake: OpenSSL's reason, and for a refused
// certificate why it was refused ("certificate verify failed (hostname
// mismatch)").
std::string handshake_failure_text(const boost::system::error_code& ec, SSL* session);

}  // namespace lumisk::net
