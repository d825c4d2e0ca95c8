#include "framework/csp.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace lumisk::framework {
namespace {

std::string base64(const unsigned char* data, std::size_t size) {
  std::string out(4 * ((size + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

std::string sha256_source(std::string_view script_body) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(script_body.data(), script_body.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return "'sha256-" + base64(digest.data(), length) + "'";
}

std::vector<std::string> script_hash_sources(std::string_view html) {
  std::vector<std::string> out;
  const std::string lowered = lower(html);
  std::size_t pos = 0;
  while ((pos = lowered.find("<script", pos)) != std::string::npos) {
    const auto open_end = lowered.find('>', pos);
    if (open_end == std::string::npos) break;
    const auto close = lowered.find("</script", open_end);
    if (close == std::string::npos) break;
    auto hash = sha256_source(html.substr(open_end + 1, close - open_end - 1));
    if (std::find(out.begin(), out.end(), hash) == out.end()) out.push_back(std::move(hash));
    pos = close;
  }
  return out;
}

std::string make_nonce() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) throw std::runtime_error("no random bytes");
  return base64(bytes.data(), bytes.size());
}

std::string build_csp(const std::vector<CspDirective>& directives, const std::vector<std::string>& script_hashes,
                      const std::vector<std::string>& nonces) {
  std::string out;
  for (const auto& directive : directives) {
    if (!out.empty()) out += "; ";
    out += directive.name;
    for (const auto& source : directive.sources) out += " " + source;
    if (directive.name == "script-src") {
      for (const auto& hash : script_hashes) out += " " + hash;
      for (const auto& nonce : nonces) out += " 'nonce-" + nonce + "'";
    }
  }
  return out;
}

}  // namespace lumisk::framework
