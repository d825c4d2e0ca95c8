// The one window with its web view: the persistent web data, the injected
// scripts and the policy, navigation, close and resize, and the automation
// mode of the tests.
#include <cstdio>
#include <filesystem>

#include "framework/application_impl.h"
#include "framework/csp.h"
#include "framework/scripts.h"

namespace lumisk::framework {

// Builds the policy text anew, with as many nonces as build counted scripts. It reads
// csp_nonce_count and csp_hashes, so build sets both before its own call. serve_page_file calls it
// again for an HTML response and copies csp into the header afterwards, so the header carries the
// new nonces.
void Application::Impl::renew_csp() {
  std::vector<std::string> nonces;
  nonces.reserve(csp_nonce_count);
  for (std::size_t i = 0; i < csp_nonce_count; ++i) nonces.push_back(make_nonce());
  csp = build_csp(config.csp, csp_hashes, nonces);
}

// The order matters here: the context comes first, the schemes, scripts and policy hang on it,
// then the view is made from context and content, then the window takes the view. Loading starts
// last, when the handlers are in place.
std::expected<void, std::string> Application::Impl::build(AutomationMode automation_mode) {
  const auto data_dir = app.data_dir();
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  const char* cache_home = g_get_user_cache_dir();
  const auto cache_dir = std::filesystem::path(cache_home) / config.identifier;

  // The context takes its own reference to the data manager, so the local one is dropped straight
  // after.
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  context = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);

  // The page itself comes through one of these schemes, so they are registered before load_uri
  // asks for it.
  register_schemes();
  connect_downloads();
  if (automation_mode == AutomationMode::On) connect_automation();

  // Scripts: the call channel first, then each facility's, in registration order.
  content = webkit_user_content_manager_new();
  std::vector<std::string> scripts{ipc_bootstrap_script()};
  for (const auto& facility : facilities) {
    for (auto& script : facility->page_scripts()) scripts.push_back(std::move(script));
  }
  // Scripts added here run at document start in the top frame, so a subframe gets neither the call
  // channel nor the facilities' scripts.
  for (const auto& script : scripts) {
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
  }
  // One nonce per injected script, the call channel included: facilities that bring three scripts
  // between them make it four. Set before renew_csp, which reads the count.
  csp_nonce_count = scripts.size();
  // The hashes are worked out once, from the inline scripts of /index.html. If that entry is
  // missing or does not unpack, csp_hashes stays as it was and the policy is built without new
  // ones.
  if (const auto* index = assets.find("/index.html")) {
    if (auto html = brotli_decompress(index->brotli)) csp_hashes = script_hash_sources(*html);
  }
  renew_csp();
  connect_calls();

  // Made with g_object_new because these properties can be set only at construction. The view
  // takes its own references, and those of Impl last until the destructor.
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                      "is-controlled-by-automation", automation_mode == AutomationMode::On, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer) -> gboolean {
                     // FALSE leaves the response decision to WebKit's default handling. The types
                     // that remain, navigation and new window, both carry a navigation decision,
                     // which makes the cast below valid.
                     if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
                     auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
                     WebKitNavigationAction* action =
                         webkit_navigation_policy_decision_get_navigation_action(navigation);
                     const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     // A null URI becomes empty text, which matches none of the prefixes and is
                     // refused.
                     const std::string_view target = uri != nullptr ? uri : "";
                     // A dropped file or link must not navigate the page away.
                     const bool allowed = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                                          (target.starts_with(kPageUrl) || target.starts_with("blob:") ||
                                           target.starts_with("data:") || target.starts_with("about:"));
                     // A request for a new window is ignored whatever its URI, since the test also
                     // asks for a plain navigation action.
                     if (allowed) {
                       webkit_policy_decision_use(decision);
                     } else {
                       webkit_policy_decision_ignore(decision);
                     }
                     // TRUE tells WebKit that the decision has been made here, so its default
                     // handler does not run.
                     return TRUE;
                   }),
                   this);
  // Raised when the page closes itself. gtk_widget_destroy emits no delete-event, so the listeners
  // have to run here; the window's destroy handler then ends the main loop.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                     auto* impl = static_cast<Impl*>(self);
                     impl->run_close_listeners();
                     if (impl->window != nullptr) gtk_widget_destroy(GTK_WIDGET(impl->window));
                   }),
                   this);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     // A load passes through several events. Acting on the commit alone keeps the
                     // old document's state until the new one really replaces it; a load that
                     // fails earlier leaves it in place.
                     if (event != WEBKIT_LOAD_COMMITTED) return;
                     // A new document: the one before it, and all it opened, has gone.
                     auto* impl = static_cast<Impl*>(self);
                     impl->page_gone();
                     impl->view_ready = true;
                   }),
                   this);
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
                     // A web process that dies ends its document without a commit, so the cleanup
                     // has to start from here.
                     static_cast<Impl*>(self)->page_gone();
                   }),
                   this);

  window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, config.window.title.c_str());
  gtk_window_set_default_size(window, config.window.width, config.window.height);
  GdkGeometry hints{};
  hints.min_width = config.window.min_width;
  hints.min_height = config.window.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  // The byte count must match before the pixbuf reads the buffer: a size of 32 needs 32 * 32 * 4 =
  // 4096 bytes. With any other length the window goes without this icon.
  if (config.icon_size > 0 &&
      config.icon_rgba.size() == static_cast<std::size_t>(config.icon_size) * config.icon_size * 4) {
    // The pixbuf borrows the pixels and has no destroy callback, so config.icon_rgba must stay
    // alive and unchanged while the window holds the icon.
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(config.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, config.icon_size,
                                               config.icon_size, config.icon_size * 4, nullptr, nullptr);
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // Raised when the user closes the window. FALSE lets GTK go on to destroy it, which leads to the
  // destroy handler below.
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<Impl*>(self)->run_close_listeners();
                     return FALSE;  // the listeners never hold up the close
                   }),
                   this);
  // The view is a child of the window and goes with it, so both pointers are cleared together.
  // on_configure and disconnect_signals test them for null later.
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
  // Loading starts after the signals are connected, so the first commit reaches load-changed and
  // sets view_ready.
  webkit_web_view_load_uri(view, std::string(kPageUrl).c_str());
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_window_present(window);
  return {};
}

