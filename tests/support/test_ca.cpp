#include "support/test_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/context.hpp>
#include <stdexcept>

namespace lumisk::test {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

Key new_key() { return Key(EVP_RSA_gen(2048), EVP_PKEY_free); }

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("test CA: bad extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Cert new_cert(const std::string& common_name, EVP_PKEY* key, long serial) {
  Cert cert(X509_new(), X509_free);
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                             -1, 0);
  return cert;
}

std::string pem_of(X509* cert) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509(bio.get(), cert);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

struct TestCa::Impl {
  Key key = new_key();
  Cert cert{nullptr, X509_free};
  std::string pem;
};

TestCa::TestCa() : m_impl(std::make_unique<Impl>()) {
  m_impl->cert = new_cert("Lumisk Test CA", m_impl->key.get(), 1);
  X509_set_issuer_name(m_impl->cert.get(), X509_get_subject_name(m_impl->cert.get()));
  add_extension(m_impl->cert.get(), m_impl->cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(m_impl->cert.get(), m_impl->cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  X509_sign(m_impl->cert.get(), m_impl->key.get(), EVP_sha256());
  m_impl->pem = pem_of(m_impl->cert.get());
}

TestCa::~TestCa() = default;

const std::string& TestCa::certificate_pem() const { return m_impl->pem; }

std::shared_ptr<boost::asio::ssl::context> TestCa::server_context(const std::string& name, bool self_signed) const {
  return server_context(std::vector<std::string>{name}, self_signed);
}

std::shared_ptr<boost::asio::ssl::context> TestCa::server_context(const std::vector<std::string>& names,
                                                                  bool self_signed) const {
  Key key = new_key();
  Cert cert = new_cert(names.front(), key.get(), 2);
  X509* issuer = self_signed ? cert.get() : m_impl->cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer));
  std::string alt;
  for (const auto& name : names) {
    boost::system::error_code ec;
    boost::asio::ip::make_address(name, ec);
    if (!alt.empty()) alt += ',';
    alt += (ec ? "DNS:" : "IP:") + name;
  }
  add_extension(cert.get(), issuer, NID_subject_alt_name, alt.c_str());
  X509_sign(cert.get(), self_signed ? key.get() : m_impl->key.get(), EVP_sha256());
  auto context = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
  SSL_CTX_use_certificate(context->native_handle(), cert.get());
  SSL_CTX_use_PrivateKey(context->native_handle(), key.get());
  return context;
}

}  // namespace lumisk::test
