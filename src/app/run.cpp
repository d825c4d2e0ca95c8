#include "app/run.h"

#include <malloc.h>
#include <pthread.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "lumisk_version.h"

#include "app/command_table.h"
#include "app/states.h"
#include "framework/application.h"
#include "framework/facilities.h"
#include "framework/single_instance.h"
#include "runtime/log.h"
#include "runtime/runtime.h"
#include "runtime/spawn_logged.h"

namespace lumisk {
namespace {

using framework::AppConfig;
using framework::Application;
using framework::ShortcutCategory;

constexpr int kFatalStatus = 101;
constexpr std::size_t kContextStackBytes = 8u << 20;

// A 32 x 32 RGBA disc in the product colour, soft at the rim.
std::vector<unsigned char> window_icon(int size) {
  std::vector<unsigned char> rgba(static_cast<std::size_t>(size * size * 4));
  const double centre = (size - 1) / 2.0;
  const double radius = size / 2.0 - 1.0;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const double dx = x - centre, dy = y - centre;
      const double edge = radius - std::sqrt(dx * dx + dy * dy);
      const double alpha = edge >= 1.0 ? 1.0 : (edge <= 0.0 ? 0.0 : edge);
      auto* px =
          &rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(size) + static_cast<std::size_t>(x)) * 4];
      px[0] = 0x7c;
      px[1] = 0x5c;
      px[2] = 0xff;
      px[3] = static_cast<unsigned char>(alpha * 255);
    }
  }
  return rgba;
}

}  // namespace

AppConfig app_config() {
  AppConfig config;
  config.identifier = std::string(kAppIdentifier);
  config.product_name = "Lumisk";
  config.version = LUMISK_VERSION;
  config.description = "vtube studio plugin";
  config.window = {"main", "Lumisk", 1200, 800, 600, 400};
  // The policy names only what this window serves. No "ws:" or "wss:" in
  // connect-src: under CSP Level 3 they also match "http:" and "https:", which
  // would let the page reach any plain web server; the page's sockets go
  // through the WebSocket facility, which the policy does not govern. The call
  // channel is a script message handler and has no origin to name; the asset
  // origin is asset://localhost, covered by "asset:".
  config.csp = {
      {"default-src", {"'self'", "asset:"}},
      {"script-src", {"'self'", "'wasm-unsafe-eval'"}},
      {"style-src", {"'unsafe-inline'", "'self'"}},
      {"connect-src", {"ipc:"}},
      {"img-src", {"'self'", "asset:", "blob:", "data:"}},
      {"media-src", {"'self'", "blob:", "data:"}},
  };
  // The main window's local page may call every command of these facilities.
  // The fs facility has no commands that write: the page only ever reads the
  // folders it was granted. The platform's framework answers the image, menu,
  // resources and tray commands as not supported here.
  config.granted_facilities = {"app",    "event",   "image",     "menu",    "path",    "resources",
                               "tray",   "webview", "window",    "dialog",  "fs",      "oauth",
                               "opener", "os",      "websocket", "secrets", "fs-scope"};
  config.opener_url_patterns = {"mailto:*", "tel:*", "http://*", "https://*"};
  config.icon_size = 32;
  config.icon_rgba = window_icon(32);
  return config;
}

namespace {

// The global hotkeys start by themselves this long after launch.
constexpr auto kHotkeyAutoStartDelay = std::chrono::seconds(1);

// Starts the global hotkeys unless a command did it first.
asio::awaitable<void> auto_start_hotkeys(AppHandle app, Shared<CustomParameterControllerState> controllers,
                                         Shared<std::optional<HotkeyManager>> slot) {
  asio::steady_timer timer(co_await asio::this_coro::executor, kHotkeyAutoStartDelay);
  co_await timer.async_wait(asio::use_awaitable);
  auto locked = slot->lock();
  if (locked->has_value()) co_return;
  locked->emplace(app, controllers);
  // A start that fails says nothing: the stopped manager stays in the slot.
  if ((*locked)->start()) log("[App] Global hotkeys auto-started");
}

// Starts the global hotkeys a second after launch and stops them when the
// window is asked to close.
void install_hotkey_life_cycle(Application& application) {
  const AppHandle app = application.app();
  auto controllers = app.state<Shared<CustomParameterControllerState>>();
  auto slot = app.state<Shared<std::optional<HotkeyManager>>>();

  asio::co_spawn(app.runtime().executor(), auto_start_hotkeys(app, controllers, slot),
                 spawn_logged("[App] Global hotkey auto-start"));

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

std::vector<std::unique_ptr<framework::Facility>> program_facilities() {
  // The suppression facility is built first and registered last.
  auto shortcuts = framework::make_shortcut_facility(
      {ShortcutCategory::Find, ShortcutCategory::CaretBrowsing, ShortcutCategory::Downloads,
       ShortcutCategory::FocusMove, ShortcutCategory::Reload, ShortcutCategory::ViewSource, ShortcutCategory::OpenFile,
       ShortcutCategory::Print, ShortcutCategory::ContextMenu});
  std::vector<std::unique_ptr<framework::Facility>> facilities;
  facilities.push_back(framework::make_os_facility());
  facilities.push_back(framework::make_fs_facility());
  facilities.push_back(framework::make_fs_scope_facility());
  facilities.push_back(framework::make_websocket_facility());
  facilities.push_back(framework::make_opener_facility());
  facilities.push_back(framework::make_persisted_scope_facility());
  facilities.push_back(framework::make_dialog_facility());
  facilities.push_back(framework::make_oauth_facility());
  facilities.push_back(std::move(shortcuts));
  facilities.push_back(framework::make_secrets_facility("com.desk-app.lumisk.Secret"));
  return facilities;
}

int run(int argc, char** argv) {
  const bool automation = [&] {
    for (int i = 1; i < argc; ++i) {
      if (std::string_view(argv[i]) == "--automation") return true;
    }
    return false;
  }();
  // The DMA-BUF renderer costs the web process about 70 MB and gains nothing here.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  // A large buffer (a file read, a peer's big frame, its parts on the way to
  // the page) goes back to the system once freed. glibc's moving threshold
  // would rise past the largest buffer freed so far and keep the next ones in
  // the heap: after one large read the window held some 16 MiB more for good.
  mallopt(M_MMAP_THRESHOLD, 512 << 10);

  auto sink = std::make_shared<framework::PageEventSink>();
  AppHandle app = make_application(AppHandle::Options{default_data_dir(), sink, 0});

  auto config = build_context();
  if (!config) {
    log_error("{}", config.error());
    return kFatalStatus;
  }
  Application application(std::move(*config), app, sink);
  for (auto& facility : program_facilities()) application.add_facility(std::move(facility));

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
