// The framework's application: the one GTK window with its WebKit view, the
// app:// scheme that serves the embedded page under the content security
// policy, the asset:// scheme for files of the granted folders, the call
// channel (calls, events, channels) and the registered facilities.
//
// Threads: construct, configure and run on the main thread. emit_to_page,
// send_to_channel and post_to_main may be called from any thread; every other
// method runs on the main thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/config.h"
#include "framework/facility.h"
#include "runtime/app_handle.h"
#include "runtime/command_table.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace lumisk::framework {

// Events from the back end reach the page through this sink; it hands each
// one to the main thread in order and never waits.
class PageEventSink : public EventSink, public std::enable_shared_from_this<PageEventSink> {
 public:
  std::expected<void, std::string> deliver(std::string_view event, std::string payload_json) override;
  // All of them in one hand-off to the main thread.
  std::expected<void, std::string> deliver_all(std::span<EventText> events) override;
  void attach(Application* application);  // main thread

 private:
  Application* m_application = nullptr;  // read and written on the main thread only
};

enum class AutomationMode { Off, On };

class Application {
 public:
  using CommandHandler = std::function<void(Call&&)>;
  using SetupHook = std::function<std::expected<void, std::string>(Application&)>;

  Application(AppConfig config, AppHandle app, std::shared_ptr<PageEventSink> sink);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  void add_facility(std::unique_ptr<Facility> facility);
  void set_command_handler(CommandHandler handler);
  void set_setup(SetupHook hook);

  // Builds the window and runs the main loop until the window has closed.
  std::expected<void, std::string> run(int argc, char** argv, AutomationMode automation);

  // Any thread.
  void emit_to_page(std::string event, std::string payload_json);
  // Delivers to a channel the page of generation `page` named; dropped once
  // that page has gone.
  // `taken`, when given, is called once the page has run the message, or
  // once it is dropped; never when the window has gone.
  void send_to_channel(std::uint64_t page, std::uint64_t channel, std::string payload_json,
                       std::function<void()> taken = {});

  // Main thread. The generation of the page now in the view: it changes each
  // time a new document replaces the page or the page's web process ends,
  // and then every facility's on_page_gone runs. A call belongs to the page
  // of the generation it arrived in; its answer is dropped once that page has
  // gone.
  std::uint64_t page_generation() const;

  // Main thread.
  const AppConfig& config() const;
  const AppHandle& app() const;
  GtkWindow* window() const;
  WebKitWebView* view() const;
  // Listeners run in the order they were added, each time the window is
  // asked to close; the close itself always goes ahead.
  void on_close_requested(std::function<void()> listener);
  void request_close();
  std::string page_origin() const;  // "app://localhost"

  struct Impl;

 private:
  std::unique_ptr<Impl> m_impl;
};

}  // namespace lumisk::framework
