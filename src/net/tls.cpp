#include "net/tls.h"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>

namespace lumisk::net {

std::optional<std::string> configure_client_context(boost::asio::ssl::context& context, const TlsOptions& options) {
  namespace ssl = boost::asio::ssl;
  context.set_verify_mode(ssl::verify_peer);
  if (!options.check_validity_dates) {
    X509_VERIFY_PARAM_set_flags(SSL_CTX_get0_param(context.native_handle()), X509_V_FLAG_NO_CHECK_TIME);
  }
  if (!options.trust_anchor_pem) {
    context.set_default_verify_paths();
    return std::nullopt;
  }
  // Only the given root: the system store is not consulted for this peer.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(options.trust_anchor_pem->data(), static_cast<int>(options.trust_anchor_pem->size())), BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
  if (!cert) return std::string("the trust anchor is not a PEM certificate");
  X509_STORE* store = X509_STORE_new();
  X509_STORE_add_cert(store, cert.get());
  SSL_CTX_set_cert_store(context.native_handle(), store);
  return std::nullopt;
}

std::expected<std::shared_ptr<boost::asio::ssl::context>, std::string> make_client_context(const TlsOptions& options) {
  namespace ssl = boost::asio::ssl;
  try {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
    if (auto refused = configure_client_context(*context, options)) return std::unexpected(std::move(*refused));
    return context;
  } catch (const boost::system::system_error& e) {
    return std::unexpected(fmt::format("cannot set up TLS: {}", e.code().message()));
  }
}

std::optional<std::string> prepare_client_session(SSL* session, const std::string& host, const TlsOptions& options) {
  boost::system::error_code not_address;
  const auto address = boost::asio::ip::make_address(host, not_address);
  // SNI carries host names only (RFC 6066).
  if (not_address && !SSL_set_tlsext_host_name(session, host.c_str())) {
    // OpenSSL may leave no reason behind.
    const char* reason = ERR_reason_error_string(ERR_get_error());
    return fmt::format("TLS setup failed: {}", reason != nullptr ? reason : "the server name was refused");
  }
  if (!options.check_host_name) return std::nullopt;
  X509_VERIFY_PARAM* param = SSL_get0_param(session);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  const int set = not_address ? X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size())
                              : X509_VERIFY_PARAM_set1_ip_asc(param, address.to_string().c_str());
  if (set != 1) return fmt::format("TLS setup failed: cannot check the certificate for {}", host);
  return std::nullopt;
}

std::string handshake_failure_text(const boost::system::error_code& ec, SSL* session) {
  std::string text = ec.message();
  const long verified = SSL_get_verify_result(session);
  if (verified != X509_V_OK && ec.category() == boost::asio::error::get_ssl_category()) {
    text += fmt::format(" ({})", X509_verify_cert_error_string(verified));
  }
  return text;
}

}  // namespace lumisk::net
