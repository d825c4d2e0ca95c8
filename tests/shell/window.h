// A real window of the framework for tests: an Application with the shell's
// small test page and the program's command table, under a private X server,
// driven from inside its own main loop. Each test process runs its windows
// one after the other.
//
//   TestWindow::run(TestWindow::facilities(make_fs_facility()), [](TestWindow& w) {
//     EXPECT_EQ(w.eval("return await window.__LUMISK_IPC__.invoke('get_platform');"), Json("linux"));
//   });
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lumisk_version.h"

#include "app/command_table.h"
#include "framework/application.h"
#include "framework/facilities.h"
#include "runtime/app_handle.h"
#include "support/xvfb.h"

namespace lumisk::framework {

class TestWindow {
 public:
  using Body = std::function<void(TestWindow&)>;

  // False when this machine has no X server to run a window on.
  static bool available() { return test::Xvfb::installed(); }

  // Warnings and criticals that GLib, GTK or WebKit logged so far.
  static std::vector<std::string> problems() {
    std::lock_guard lock(problem_mutex());
    return problem_list();
  }

  // Runs `body` once the page has loaded, then closes the window and returns
  // when its main loop has ended. `facilities` are registered before the
  // framework's built-ins; the page may call every command of the built-in event, window
  // and webview facilities and of `facilities`, so a facility left out is refused.
  static void run(std::vector<std::unique_ptr<Facility>> facilities, Body body) {
    prepare_process();
    std::vector<std::string> grants = {"event", "window", "webview"};
    for (const auto& facility : facilities) grants.push_back(facility->name());
    TestWindow window(std::move(grants));
    for (auto& facility : facilities) window.m_application->add_facility(std::move(facility));
    window.m_body = std::move(body);
    window.m_application->set_setup([&window](Application& application) -> std::expected<void, std::string> {
      g_signal_connect(application.view(), "load-changed",
                       G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                         if (event == WEBKIT_LOAD_FINISHED) static_cast<TestWindow*>(self)->m_loads += 1;
                       }),
                       &window);
      g_idle_add(
          +[](gpointer self) -> gboolean {
            static_cast<TestWindow*>(self)->drive();
            return G_SOURCE_REMOVE;
          },
          &window);
      return {};
    });
    static char name[] = "test_shell";
    static char* argv[] = {name, nullptr};
    auto ran = window.m_application->run(1, argv, AutomationMode::Off);
    ASSERT_TRUE(ran.has_value()) << ran.error();
    EXPECT_TRUE(window.m_body_ran) << "the page never finished loading";
  }

  // The facilities of one window: facilities(make_os_facility(), make_fs_facility()).
  template <class... F>
  static std::vector<std::unique_ptr<Facility>> facilities(F... made) {
    std::vector<std::unique_ptr<Facility>> out;
    (out.push_back(std::move(made)), ...);
    return out;
  }

  Application& application() { return *m_application; }
  const AppHandle& app() const { return m_app; }
  const std::filesystem::path& home() const { return m_home; }

  // Runs `script`, the body of an async function, in the page and answers
  // its result as JSON (undefined as null). A thrown error fails the test and
  // answers the text "error: ...".
  Json eval(const std::string& script, int timeout_ms = 20000) {
    struct Result {
      bool done = false;
      std::string text;
      std::string error;
    } result;
    const std::string wrapped =
        "return (async () => {\n" + script + "\n})().then((v) => JSON.stringify(v === undefined ? null : v));";
    webkit_web_view_call_async_javascript_function(
        m_application->view(), wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* async, gpointer data) {
          auto* out = static_cast<Result*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), async, &error);
          if (value == nullptr) {
            out->error = error != nullptr ? error->message : "unknown error";
            g_clear_error(&error);
          } else {
            char* text = jsc_value_to_string(value);
            out->text = text != nullptr ? text : "null";
            g_free(text);
            g_object_unref(value);
          }
          out->done = true;
        },
        &result);
    if (!spin_until([&] { return result.done; }, timeout_ms)) {
      ADD_FAILURE() << "the page did not answer within " << timeout_ms << " ms: " << script;
      // The callback still holds `result`: let it land before returning.
      spin_until([&] { return result.done; }, 60000);
      return Json("error: timeout");
    }
    if (!result.error.empty()) {
      ADD_FAILURE() << "the page script failed: " << result.error << "\n" << script;
      return Json("error: " + result.error);
    }
    auto parsed = Json::parse(result.text, nullptr, false);
    return parsed.is_discarded() ? Json(result.text) : parsed;
  }

  // A page call through the call channel, as {"ok": value} or {"err": value}.
  Json invoke(const std::string& cmd, const Json& args = Json::object()) {
    return eval("return await window.__LUMISK_IPC__.invoke(" + json::dump(Json(cmd)) + ", " + json::dump(args) +
                ").then((ok) => ({ ok }), (err) => ({ err }));");
  }

  // Lets the main loop run for `ms` milliseconds.
  void spin(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    spin_until([&] { return std::chrono::steady_clock::now() >= end; }, ms + 1000);
  }

  // Runs the main loop until `done` holds; false when `timeout_ms` ran out first.
  bool spin_until(const std::function<bool()>& done, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      // A timeout source keeps the iteration from sleeping past the deadline.
      guint tick = 0;
      tick = g_timeout_add(
          10,
          +[](gpointer pending) -> gboolean {
            *static_cast<guint*>(pending) = 0;
            return G_SOURCE_REMOVE;
          },
          &tick);
      g_main_context_iteration(nullptr, TRUE);
      if (tick != 0) g_source_remove(tick);
    }
    return true;
  }

  // Reloads the page and waits until the new one has loaded.
  // Loads `uri` at the top and returns once it has finished loading: a
  // script run while the old document goes may never be answered.
  void load(const std::string& uri) {
    const int before = m_loads;
    webkit_web_view_load_uri(m_application->view(), uri.c_str());
    ASSERT_TRUE(spin_until([&] { return m_loads > before; }, 60000)) << "the page did not load: " << uri;
  }

  void reload() {
    const int before = m_loads;
    webkit_web_view_reload(m_application->view());
    ASSERT_TRUE(spin_until([&] { return m_loads > before && page_ready(); }, 20000)) << "the page did not reload";
  }

 private:
  explicit TestWindow(std::vector<std::string> grants)
      : m_home(make_home()),
        m_sink(std::make_shared<PageEventSink>()),
        m_app(make_application(AppHandle::Options{m_home / "data", m_sink, 2})) {
    AppConfig config;
    config.identifier = "com.desk-app.lumisk.test";
    config.product_name = "Lumisk";
    config.version = LUMISK_VERSION;
    config.description = "test window";
    config.window = {"main", "Lumisk", 800, 600, 400, 300};
    // Pictures from the granted folders, as the program's own page shows them.
    config.csp = {{"default-src", {"'self'"}},
                  {"script-src", {"'self'"}},
                  {"connect-src", {"ipc:"}},
                  {"img-src", {"'self'", "asset:"}}};
    config.granted_facilities = std::move(grants);
    // The addresses the program's own opener hands on.
    config.opener_url_patterns = {"mailto:*", "tel:*", "http://*", "https://*"};
    m_application = std::make_unique<Application>(std::move(config), m_app, m_sink);
    m_application->set_command_handler([app = m_app](Call&& call) { command_table().dispatch_or_reject(app, call); });
  }

 public:
  ~TestWindow() {
    m_application.reset();
    std::error_code ec;
    std::filesystem::remove_all(m_home, ec);
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

 private:
  static test::Xvfb& xvfb() {
    static test::Xvfb* server = new test::Xvfb();  // stays up until the process ends
    return *server;
  }

  static std::mutex& problem_mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::vector<std::string>& problem_list() {
    static std::vector<std::string> list;
    return list;
  }

  static void prepare_process() {
    static bool prepared = false;
    if (prepared) return;
    prepared = true;
    setenv("DISPLAY", xvfb().display().c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
    const auto cache = std::filesystem::temp_directory_path() / ("lumisk-test-cache-" + std::to_string(getpid()));
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    g_log_set_writer_func(
        +[](GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) -> GLogWriterOutput {
          if ((level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_ERROR)) != 0) {
            std::string text;
            for (gsize i = 0; i < count; ++i) {
              if (std::string_view(fields[i].key) == "GLIB_DOMAIN" || std::string_view(fields[i].key) == "MESSAGE") {
                if (!text.empty()) text += ": ";
                text += fields[i].length < 0 ? std::string(static_cast<const char*>(fields[i].value))
                                             : std::string(static_cast<const char*>(fields[i].value),
                                                           static_cast<std::size_t>(fields[i].length));
              }
            }
            std::lock_guard lock(problem_mutex());
            problem_list().push_back(std::move(text));
          }
          return g_log_writer_default(level, fields, count, nullptr);
        },
        nullptr, nullptr);
  }

  static std::filesystem::path make_home() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lumisk-window-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return std::filesystem::temp_directory_path();
    return pattern;
  }

  bool page_ready() {
    return eval("return document.readyState === 'complete' && window.__pageLoaded === true;") == Json(true);
  }

  void drive() {
    // The load can finish before the page's own script has run on a loaded
    // machine, so readiness is asked again until it holds.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool ready = false;
    while (!ready && std::chrono::steady_clock::now() < end) {
      if (!spin_until([&] { return m_loads > 0; }, 60000)) break;
      ready = page_ready();
      if (!ready) spin(50);
    }
    if (ready) {
      m_body_ran = true;
      m_body(*this);
    }
    m_application->request_close();
  }

  std::filesystem::path m_home;
  std::shared_ptr<PageEventSink> m_sink;
  AppHandle m_app;
  std::unique_ptr<Application> m_application;
  Body m_body;
  int m_loads = 0;
  bool m_body_ran = false;
};

}  // namespace lumisk::framework