// WebDriver sessions drive this window's view rather than a new one.
void Application::Impl::connect_automation() {
  // The context must allow automation before a session can start, so build calls this ahead of
  // making the view.
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                     auto* impl = static_cast<Impl*>(self);
                     auto* info = webkit_application_info_new();
                     webkit_application_info_set_name(info, impl->config.product_name.c_str());
                     unsigned major = 0;  // no commas: this is a macro's argument
                     unsigned minor = 0;
                     unsigned micro = 0;
                     (void)std::sscanf(impl->config.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
                     // Parts that the version text lacks stay zero: "2.5" is reported as 2, 5, 0.
                     webkit_application_info_set_version(info, major, minor, micro);
                     webkit_automation_session_set_application_info(session, info);
                     webkit_application_info_unref(info);
                     // A new session replaces the one before it. The old weak pointer must go
                     // first, or the end of the old session would null the field while it points
                     // to the new one.
                     if (impl->automation != nullptr) {
                       g_signal_handlers_disconnect_by_data(impl->automation, impl);
                       g_object_remove_weak_pointer(G_OBJECT(impl->automation),
                                                    reinterpret_cast<gpointer*>(&impl->automation));
                     }
                     impl->automation = session;
                     // No reference is held. GLib sets the field to null when the session is
                     // finalized, so disconnect_signals does not touch a dead object.
                     g_object_add_weak_pointer(G_OBJECT(session), reinterpret_cast<gpointer*>(&impl->automation));
                     g_signal_connect(session, "create-web-view",
                                      G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                                        return static_cast<Impl*>(data)->view;
                                      }),
                                      impl);
                   }),
                   this);
}

// GTK also sends configure events for moves, so an unchanged size is dropped. A negative
// last_width marks the first size, which is recorded but not sent to the page.
void Application::Impl::on_configure(int width, int height) {
  if (width == last_width && height == last_height) return;
  const bool first = last_width < 0;
  last_width = width;
  last_height = height;
  if (first) return;
  // GTK reports logical pixels and the page is told device pixels: 800 by 600 at scale 2 is sent
  // as 1600 by 1200.
  const int scale = window != nullptr ? gtk_widget_get_scale_factor(GTK_WIDGET(window)) : 1;
  Json payload = Json::object();
  payload["height"] = height * scale;
  payload["width"] = width * scale;
  dispatch_event("window-resized", json::dump(payload));
}

// Reached from the page's own close and from the window's delete-event, in both cases while the
// window still exists. The forced destroy in disconnect_signals does not run the listeners.
void Application::Impl::run_close_listeners() {
  for (auto& listener : close_listeners) listener();
}

// Handlers here were connected with this object as their data, which is how they are found and
// removed. The weak pointer is also taken off, because it holds the address of a field that is
// about to go.
void Application::Impl::disconnect_signals() {
  if (automation != nullptr) {
    g_signal_handlers_disconnect_by_data(automation, this);
    g_object_remove_weak_pointer(G_OBJECT(automation), reinterpret_cast<gpointer*>(&automation));
    automation = nullptr;
  }
  forget_downloads();
  if (window != nullptr) {
    // Still open (the main loop never ran): closed without the quit of its destroy handler.
    g_signal_handlers_disconnect_by_data(window, this);
    if (view != nullptr) g_signal_handlers_disconnect_by_data(view, this);
    gtk_widget_destroy(GTK_WIDGET(window));
    window = nullptr;
    view = nullptr;
  }
  if (content != nullptr) g_signal_handlers_disconnect_by_data(content, this);
  if (context != nullptr) g_signal_handlers_disconnect_by_data(context, this);
}

// Signals are cut before the references are dropped: WebKit may hold the context or the content
// manager longer, and a later signal would then call into a destroyed Impl.
Application::Impl::~Impl() {
  disconnect_signals();
  if (content != nullptr) g_object_unref(content);
  if (context != nullptr) g_object_unref(context);
}

}  // namespace lumisk::framework
