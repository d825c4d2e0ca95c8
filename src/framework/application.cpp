#include "framework/application.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>

#include "framework/acl.h"
#include "framework/assets.h"
#include "framework/csp.h"
#include "framework/facilities.h"
#include "framework/main_thread.h"
#include "framework/scripts.h"
#include "runtime/fs_scope.h"
#include "runtime/log.h"
#include "runtime/runtime.h"

namespace lumisk::framework {

namespace {

constexpr std::string_view kScheme = "app";
constexpr std::string_view kAssetScheme = "asset";
constexpr std::string_view kOrigin = "app://localhost";
constexpr std::string_view kPageUrl = "app://localhost/";
// Files read through the asset protocol are images and sounds of the
// user's folders; anything larger is refused.
constexpr std::uintmax_t kMaxAssetFileBytes = 256ull << 20;

std::string json_answer(const CommandAnswer& answer) {
  Json out = Json::object();
  out[answer.ok ? "ok" : "err"] = answer.value;
  return json::dump(out);
}

// Answers a page call exactly once, from any thread; a call dropped without
// an answer still settles the page's promise.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : m_reply(webkit_script_message_reply_ref(reply)), m_context(JSC_CONTEXT(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    if (!m_answered.exchange(true)) send(json_answer({false, Json("the call was dropped without an answer")}));
    // The last reference may go on any thread; the reply object is released on the main thread.
    auto* reply = m_reply;
    auto* context = m_context;
    auto release = [reply, context] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    };
    if (on_main_thread()) {
      release();
    } else {
      post_to_main(release);
    }
  }

  void answer(CommandAnswer answer) {
    if (m_answered.exchange(true)) return;
    send(json_answer(answer));
  }

 private:
  void send(std::string text) {
    webkit_script_message_reply_ref(m_reply);
    g_object_ref(m_context);
    auto* reply = m_reply;
    auto* context = m_context;
    auto deliver = [reply, context, text = std::move(text)] {
      JSCValue* value = jsc_value_new_string(context, text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    };
    // An inline command answers while the call is being handled: no trip through the loop.
    if (on_main_thread()) {
      deliver();
    } else {
      post_to_main(std::move(deliver));
    }
  }

  WebKitScriptMessageReply* m_reply;
  JSCContext* m_context;
  std::atomic<bool> m_answered{false};
};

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

std::string uri_decode(const char* text) {
  if (text == nullptr) return {};
  char* decoded = g_uri_unescape_string(text, nullptr);
  if (decoded == nullptr) return {};
  std::string out(decoded);
  g_free(decoded);
  return out;
}

}  // namespace

struct Application::Impl {
  AppConfig config;
  AppHandle app;
  std::shared_ptr<PageEventSink> sink;
  Acl acl;
  AssetTable assets{embedded_assets()};
  std::vector<std::unique_ptr<Facility>> facilities;
  std::map<std::string, Facility*> by_name;
  CommandHandler command_handler;
  SetupHook setup;
  std::vector<std::function<void()>> close_listeners;

  std::string csp;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  bool view_ready = false;
  int last_width = -1;
  int last_height = -1;
  std::string fatal;

  Impl(AppConfig c, AppHandle a, std::shared_ptr<PageEventSink> s)
      : config(std::move(c)), app(std::move(a)), sink(std::move(s)), acl(config.grants) {}

  // ---- call channel -------------------------------------------------------

  void on_call(JSCValue* value, WebKitScriptMessageReply* raw_reply) {
    auto pending = std::make_shared<PendingReply>(raw_reply, jsc_value_get_context(value));
    auto reply = [pending](CommandAnswer answer) { pending->answer(std::move(answer)); };

    std::string name;
    Json args = Json::object();
    bool bytes_payload = false;
    if (jsc_value_is_object(value)) {
      JSCValue* cmd = jsc_value_object_get_property(value, "cmd");
      if (jsc_value_is_string(cmd)) {
        char* text = jsc_value_to_string(cmd);
        name = text;
        g_free(text);
      }
      g_object_unref(cmd);
      JSCValue* raw_args = jsc_value_object_get_property(value, "args");
      if (jsc_value_is_typed_array(raw_args) || jsc_value_is_array_buffer(raw_args)) {
        bytes_payload = true;
      } else if (jsc_value_is_object(raw_args) && !jsc_value_is_array(raw_args)) {
        char* text = jsc_value_to_json(raw_args, 0);
        if (text != nullptr) {
          auto parsed = Json::parse(text, nullptr, false);
          g_free(text);
          if (!parsed.is_discarded() && parsed.is_object()) args = std::move(parsed);
        }
      }
      g_object_unref(raw_args);
    }
    if (name.empty()) {
      reply({false, Json("invalid call: expected {cmd, args}")});
      return;
    }

    std::string facility_name, command;
    if (split_facility_command(name, facility_name, command) || name.starts_with("plugin:")) {
      run_facility(std::move(name), std::move(facility_name), std::move(command), std::move(args), std::move(reply));
      return;
    }
    if (!command_handler) {
      reply({false, Json(command_not_found(name))});
      return;
    }
    Call call{std::move(name), std::move(args), bytes_payload, std::move(reply)};
    command_handler(std::move(call));
  }

