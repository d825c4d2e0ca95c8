// Downloads of the page (the hotkey sheet, exported presets) go to the user's
// download folder under a free name.
#include <filesystem>

#include "framework/application_impl.h"

namespace lumisk::framework {
namespace {

// The user's download folder, created when missing. GLib reads the folder
// from user-dirs.dirs only; without one it is ~/Downloads.
std::filesystem::path download_dir() {
  const char* configured = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  std::filesystem::path dir =
      configured != nullptr ? std::filesystem::path(configured) : std::filesystem::path(g_get_home_dir()) / "Downloads";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

// "name.pdf", else "name (1).pdf", "name (2).pdf", ...: a download never overwrites a file.
std::filesystem::path free_download_path(const std::filesystem::path& dir, std::string suggested) {
  std::string name = std::filesystem::path(suggested).filename().string();
  if (name.empty() || name == "." || name == "..") name = "download";
  const auto stem = std::filesystem::path(name).stem().string();
  const auto ext = std::filesystem::path(name).extension().string();
  std::error_code ec;
  auto candidate = dir / name;
  for (int i = 1; std::filesystem::exists(candidate, ec); ++i) {
    candidate = dir / (stem + " (" + std::to_string(i) + ")" + ext);
  }
  return candidate;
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

void Application::Impl::on_download(WebKitDownload* download) {
  downloads.insert(download);
  g_object_weak_ref(G_OBJECT(download), download_finalised, this);
  g_signal_connect(download, "decide-destination",
                   G_CALLBACK(+[](WebKitDownload* d, gchar* suggested, gpointer) -> gboolean {
                     const auto target = free_download_path(download_dir(), suggested != nullptr ? suggested : "");
                     webkit_download_set_destination(d, target.c_str());
                     return TRUE;
                   }),
                   this);
}

void Application::Impl::forget_downloads() {
  for (WebKitDownload* download : downloads) {
    g_signal_handlers_disconnect_by_data(download, this);
    g_object_weak_unref(G_OBJECT(download), download_finalised, this);
  }
  downloads.clear();
}

}  // namespace lumisk::framework
