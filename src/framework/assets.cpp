/*
 * Finds an embedded file for a request path, unpacks it and tells its MIME type. The table is
 * sorted once at construction, and find relies on that order for its binary search; resolve tries
 * several spellings through find. The pointers they return point into the table, so they hold as
 * long as it does. Unpacking keeps no state between calls and reports failure as text.
 */
#include "framework/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace lumisk::framework {

AssetTable::AssetTable(std::vector<EmbeddedAsset> assets) : m_assets(std::move(assets)) {
  std::sort(m_assets.begin(), m_assets.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
}

// lower_bound gives the first entry not less than the path, which may be a different one, so
// equality is checked as well.
const EmbeddedAsset* AssetTable::find(std::string_view path) const {
  auto it = std::lower_bound(m_assets.begin(), m_assets.end(), path,
                             [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
  if (it == m_assets.end() || it->path != path) return nullptr;
  return &*it;
}

// For "docs/" it tries "/docs/", "/docs/.html", "/docs/index.html" and at last "/index.html". For
// "/" the trailing slash is dropped first, so the third try is "/index.html" and not
// "//index.html".
const EmbeddedAsset* AssetTable::resolve(std::string_view request_path) const {
  std::string path(request_path.empty() ? "/" : request_path);
  if (path.front() != '/') path.insert(path.begin(), '/');
  if (const auto* hit = find(path)) return hit;
  if (const auto* hit = find(path + ".html")) return hit;
  std::string dir = path;
  if (dir.back() == '/') dir.pop_back();
  if (const auto* hit = find(dir + "/index.html")) return hit;
  return find("/index.html");
}

std::expected<std::string, std::string> brotli_decompress(std::span<const unsigned char> compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::unexpected(std::string("cannot create a Brotli decoder"));
  std::string out;
  std::array<uint8_t, 64 * 1024> buffer{};
  std::size_t available_in = compressed.size();
  const uint8_t* next_in = compressed.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // The whole input is given at once, so the loop goes on just while the 64 KiB buffer fills up. A
  // decoder that asks for more input has met a truncated or empty stream, which ends the loop and
  // is reported as corrupt.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = buffer.size();
    uint8_t* next_out = buffer.data();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::unexpected(std::string("corrupt embedded asset"));
  return out;
}

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},       {".htm", "text/html"},         {".js", "text/javascript"},
      {".mjs", "text/javascript"},  {".css", "text/css"},          {".json", "application/json"},
      {".svg", "image/svg+xml"},    {".png", "image/png"},         {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},      {".gif", "image/gif"},         {".webp", "image/webp"},
      {".ico", "image/x-icon"},     {".bmp", "image/bmp"},         {".avif", "image/avif"},
      {".woff", "font/woff"},       {".woff2", "font/woff2"},      {".ttf", "font/ttf"},
      {".otf", "font/otf"},         {".wasm", "application/wasm"}, {".txt", "text/plain"},
      {".map", "application/json"}, {".mp3", "audio/mpeg"},        {".wav", "audio/wav"},
      {".ogg", "audio/ogg"},        {".flac", "audio/flac"},       {".mp4", "video/mp4"},
      {".webm", "video/webm"},      {".pdf", "application/pdf"},
  };
  const auto dot = path.rfind('.');
  const auto slash = path.rfind('/');
  // A dot counts only after the last slash: "/v1.2/readme" has its dot at 3 and its slash at 5, so
  // it has no extension.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    std::string ext(path.substr(dot));
    // Lowercased to match the table, so "A.PNG" is image/png.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& [suffix, type] : kTypes) {
      if (suffix == ext) return type;
    }
  }
  return "application/octet-stream";
}

}  // namespace lumisk::framework
