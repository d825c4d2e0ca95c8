// The two URI schemes: app:// serves the embedded page under the content
// security policy, asset:// the files of the granted folders.
#include <libsoup/soup.h>

#include <fmt/format.h>

#include <cstring>

#include "framework/application_impl.h"
#include "framework/facilities.h"
#include "framework/main_thread.h"
#include "runtime/fs_scope.h"
#include "runtime/path_pool.h"
#include "runtime/runtime.h"

namespace lumisk::framework {
namespace {

std::string uri_decode(const char* text) {
  if (text == nullptr) return {};
  char* decoded = g_uri_unescape_string(text, nullptr);
  if (decoded == nullptr) return {};
  std::string out(decoded);
  g_free(decoded);
  return out;
}

}  // namespace

void Application::Impl::register_schemes() {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (auto scheme : {kScheme, kAssetScheme}) {
    const std::string s(scheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, s.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, s.c_str());
  }
  webkit_web_context_register_uri_scheme(
      context, std::string(kScheme).c_str(),
      [](WebKitURISchemeRequest* request, gpointer self) { static_cast<Impl*>(self)->serve_page_file(request); }, this,
      nullptr);
  webkit_web_context_register_uri_scheme(
      context, std::string(kAssetScheme).c_str(),
      [](WebKitURISchemeRequest* request, gpointer self) { static_cast<Impl*>(self)->serve_asset_file(request); }, this,
      nullptr);
}

void Application::Impl::finish(WebKitURISchemeRequest* request, std::string body, std::string_view mime,
                               const std::vector<std::pair<std::string, std::string>>& headers, int status) {
  auto* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, std::string(mime).c_str());
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [key, value] : headers) soup_message_headers_append(soup_headers, key.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, soup_headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void Application::Impl::serve_page_file(WebKitURISchemeRequest* request) {
  const std::string path = uri_decode(webkit_uri_scheme_request_get_path(request));
  const EmbeddedAsset* asset = assets.resolve(path);
  if (asset == nullptr) {
    finish(request, "not found", "text/plain", {}, 404);
    return;
  }
  auto body = brotli_decompress(asset->brotli);
  if (!body) {
    finish(request, body.error(), "text/plain", {}, 500);
    return;
  }
  const auto mime = mime_type_for(asset->path);
  std::vector<std::pair<std::string, std::string>> headers;
  // A nonce that a page could learn once must not hold for the next document.
  if (mime == "text/html") renew_csp();
  // Workers and modules get the policy too: a worker script's own response sets its policy.
  if (mime == "text/html" || mime == "text/javascript") headers.emplace_back("Content-Security-Policy", csp);
  headers.emplace_back("Cache-Control", "no-store");
  finish(request, std::move(*body), mime, headers);
}

void Application::Impl::serve_asset_file(WebKitURISchemeRequest* request) {
  std::string path = uri_decode(webkit_uri_scheme_request_get_path(request));
  std::vector<std::pair<std::string, std::string>> headers{{"Access-Control-Allow-Origin", std::string(kOrigin)}};
  g_object_ref(request);
  // Checking the path and reading the file touch the disk, which may not
  // answer for a long while: on the path pool, which bounds what one dead
  // share holds, while the main thread only hands WebKit the outcome. The
  // scope outlives the pool's jobs. A request is answered once: with the
  // file, its failure, or the pool's time-out.
  auto answer = [alive = std::weak_ptr<const int>(alive), this, request, headers](int status, std::string mime,
                                                                                  std::string body) {
    post_to_main([alive, this, request, headers, status, mime = std::move(mime), body = std::move(body)]() mutable {
      if (!alive.expired()) finish(request, std::move(body), mime, headers, status);
      g_object_unref(request);
    });
  };
  app.runtime().path_pool().post(
      path,
      [scope = &app.fs_scope(), path, answer]() -> PathPool::Delivery {
        const auto resolved = !path.empty() && path.front() == '/' ? scope->resolve_checked(path) : std::unexpected(0);
        if (!resolved && resolved.error() == 0) return [answer] { answer(403, "text/plain", "forbidden"); };
        if (!resolved) {
          const int error = resolved.error();
          auto text = fmt::format("failed to read {}: {} (os error {})", path, std::strerror(error), error);
          return [answer, text = std::move(text)] { answer(500, "text/plain", text); };
        }
        // The same bounded read as the page's read_file: a read error is an
        // answer, and a file that never ends is cut at its limit.
        auto body = read_regular_file(resolved->string());
        if (!body) {
          const int status = body.error().ends_with("(os error 2)") ? 404 : 500;
          return [answer, status, text = std::move(body.error())] { answer(status, "text/plain", text); };
        }
        return [answer, mime = std::string(mime_type_for(resolved->string())), body = std::move(*body)]() mutable {
          answer(200, std::move(mime), std::move(body));
        };
      },
      [answer, path](std::string why) { answer(504, "text/plain", fmt::format("failed to read {}: {}", path, why)); });
}

}  // namespace lumisk::framework