  bool page_is_local() const {
    const char* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
    return uri != nullptr && std::string_view(uri).starts_with(kPageUrl);
  }

  void run_facility(std::string name, std::string facility_name, std::string command, Json args,
                    std::function<void(CommandAnswer)> reply) {
    if (!acl.allows(name) || !page_is_local()) {
      reply({false, Json(not_allowed_by_acl(name))});
      return;
    }
    for (const auto& unsupported : config.unsupported_facilities) {
      if (unsupported == facility_name) {
        reply({false, Json(not_supported_on_platform(name))});
        return;
      }
    }
    auto it = by_name.find(facility_name);
    FacilityCall call{name, std::move(command), std::move(args), std::move(reply)};
    if (it == by_name.end() || !it->second->handle(call)) {
      call.fail(command_not_found(name));
    }
  }

  void call_page(const char* body, GVariant* arguments) {
    if (!view_ready) {
      g_variant_unref(g_variant_ref_sink(arguments));
      return;
    }
    webkit_web_view_call_async_javascript_function(view, body, -1, arguments, nullptr, nullptr, nullptr, nullptr,
                                                   nullptr);
  }

  void dispatch_event(const std::string& event, const std::string& payload) {
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "name", "s", event.c_str());
    g_variant_dict_insert(&dict, "payload", "s", payload.c_str());
    call_page("if (window.__LUMISK_IPC__) window.__LUMISK_IPC__.dispatch(name, payload);", g_variant_dict_end(&dict));
  }

  void deliver_channel(std::uint64_t channel, const std::string& payload) {
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "id", "d", static_cast<double>(channel));
    g_variant_dict_insert(&dict, "payload", "s", payload.c_str());
    call_page("if (window.__LUMISK_IPC__) window.__LUMISK_IPC__.channelMessage(id, payload);",
              g_variant_dict_end(&dict));
  }

  // ---- schemes --------------------------------------------------------------

  void finish(WebKitURISchemeRequest* request, std::string body, std::string_view mime,
              const std::vector<std::pair<std::string, std::string>>& headers, int status = 200) {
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

  void serve_page_file(WebKitURISchemeRequest* request) {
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
    // Workers and modules get the policy too: a worker script's own response sets its policy.
    if (mime == "text/html" || mime == "text/javascript") headers.emplace_back("Content-Security-Policy", csp);
    headers.emplace_back("Cache-Control", "no-store");
    finish(request, std::move(*body), mime, headers);
  }

  void serve_asset_file(WebKitURISchemeRequest* request) {
    const std::string path = uri_decode(webkit_uri_scheme_request_get_path(request));
    std::vector<std::pair<std::string, std::string>> headers{{"Access-Control-Allow-Origin", std::string(kOrigin)}};
    const auto resolved = !path.empty() && path.front() == '/' ? app.fs_scope().resolve(path) : std::nullopt;
    if (!resolved) {
      finish(request, "forbidden", "text/plain", headers, 403);
      return;
    }
    g_object_ref(request);
    // Reading a file may take a while: off the main thread.
    app.runtime().blocking_pool().post([this, request, path = resolved->string(), headers] {
      std::string body;
      std::error_code ec;
      const auto size = std::filesystem::file_size(path, ec);
      int status = 200;
      if (ec || size > kMaxAssetFileBytes) {
        status = 404;
        body = "not found";
      } else {
        std::ifstream in(path, std::ios::binary);
        body.assign(std::istreambuf_iterator<char>(in), {});
        if (!in && !in.eof()) {
          status = 404;
          body = "not found";
        }
      }
      post_to_main([this, request, path, headers, status, body = std::move(body)]() mutable {
        finish(request, std::move(body), status == 200 ? mime_type_for(path) : "text/plain", headers, status);
        g_object_unref(request);
      });
    });
  }

  // ---- window -----------------------------------------------------------

  std::expected<void, std::string> build(AutomationMode automation) {
    const auto data_dir = app.data_dir();
    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);
    const char* cache_home = g_get_user_cache_dir();
    const auto cache_dir = std::filesystem::path(cache_home) / config.identifier;

    WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    context = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (auto scheme : {kScheme, kAssetScheme}) {
      const std::string s(scheme);
      webkit_security_manager_register_uri_scheme_as_secure(security, s.c_str());
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, s.c_str());
    }
    webkit_web_context_register_uri_scheme(
        context, std::string(kScheme).c_str(),
        [](WebKitURISchemeRequest* request, gpointer self) { static_cast<Impl*>(self)->serve_page_file(request); },
        this, nullptr);
    webkit_web_context_register_uri_scheme(
        context, std::string(kAssetScheme).c_str(),
        [](WebKitURISchemeRequest* request, gpointer self) { static_cast<Impl*>(self)->serve_asset_file(request); },
        this, nullptr);

    g_signal_connect(context, "download-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                       g_signal_connect(download, "decide-destination",
                                        G_CALLBACK(+[](WebKitDownload* d, gchar* suggested, gpointer) -> gboolean {
                                          const auto target =
                                              free_download_path(download_dir(), suggested != nullptr ? suggested : "");
                                          webkit_download_set_destination(d, target.c_str());
                                          return TRUE;
                                        }),
                                        nullptr);
                     }),
                     nullptr);

    if (automation == AutomationMode::On) {
      webkit_web_context_set_automation_allowed(context, TRUE);
      g_signal_connect(context, "automation-started",
                       G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                         auto* info = webkit_application_info_new();
                         webkit_application_info_set_name(info, static_cast<Impl*>(self)->config.product_name.c_str());
                         webkit_application_info_set_version(info, 2, 1, 0);
                         webkit_automation_session_set_application_info(session, info);
                         webkit_application_info_unref(info);
                         g_signal_connect(session, "create-web-view",
                                          G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                                            return static_cast<Impl*>(data)->view;
                                          }),
                                          self);
                       }),
                       this);
    }

    // Scripts: the call channel first, then each facility's, in registration order.
    content = webkit_user_content_manager_new();
    std::vector<std::string> scripts{ipc_bootstrap_script()};
    for (const auto& facility : facilities) {
      for (auto& script : facility->page_scripts()) scripts.push_back(std::move(script));
    }
    std::vector<std::string> nonces;
    for (const auto& script : scripts) {
      WebKitUserScript* user_script =
          webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, user_script);
      webkit_user_script_unref(user_script);
      nonces.push_back(make_nonce());
    }
    std::vector<std::string> hashes;
    if (const auto* index = assets.find("/index.html")) {
      if (auto html = brotli_decompress(index->brotli)) hashes = script_hash_sources(*html);
    }
    csp = build_csp(config.csp, hashes, nonces);

    g_signal_connect(content, "script-message-with-reply-received::ipc",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self) -> gboolean {
                       static_cast<Impl*>(self)->on_call(value, reply);
                       return TRUE;
                     }),
                     this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc", nullptr);

    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                        "is-controlled-by-automation", automation == AutomationMode::On, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    g_signal_connect(view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer) -> gboolean {
                       if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
                       auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
                       WebKitNavigationAction* action =
                           webkit_navigation_policy_decision_get_navigation_action(navigation);
                       const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                       const std::string_view target = uri != nullptr ? uri : "";
                       // A dropped file or link must not navigate the page away.
                       const bool allowed = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                                            (target.starts_with(kPageUrl) || target.starts_with("blob:") ||
                                             target.starts_with("data:") || target.starts_with("about:"));
                       if (allowed) {
                         webkit_policy_decision_use(decision);
                       } else {
                         webkit_policy_decision_ignore(decision);
                       }
                       return TRUE;
                     }),
                     nullptr);
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                       auto* impl = static_cast<Impl*>(self);
                       impl->run_close_listeners();
                       if (impl->window != nullptr) gtk_widget_destroy(GTK_WIDGET(impl->window));
                     }),
                     this);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                       if (event == WEBKIT_LOAD_COMMITTED) static_cast<Impl*>(self)->view_ready = true;
                     }),
                     this);

    window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window, config.window.title.c_str());
    gtk_window_set_default_size(window, config.window.width, config.window.height);
    GdkGeometry hints{};
    hints.min_width = config.window.min_width;
    hints.min_height = config.window.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    if (config.icon_size > 0 &&
        config.icon_rgba.size() == static_cast<std::size_t>(config.icon_size * config.icon_size * 4)) {
      GdkPixbuf* icon = gdk_pixbuf_new_from_data(config.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, config.icon_size,
                                                 config.icon_size, config.icon_size * 4, nullptr, nullptr);
      gtk_window_set_icon(window, icon);
      g_object_unref(icon);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       static_cast<Impl*>(self)->run_close_listeners();
                       return FALSE;  // the listeners never hold up the close
                     }),
                     this);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       auto* impl = static_cast<Impl*>(self);
                       impl->window = nullptr;
                       impl->view = nullptr;
                       impl->view_ready = false;
                       gtk_main_quit();
                     }),
                     this);
    g_signal_connect(window, "configure-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventConfigure* event, gpointer self) -> gboolean {
                       static_cast<Impl*>(self)->on_configure(event->width, event->height);
                       return FALSE;
                     }),
                     this);
    webkit_web_view_load_uri(view, std::string(kPageUrl).c_str());
    gtk_widget_show_all(GTK_WIDGET(window));
    gtk_window_present(window);
    return {};
  }

  void on_configure(int width, int height) {
    if (width == last_width && height == last_height) return;
    const bool first = last_width < 0;
    last_width = width;
    last_height = height;
    if (first) return;
    const int scale = window != nullptr ? gtk_widget_get_scale_factor(GTK_WIDGET(window)) : 1;
    Json payload = Json::object();
    payload["height"] = height * scale;
    payload["width"] = width * scale;
    dispatch_event("window-resized", json::dump(payload));
  }

  void run_close_listeners() {
    for (auto& listener : close_listeners) listener();
  }
};

