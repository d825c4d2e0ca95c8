#include "net/tls.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <boost/asio/ssl/context.hpp>
#include <memory>

namespace lumisk::net {

std::optional<std::string> configure_client_context(boost::asio::ssl::context& context, const TlsOptions& options) {
  namespace ssl = boost::asio::ssl;
  context.set_verify_mode(ssl::verify_peer);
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

}  // namespace lumisk::net
