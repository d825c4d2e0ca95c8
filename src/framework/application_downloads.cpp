// Downloads of the page (the hotkey sheet, exported presets) go to the user's
// download folder under a free name. The page hears how each one ended: the
// event "download_result" with the download's address (`url`), and either
// `ok` true with the file's `path`, or `ok` false with the `error`.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include "framework/application_impl.h"
#include "framework/download_names.h"
#include "runtime/log.h"
#include "runtime/path_pool.h"
#include "runtime/runtime.h"

namespace lumisk::framework {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTargetKey = "lumisk-target";      // the path chosen for it
constexpr const char* kReportedKey = "lumisk-reported";  // its end was told to the page

// The user's download folder. GLib reads the folder from user-dirs.dirs
// only; without one it is ~/Downloads.
fs::path download_dir() {
  const char* configured = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return configured != nullptr ? fs::path(configured) : fs::path(g_get_home_dir()) / "Downloads";
}

// Creates the folder when missing and picks the file's name in it. Touches
// the disk: on the path pool.
std::expected<fs::path, std::string> choose_destination(const fs::path& dir, const std::string& suggested) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!ec && !fs::is_directory(dir, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return std::unexpected(fmt::format("cannot save in {}: {}", dir.string(), ec.message()));
  errno = 0;
  const long limit = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  return free_download_path(dir, suggested, limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX);
}

std::string request_url(WebKitDownload* download) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  return uri != nullptr ? uri : "";
}

void download_finalised(gpointer self, GObject* gone) {
  static_cast<Application::Impl*>(self)->downloads.erase(reinterpret_cast<WebKitDownload*>(gone));
}

}  // namespace

void Application::Impl::connect_downloads() {
  g_signal_connect(context, "download-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer self) {
                     static_cast<Impl*>(self)->on_download(download);
                   }),
                   this);
}

void Application::Impl::report_download(WebKitDownload* download, bool ok, const std::string& text) {
  if (g_object_get_data(G_OBJECT(download), kReportedKey) != nullptr) return;
  g_object_set_data(G_OBJECT(download), kReportedKey, GINT_TO_POINTER(1));
  Json payload{{"url", request_url(download)}, {"ok", ok}};
  payload[ok ? "path" : "error"] = text;
  if (!ok) log_error("[Download] {}: {}", payload["url"].get<std::string>(), text);
  (void)app.emit("download_result", payload);
  // A failed download leaves no file behind: neither the empty one that
  // claimed its name nor what it wrote. Removed on the path pool, as the
  // folder may be on a share that stalls.
  const auto* target = static_cast<const char*>(g_object_get_data(G_OBJECT(download), kTargetKey));
  if (!ok && target != nullptr) {
    const std::string path = target;
    app.runtime().path_pool().post(
        path,
        [path]() -> PathPool::Delivery {
          std::error_code ec;
          fs::remove(path, ec);
          return [] {};
        },
        [](const std::string&) {});
  }
}

void Application::Impl::on_download(WebKitDownload* download) {
  downloads.insert(download);
  g_object_weak_ref(G_OBJECT(download), download_finalised, this);
  // The destination is chosen off the main thread, which a stalled download
  // folder would otherwise freeze: the handler claims the decision and the
  // download waits until it is set (or cancelled).
  g_signal_connect(download, "decide-destination",
                   G_CALLBACK(+[](WebKitDownload* d, gchar* suggested, gpointer self) -> gboolean {
                     static_cast<Impl*>(self)->decide_destination(d, suggested != nullptr ? suggested : "");
                     return TRUE;
                   }),
                   this);
  g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload* d, GError* error, gpointer self) {
                     static_cast<Impl*>(self)->report_download(
                         d, false, error != nullptr ? error->message : std::string("the download failed"));
                   }),
                   this);
  // Also emitted after "failed": then the failure has been told already.
  g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload* d, gpointer self) {
                     const auto* target = static_cast<const char*>(g_object_get_data(G_OBJECT(d), kTargetKey));
                     static_cast<Impl*>(self)->report_download(d, true, target != nullptr ? target : "");
                   }),
                   this);
}

void Application::Impl::decide_destination(WebKitDownload* download, std::string suggested) {
  g_object_ref(download);
  const fs::path dir = download_dir();
  app.runtime().path_pool().post(
      dir.string(),
      [alive = std::weak_ptr<const int>(alive), self = this, download, dir, suggested]() -> PathPool::Delivery {
        auto target = choose_destination(dir, suggested);
        return [alive, self, download, target = std::move(target)]() mutable {
          decided(alive, self, download, std::move(target));
        };
      },
      [alive = std::weak_ptr<const int>(alive), self = this, download, dir](std::string why) {
        decided(alive, self, download, std::unexpected(fmt::format("cannot save in {}: {}", dir.string(), why)));
      });
}

// From a pool thread, where the Impl may have gone: the rest is the main thread's.
void Application::Impl::decided(std::weak_ptr<const int> alive, Impl* self, WebKitDownload* download,
                                std::expected<std::filesystem::path, std::string> target) {
  post_to_main([alive = std::move(alive), self, download, target = std::move(target)] {
    if (!alive.expired()) {
      if (target) {
        g_object_set_data_full(G_OBJECT(download), kTargetKey, g_strdup(target->c_str()), g_free);
        // The file there is the empty one that claimed the name for it.
        webkit_download_set_allow_overwrite(download, TRUE);
        webkit_download_set_destination(download, target->c_str());
      } else {
        self->report_download(download, false, target.error());
        webkit_download_cancel(download);
      }
    }
    g_object_unref(download);
  });
}

void Application::Impl::forget_downloads() {
  for (WebKitDownload* download : downloads) {
    g_signal_handlers_disconnect_by_data(download, this);
    g_object_weak_unref(G_OBJECT(download), download_finalised, this);
  }
  downloads.clear();
}

}  // namespace lumisk::framework
