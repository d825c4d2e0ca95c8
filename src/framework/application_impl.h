// The inside of Application, shared by its parts: the window
// (application_window.cpp), the call channel (application_calls.cpp), the
// app:// and asset:// schemes (application_schemes.cpp) and downloads
// (application_downloads.cpp).
//
// Every signal handler connected here gets the Impl as its data, so that
// disconnect_signals() can remove them all by data before the Impl goes.
// The Impl hands `this` to C callbacks: it is never copied or moved.
//
// Threads: main thread only, except where a method says otherwise.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "framework/application.h"
#include "framework/assets.h"
#include "framework/facility_table.h"
#include "framework/main_thread.h"

namespace lumisk::framework {

inline constexpr std::string_view kScheme = "app";
inline constexpr std::string_view kAssetScheme = "asset";
inline constexpr std::string_view kOrigin = "app://localhost";
inline constexpr std::string_view kPageUrl = "app://localhost/";

struct Application::Impl {
  AppConfig config;
  AppHandle app;
  std::shared_ptr<PageEventSink> sink;
  AssetTable assets{embedded_assets()};
  std::vector<std::unique_ptr<Facility>> facilities;
  std::optional<FacilityTable> facility_table;  // built when the application runs
  CommandHandler command_handler;
  SetupHook setup;
  std::vector<std::function<void()>> close_listeners;

  // The policy of the page's documents; its nonces are new for every document served.
  std::string csp;
  std::vector<std::string> csp_hashes;
  std::size_t csp_nonce_count = 0;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;            // owned reference
  WebKitUserContentManager* content = nullptr;    // owned reference
  WebKitAutomationSession* automation = nullptr;  // weak pointer
  std::set<WebKitDownload*> downloads;            // weakly referenced, until each is finalised
  bool view_ready = false;
  // The generation of the page in the view (see page_generation()); shared
  // with the answers of calls, which may outlive the application.
  std::shared_ptr<std::atomic<std::uint64_t>> page = std::make_shared<std::atomic<std::uint64_t>>(0);
  int last_width = -1;
  int last_height = -1;
  // Work posted to the main thread from other threads can come due after the
  // application has gone (a test process runs one window after another on
  // the same loop); such work holds this token weakly and checks it first.
  std::shared_ptr<const int> alive = std::make_shared<const int>(0);

  // Runs `job` later on the main thread, unless the application is gone by then.
  template <class Job>
  void post_while_alive(Job job) {
    post_to_main([alive = std::weak_ptr<const int>(alive), job = std::move(job)]() mutable {
      if (!alive.expired()) job();
    });
  }

  Impl(AppConfig c, AppHandle a, std::shared_ptr<PageEventSink> s)
      : config(std::move(c)), app(std::move(a)), sink(std::move(s)) {}
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl();

  // Window (application_window.cpp).
  std::expected<void, std::string> build(AutomationMode automation_mode);
  void connect_automation();
  void on_configure(int width, int height);
  void run_close_listeners();
  void disconnect_signals();
  void renew_csp();

  // Call channel (application_calls.cpp).
  void connect_calls();
  void on_call(JSCValue* value, WebKitScriptMessageReply* raw_reply);
  bool page_is_local() const;
  // Checks the grants and the page's origin, then runs the facility's row.
  void run_facility(std::string name, std::string command, Json args, bool bytes_payload, FacilityReply reply);
  // `ran`, when given, is called on the main thread once the page has run
  // the script (or it was not sent at all).
  void call_page(const char* body, GVariant* arguments, std::function<void()> ran = {});
  void dispatch_event(const std::string& event, std::string payload);
  void deliver_channel(std::uint64_t page_generation, std::uint64_t channel, std::string payload,
                       std::function<void()> taken = {});
  // The page has gone: a new generation begins and the facilities drop what it opened.
  void page_gone();

  // Schemes (application_schemes.cpp).
  void register_schemes();
  void serve_page_file(WebKitURISchemeRequest* request);
  void serve_asset_file(WebKitURISchemeRequest* request);
  void finish(WebKitURISchemeRequest* request, std::string body, std::string_view mime,
              const std::vector<std::pair<std::string, std::string>>& headers, int status = 200);

  // Downloads (application_downloads.cpp).
  void connect_downloads();
  void on_download(WebKitDownload* download);
  void decide_destination(WebKitDownload* download, std::string suggested);
  static void decided(std::weak_ptr<const int> alive, Impl* self, WebKitDownload* download,
                      std::expected<std::filesystem::path, std::string> target);
  // Tells the page once how `download` ended: saved at `text`, or failed for it.
  void report_download(WebKitDownload* download, bool ok, const std::string& text);
  void forget_downloads();
};

}  // namespace lumisk::framework
