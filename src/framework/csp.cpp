/*
 * Builds the text of the content security policy and the hashes and nonces that go into it. Inline
 * script bodies are cut out of the HTML and hashed, nonces come from the kernel, and build_csp
 * joins both to the configured directives. The functions share no state, so the caller keeps the
 * results and decides when to renew them.
 */
#include "framework/csp.h"

#include <glib.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <stdexcept>

namespace lumisk::framework {
namespace {

// GLib's digest and the kernel's random bytes rather than OpenSSL's: the
// policy is built before the window asks for its page, and OpenSSL's first
// use sets up its providers (some milliseconds and megabytes), which nothing
// else needs at start.
std::string base64(const unsigned char* data, std::size_t size) {
  gchar* encoded = g_base64_encode(data, size);
  std::string out(encoded);
  g_free(encoded);
  return out;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

std::string sha256_source(std::string_view script_body) {
  std::array<guint8, 32> digest{};
  gsize length = digest.size();
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(script_body.data()),
                    static_cast<gssize>(script_body.size()));
  g_checksum_get_digest(checksum, digest.data(), &length);
  g_checksum_free(checksum);
  return "'sha256-" + base64(digest.data(), length) + "'";
}

std::vector<std::string> script_hash_sources(std::string_view html) {
  std::vector<std::string> out;
  // Lowercasing works byte by byte and keeps the length, so offsets found in this copy also fit
  // html. The hash is taken from the original text, since a change of case would change it.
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
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may give fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from what is filled. Any other failure throws, so no nonce is made from unfilled
    // bytes.
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw std::runtime_error("no random bytes");
    filled += static_cast<std::size_t>(got);
  }
  return base64(bytes.data(), bytes.size());
}

std::string build_csp(const std::vector<CspDirective>& directives, const std::vector<std::string>& script_hashes,
                      const std::vector<std::string>& nonces) {
  std::string out;
  for (const auto& directive : directives) {
    if (!out.empty()) out += "; ";
    out += directive.name;
    for (const auto& source : directive.sources) out += " " + source;
    // Hashes and nonces are added only to a configured directive of exactly this name; without one
    // they are left out. With one nonce N, a source 'self' gives "script-src 'self' 'nonce-N'".
    if (directive.name == "script-src") {
      for (const auto& hash : script_hashes) out += " " + hash;
      for (const auto& nonce : nonces) out += " 'nonce-" + nonce + "'";
    }
  }
  return out;
}

}  // namespace lumisk::framework
