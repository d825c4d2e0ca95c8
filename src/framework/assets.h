// The page's files, compiled into the binary as Brotli streams, and how a
// request path finds one of them.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumisk::framework {

struct EmbeddedAsset {
  std::string_view path;  // "/index.html", "/assets/index-abc.js"
  std::span<const unsigned char> brotli;
};

// The generated table of the embedded page (lumisk-embed).
std::vector<EmbeddedAsset> embedded_assets();

class AssetTable {
 public:
  explicit AssetTable(std::vector<EmbeddedAsset> assets);

  // The entry for a request path: the path itself, then with ".html"
  // appended, then with "/index.html" appended, else "/index.html" (the page
  // has no routes of its own). Null only when the table has no page at all.
  const EmbeddedAsset* resolve(std::string_view request_path) const;
  const EmbeddedAsset* find(std::string_view path) const;
  std::size_t size() const { return m_assets.size(); }

 private:
  std::vector<EmbeddedAsset> m_assets;
};

std::expected<std::string, std::string> brotli_decompress(std::span<const unsigned char> compressed);

// By extension; unknown types are served as bytes.
std::string_view mime_type_for(std::string_view path);

}  // namespace lumisk::framework