// ---- PageEventSink ----------------------------------------------------------

std::expected<void, std::string> PageEventSink::deliver(std::string_view event, std::string payload_json) {
  post_to_main([this, event = std::string(event), payload = std::move(payload_json)] {
    if (m_application != nullptr) m_application->emit_to_page(event, payload);
  });
  return {};
}

void PageEventSink::attach(Application* application) { m_application = application; }

// ---- Application --------------------------------------------------------------

Application::Application(AppConfig config, AppHandle app, std::shared_ptr<PageEventSink> sink)
    : m_impl(std::make_unique<Impl>(std::move(config), std::move(app), std::move(sink))) {}

Application::~Application() {
  if (m_impl->sink) m_impl->sink->attach(nullptr);
}

void Application::add_facility(std::unique_ptr<Facility> facility) {
  m_impl->by_name[facility->name()] = facility.get();
  m_impl->facilities.push_back(std::move(facility));
}

void Application::set_command_handler(CommandHandler handler) { m_impl->command_handler = std::move(handler); }
void Application::set_setup(SetupHook hook) { m_impl->setup = std::move(hook); }

std::expected<void, std::string> Application::run(int argc, char** argv, AutomationMode automation) {
  gtk_init(&argc, &argv);
  if (m_impl->sink) m_impl->sink->attach(this);
  add_facility(make_app_facility());
  add_facility(make_event_facility());
  add_facility(make_path_facility());
  add_facility(make_window_facility());
  add_facility(make_webview_facility());
  for (auto& facility : m_impl->facilities) {
    if (auto ok = facility->init(*this); !ok) {
      return std::unexpected("error while running application: " + ok.error());
    }
  }
  if (auto built = m_impl->build(automation); !built) {
    return std::unexpected("error while running application: " + built.error());
  }
  if (m_impl->setup) {
    if (auto ok = m_impl->setup(*this); !ok) return std::unexpected("Failed to setup app: " + ok.error());
  }
  gtk_main();
  for (auto& facility : m_impl->facilities) facility->on_exit();
  return {};
}

