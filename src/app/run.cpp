#include "app/run.h"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>

#include "app/command_table.h"
#include "app/states.h"
#include "framework/application.h"
#include "framework/facilities.h"
#include "framework/single_instance.h"
#include "runtime/log.h"

namespace lumisk {
namespace {

using framework::AppConfig;
using framework::Application;
using framework::ShortcutCategory;

constexpr int kFatalStatus = 101;
constexpr std::size_t kContextStackBytes = 8u << 20;

struct FacilityGrants {
  std::string_view facility;
  std::vector<std::string_view> commands;
};

// The grants of the main window's local page. The fs commands that write are
// left out: the page only ever reads the folders it was granted.
const std::vector<FacilityGrants>& page_grants() {
  static const std::vector<FacilityGrants> grants = {
      {"app", {"identifier", "name", "version", "framework_version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"available_monitors",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "theme",
        "title",
        "close",
        "hide",
        "maximize",
        "minimize",
        "unmaximize",
        "show",
        "set_always_on_top",
        "set_fullscreen",
        "set_ignore_cursor_events",
        "set_size",
        "start_dragging"}},
      {"dialog", {"ask", "confirm", "message", "open", "save"}},
      {"fs",
       {"exists", "read_dir", "read_file", "read_text_file", "read_text_file_lines", "read_text_file_lines_next"}},
      {"oauth", {"start", "cancel"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"os", {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"}},
      {"websocket", {"connect", "send"}},
      {"secrets", {"get", "set", "delete"}},
  };
  return grants;
}

// A 32 x 32 RGBA disc in the product colour, soft at the rim.
std::vector<unsigned char> window_icon(int size) {
  std::vector<unsigned char> rgba(static_cast<std::size_t>(size) * size * 4);
  const double centre = (size - 1) / 2.0;
  const double radius = size / 2.0 - 1.0;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const double dx = x - centre, dy = y - centre;
      const double edge = radius - std::sqrt(dx * dx + dy * dy);
      const double alpha = edge >= 1.0 ? 1.0 : (edge <= 0.0 ? 0.0 : edge);
      auto* px = &rgba[(static_cast<std::size_t>(y) * size + x) * 4];
      px[0] = 0x7c;
      px[1] = 0x5c;
      px[2] = 0xff;
      px[3] = static_cast<unsigned char>(alpha * 255);
    }
  }
  return rgba;
}

AppConfig app_config() {
  AppConfig config;
  config.identifier = std::string(kAppIdentifier);
  config.product_name = "Lumisk";
  config.version = "2.1.0";
  config.description = "vtube studio plugin";
  config.window = {"main", "Lumisk", 1200, 800, 600, 400};
  config.csp = {
      {"default-src", {"'self'", "asset:"}},
      {"script-src", {"'self'", "'wasm-unsafe-eval'"}},
      {"style-src", {"'unsafe-inline'", "'self'"}},
      {"connect-src", {"ipc:", "http://ipc.localhost", "ws:", "wss:"}},
      {"img-src", {"'self'", "asset:", "http://asset.localhost", "https://asset.localhost", "blob:", "data:"}},
      {"media-src", {"'self'", "blob:", "data:"}},
  };
  for (const auto& grant : page_grants()) {
    for (auto command : grant.commands) {
      config.grants.push_back("plugin:" + std::string(grant.facility) + "|" + std::string(command));
    }
  }
  config.unsupported_facilities = {"menu", "tray", "image", "resources"};
  config.opener_url_patterns = {"mailto:*", "tel:*", "http://*", "https://*"};
  config.icon_size = 32;
  config.icon_rgba = window_icon(32);
  return config;
}

// Starts the global hotkeys one second after launch unless a command did it
// first, and stops them when the window is asked to close.
void install_hotkey_life_cycle(Application& application) {
  const AppHandle app = application.app();
  auto controllers = app.state<Shared<CustomParameterControllerState>>();
  auto slot = app.state<Shared<std::optional<HotkeyManager>>>();

  std::thread([app, controllers, slot] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    auto locked = slot->lock();
    if (locked->has_value()) return;
    locked->emplace(app, controllers);
    if (auto started = (*locked)->start(); started) {
      log("[App] Global hotkeys auto-started");
    } else {
      log_error("[App] Global hotkeys could not start: {}", started.error());
    }
  }).detach();

  application.on_close_requested([slot] {
    std::optional<HotkeyManager> manager;
    {
      auto locked = slot->lock();
      if (!locked->has_value()) return;
      (void)(*locked)->stop();
      manager.emplace(std::move(**locked));
      locked->reset();
    }
    log("[App] Global hotkeys stopped");
  });
}

std::expected<void, std::string> setup(Application& application, std::vector<std::string> argv) {
  auto role =
      framework::register_single_instance(application, std::move(argv), [](std::vector<std::string>, std::string) {
        // The running copy neither raises its window nor logs.
      });
  if (!role) {
    log_error("{}", role.error());
    std::fflush(nullptr);
    std::_Exit(kFatalStatus);
  }
  install_hotkey_life_cycle(application);
  return {};
}

// The configuration and the page table are built on a thread of their own
// with a large stack.
std::expected<AppConfig, std::string> build_context() {
  struct Job {
    AppConfig config;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        static_cast<Job*>(data)->config = app_config();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::string("unable to create thread with 8MiB stack"));
  pthread_join(thread, nullptr);
  return std::move(job.config);
}

}  // namespace

int run(int argc, char** argv) {
  const bool automation = [&] {
    for (int i = 1; i < argc; ++i) {
      if (std::string_view(argv[i]) == "--automation") return true;
    }
    return false;
  }();
  // The DMA-BUF renderer costs the web process about 70 MB and gains nothing here.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);

  // The suppression facility is built first and registered last.
  auto shortcuts = framework::make_shortcut_facility(
      {ShortcutCategory::Find, ShortcutCategory::CaretBrowsing, ShortcutCategory::Downloads,
       ShortcutCategory::FocusMove, ShortcutCategory::Reload, ShortcutCategory::ViewSource, ShortcutCategory::OpenFile,
       ShortcutCategory::Print, ShortcutCategory::ContextMenu});

  auto sink = std::make_shared<framework::PageEventSink>();
  AppHandle app = make_application(AppHandle::Options{default_data_dir(), sink, 0});

  auto config = build_context();
  if (!config) {
    log_error("{}", config.error());
    return kFatalStatus;
  }
  Application application(std::move(*config), app, sink);
  application.add_facility(framework::make_os_facility());
  application.add_facility(framework::make_fs_facility());
  application.add_facility(framework::make_websocket_facility());
  application.add_facility(framework::make_opener_facility());
  application.add_facility(framework::make_persisted_scope_facility());
  application.add_facility(framework::make_dialog_facility());
  application.add_facility(framework::make_oauth_facility());
  application.add_facility(std::move(shortcuts));
  application.add_facility(framework::make_secrets_facility("com.desk-app.lumisk.Secret"));

  std::vector<std::string> args(argv, argv + argc);
  application.set_setup([args](Application& a) { return setup(a, args); });
  application.set_command_handler([app](Call&& call) { command_table().dispatch_or_reject(app, call); });

  auto ran = application.run(argc, argv, automation ? framework::AutomationMode::On : framework::AutomationMode::Off);
  if (!ran) {
    log_error("{}", ran.error());
    return kFatalStatus;
  }
  std::fflush(nullptr);
  return 0;
}

}  // namespace lumisk