void Application::emit_to_page(std::string event, std::string payload_json) {
  if (on_main_thread()) {
    m_impl->dispatch_event(event, payload_json);
    return;
  }
  post_to_main(
      [this, event = std::move(event), payload = std::move(payload_json)] { m_impl->dispatch_event(event, payload); });
}

void Application::send_to_channel(std::uint64_t channel, std::string payload_json) {
  post_to_main([this, channel, payload = std::move(payload_json)] { m_impl->deliver_channel(channel, payload); });
}

const AppConfig& Application::config() const { return m_impl->config; }
const AppHandle& Application::app() const { return m_impl->app; }
GtkWindow* Application::window() const { return m_impl->window; }
WebKitWebView* Application::view() const { return m_impl->view; }
void Application::on_close_requested(std::function<void()> listener) {
  m_impl->close_listeners.push_back(std::move(listener));
}
void Application::request_close() {
  if (m_impl->window != nullptr) gtk_window_close(m_impl->window);
}
std::string Application::page_origin() const { return std::string(kOrigin); }

std::expected<std::string, std::string> string_arg(const FacilityCall& call, std::string_view key) {
  auto it = call.args.find(std::string(key));
  if (it == call.args.end() || it->is_null()) {
    return std::unexpected(fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key,
                                       call.command, call.command, key));
  }
  if (!it->is_string()) {
    return std::unexpected(fmt::format("invalid args `{}` for command `{}`: invalid type: {}, expected a string", key,
                                       call.command, it->type_name()));
  }
  return it->get<std::string>();
}

}  // namespace lumisk::framework
