// The facilities every application of the framework has: app, event, path,
// window and webview.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>

#include "framework/application.h"
#include "framework/facilities.h"

namespace lumisk::framework {
namespace {

namespace fs = std::filesystem;

// Reads a required boolean argument. A missing key, a null, or a value such as 1 or "true" gives
// the error text; nothing is converted.
std::expected<bool, std::string> bool_arg(const FacilityCall& call, std::string_view key) {
  auto it = call.args.find(std::string(key));
  if (it == call.args.end() || !it->is_boolean()) {
    return std::unexpected(fmt::format("invalid args `{}` for command `{}`: expected a boolean", key, call.command));
  }
  return it->get<bool>();
}

// Reads a required array of strings. One item of another type fails the whole read, so the caller
// gets no partial list; an empty array is valid.
std::expected<std::vector<std::string>, std::string> string_list_arg(const FacilityCall& call, std::string_view key) {
  auto it = call.args.find(std::string(key));
  if (it == call.args.end() || !it->is_array()) {
    return std::unexpected(fmt::format("invalid args `{}` for command `{}`: expected a sequence", key, call.command));
  }
  std::vector<std::string> out;
  for (const auto& item : *it) {
    if (!item.is_string()) {
      return std::unexpected(fmt::format("invalid args `{}` for command `{}`: expected a string", key, call.command));
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

template <class T>
void answer(FacilityCall& call, std::expected<T, std::string> result) {
  if (result) {
    call.ok(Json(std::move(*result)));
  } else {
    call.fail(std::move(result.error()));
  }
}

// ---- app --------------------------------------------------------------------

class AppFacility : public Facility {
 public:
  std::string name() const override { return "app"; }
  // The application is kept as a plain pointer, not owned. handle dereferences it without a check
  // and relies on init having run.
  std::expected<void, std::string> init(Application& application) override {
    m_application = &application;
    return {};
  }
  // Returns true once the call has been answered, failures included, and false with the call
  // unanswered when the command is not one of this facility's. The other handlers below keep the
  // same rule, so a branch must answer before it returns true.
  bool handle(FacilityCall& call) override {
    const auto& config = m_application->config();
    if (call.command == "identifier")
      call.ok(config.identifier);
    else if (call.command == "name")
      call.ok(config.product_name);
    else if (call.command == "version")
      call.ok(config.version);
    else if (call.command == "framework_version")
      call.ok(LUMISK_VERSION);
    else
      return false;
    return true;
  }

 private:
  Application* m_application = nullptr;
};

// ---- event --------------------------------------------------------------------

// Every back-end event reaches the page's dispatcher; listening is kept in
// the page's own registry, so listen only hands out an id.
class EventFacility : public Facility {
 public:
  std::string name() const override { return "event"; }
  std::expected<void, std::string> init(Application& application) override {
    m_application = &application;
    return {};
  }
  bool handle(FacilityCall& call) override {
    if (call.command == "listen") {
      auto event = string_arg(call, "event");
      if (!event) {
        call.fail(event.error());
      } else {
        // Ids start at 1 and rise by one with each successful listen; a call whose event cannot be
        // read uses none up. The event name is checked but not stored.
        call.ok(m_next_id++);
      }
      return true;
    }
    if (call.command == "unlisten") {
      call.ok(nullptr);
      return true;
    }
    // Both commands do the same: the event goes to the page, and a target argument, if one is
    // sent, is not read.
    if (call.command == "emit" || call.command == "emit_to") {
      auto event = string_arg(call, "event");
      if (!event) {
        call.fail(event.error());
        return true;
      }
      // A missing payload is sent as JSON null. contains comes first because indexing a missing
      // key would add it to args.
      auto payload = call.args.contains("payload") ? call.args["payload"] : Json(nullptr);
      m_application->emit_to_page(*event, json::dump(payload));
      call.ok(nullptr);
      return true;
    }
    return false;
  }

 private:
  Application* m_application = nullptr;
  std::uint64_t m_next_id = 1;
};

// ---- path ---------------------------------------------------------------------

std::string normalize_path(const std::string& path) {
  // Normalizes by text alone: the disk is not read and symbolic links are not followed.
  // "a/./b/../c/" becomes "a/c/" and then loses its slash to give "a/c".
  if (path.empty()) return ".";
  std::string out = fs::path(path).lexically_normal().string();
  // The size test keeps the root: "/" is one character long and must stay as it is.
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out.empty() ? "." : out;
}

// Turns a directory name sent by the page into a path. Names must match exactly, case included.
// Nothing is created or looked up on disk by this function, so the folder it returns may not
// exist.
std::expected<std::string, std::string> base_directory(const std::string& name, const std::string& identifier) {
  const auto app_dir = [&identifier](const char* base) { return (fs::path(base) / identifier).string(); };
  // GLib returns null for a special folder that is not set up, and a std::string must not be built
  // from null, so that case becomes an error first. The string belongs to GLib; the result holds a
  // copy.
  auto user_dir = [](GUserDirectory dir) -> std::expected<std::string, std::string> {
    const char* path = g_get_user_special_dir(dir);
    if (path == nullptr) return std::unexpected(std::string("unknown path"));
    return std::string(path);
  };
  if (name == "Home") return std::string(g_get_home_dir());
  if (name == "Temp") return std::string(g_get_tmp_dir());
  if (name == "Data" || name == "LocalData") return std::string(g_get_user_data_dir());
  if (name == "Config") return std::string(g_get_user_config_dir());
  if (name == "Cache") return std::string(g_get_user_cache_dir());
  if (name == "AppData" || name == "AppLocalData") return app_dir(g_get_user_data_dir());
  if (name == "AppConfig") return app_dir(g_get_user_config_dir());
  if (name == "AppCache") return app_dir(g_get_user_cache_dir());
  // Logs sit inside the application's data folder: a data directory of "/data" and the identifier
  // "app.demo" give "/data/app.demo/logs".
  if (name == "AppLog") return app_dir(g_get_user_data_dir()) + "/logs";
  if (name == "Desktop") return user_dir(G_USER_DIRECTORY_DESKTOP);
  if (name == "Document") return user_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (name == "Download") return user_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (name == "Picture") return user_dir(G_USER_DIRECTORY_PICTURES);
  if (name == "Audio") return user_dir(G_USER_DIRECTORY_MUSIC);
  if (name == "Video") return user_dir(G_USER_DIRECTORY_VIDEOS);
  if (name == "Public") return user_dir(G_USER_DIRECTORY_PUBLIC_SHARE);
  if (name == "Template") return user_dir(G_USER_DIRECTORY_TEMPLATES);
  return std::unexpected("unknown base directory " + name);
}

class PathFacility : public Facility {
 public:
  std::string name() const override { return "path"; }
  std::expected<void, std::string> init(Application& application) override {
    m_identifier = application.config().identifier;
    return {};
  }
  bool handle(FacilityCall& call) override {
    const auto& c = call.command;
    if (c == "join" || c == "resolve") {
      auto parts = string_list_arg(call, "paths");
      if (!parts) {
        call.fail(parts.error());
        return true;
      }
      // join starts from an empty path and resolve from the process's working directory. With
      // "/work" as that directory, the parts "a" and "b" give "a/b" and "/work/a/b"; no parts give
      // "." and "/work".
      fs::path joined = c == "resolve" ? fs::current_path() : fs::path();
      // An absolute part starts the path over: "a", "/b", "c" gives "/b/c", not "a/b/c".
      for (const auto& part : *parts) joined /= part;
      call.ok(normalize_path(joined.string()));
      return true;
    }
    if (c == "resolve_directory") {
      auto directory = string_arg(call, "directory");
      if (!directory) {
        call.fail(directory.error());
        return true;
      }
      auto base = base_directory(*directory, m_identifier);
      if (!base) {
        call.fail(base.error());
        return true;
      }
      std::string result = *base;
      // path is optional: when it is missing, empty or not a string, the base directory is
      // answered as it came, without normalizing. Otherwise "/data" with "x/../y" gives "/data/y".
      if (auto it = call.args.find("path");
          it != call.args.end() && it->is_string() && !it->get<std::string>().empty()) {
        result = normalize_path((fs::path(result) / it->get<std::string>()).string());
      }
      call.ok(result);
      return true;
    }
    // The path is read before the command is known, so a failed read is reported only for the five
    // commands that need it; an unknown command still reaches the return false below. A new
    // command that uses *path must join this list, or it would dereference an error.
    auto path = string_arg(call, "path");
    if (!path && (c == "basename" || c == "dirname" || c == "extname" || c == "is_absolute" || c == "normalize")) {
      call.fail(path.error());
      return true;
    }
    if (c == "normalize") {
      call.ok(normalize_path(*path));
    } else if (c == "is_absolute") {
      call.ok(fs::path(*path).is_absolute());
    } else if (c == "dirname") {
      // Normalizing first drops a trailing slash, which parent_path would take for an empty last
      // part: "/a/b/" gives "/a", not "/a/b". The parent of "/" is "/" itself, while a bare "file"
      // has none and fails.
      auto parent = fs::path(normalize_path(*path)).parent_path();
      if (parent.empty()) {
        call.fail("Could not get parent path");
      } else {
        call.ok(parent.string());
      }
    } else if (c == "basename") {
      std::string base = fs::path(normalize_path(*path)).filename().string();
      if (auto ext = call.args.find("ext"); ext != call.args.end() && ext->is_string()) {
        const auto suffix = ext->get<std::string>();
        // ext is compared as plain text, dot included: "b.txt" with ".txt" gives "b", but with
        // "txt" it gives "b.". A suffix equal to the whole name leaves nothing, and the call fails
        // below.
        if (!suffix.empty() && base.ends_with(suffix)) base.resize(base.size() - suffix.size());
      }
      if (base.empty()) {
        call.fail("Could not get file name");
      } else {
        call.ok(base);
      }
    } else if (c == "extname") {
      // The path is not normalized here, so "a.txt/" has an empty last part and no extension. Only
      // the last dot counts, "a.tar.gz" giving "gz", and a leading dot does not: ".profile" fails.
      auto ext = fs::path(*path).extension().string();
      if (ext.empty()) {
        call.fail("Could not get extension");
      } else {
        // Drops the dot that extension() includes. A name ending in a dot, such as "a.", is
        // answered with an empty string.
        call.ok(ext.substr(1));
      }
    } else {
      return false;
    }
    return true;
  }

 private:
  std::string m_identifier;
};

// ---- window ---------------------------------------------------------------

Json position_json(int x, int y) {
  Json out = Json::object();
  out["x"] = x;
  out["y"] = y;
  return out;
}

Json size_json(int width, int height) {
  Json out = Json::object();
  out["width"] = width;
  out["height"] = height;
  return out;
}

// Describes a monitor in device pixels, or gives JSON null when there is none. GDK reports
// geometry in application pixels, so position and size are multiplied by the monitor's own scale:
// 1920 x 1080 at scale 2 becomes 3840 x 2160.
Json monitor_json(GdkMonitor* monitor) {
  if (monitor == nullptr) return nullptr;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  Json out = Json::object();
  const char* model = gdk_monitor_get_model(monitor);
  out["name"] = model != nullptr ? Json(model) : Json(nullptr);
  out["position"] = position_json(area.x * scale, area.y * scale);
  out["scaleFactor"] = static_cast<double>(scale);
  out["size"] = size_json(area.width * scale, area.height * scale);
  return out;
}

class WindowFacility : public Facility {
 public:
  std::string name() const override { return "window"; }
  std::expected<void, std::string> init(Application& application) override {
    m_application = &application;
    return {};
  }

  bool handle(FacilityCall& call) override {
    // The window is fetched on each call and tested before the command is looked at, so even an
    // unknown command fails with this text when there is no window.
    GtkWindow* window = m_application->window();
    if (window == nullptr) {
      call.fail("window not found");
      return true;
    }
    GtkWidget* widget = GTK_WIDGET(window);
    // The GDK window exists only once the widget is realized. Until then the state is empty, so
    // the maximized, minimized and fullscreen queries answer false, and the branches that use gdk
    // must test it for null.
    GdkWindow* gdk = gtk_widget_get_window(widget);
    const int scale = gtk_widget_get_scale_factor(widget);
    const GdkWindowState state = gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState{};
    const auto& c = call.command;
    GdkDisplay* display = gtk_widget_get_display(widget);

    if (c == "is_maximized")
      call.ok((state & GDK_WINDOW_STATE_MAXIMIZED) != 0);
    else if (c == "is_minimized")
      call.ok((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
    else if (c == "is_fullscreen")
      call.ok((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
    else if (c == "is_focused")
      call.ok(gtk_window_is_active(window) != 0);
    else if (c == "is_always_on_top")
      call.ok(m_always_on_top);
    else if (c == "is_decorated")
      call.ok(gtk_window_get_decorated(window) != 0);
    else if (c == "is_resizable")
      call.ok(gtk_window_get_resizable(window) != 0);
    else if (c == "is_visible")
      call.ok(gtk_widget_get_visible(widget) != 0);
    else if (c == "is_closable" || c == "is_maximizable" || c == "is_minimizable" || c == "is_enabled")
      call.ok(true);
    else if (c == "title")
      call.ok(gtk_window_get_title(window) != nullptr ? gtk_window_get_title(window) : "");
    else if (c == "scale_factor")
      call.ok(static_cast<double>(scale));
    else if (c == "theme") {
      gboolean dark = FALSE;
      g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
      call.ok(dark ? "dark" : "light");
    } else if (c == "get_all_windows") {
      call.ok(Json::array({m_application->config().window.label}));
    } else if (c == "inner_size" || c == "outer_size") {
      int width = 0, height = 0;
      // This size leaves out the window manager's frame. outer_size replaces it with the frame
      // extents if there is a GDK window, and otherwise answers the inner size.
      gtk_window_get_size(window, &width, &height);
      if (c == "outer_size" && gdk != nullptr) {
        GdkRectangle frame{};
        gdk_window_get_frame_extents(gdk, &frame);
        width = frame.width;
        height = frame.height;
      }
      call.ok(size_json(width * scale, height * scale));
    } else if (c == "inner_position" || c == "outer_position") {
      // Both positions are relative to the root window: outer is the corner of the frame, inner
      // the origin of the GDK window. Before the window is realized both answer 0, 0.
      int x = 0, y = 0;
      if (c == "outer_position" && gdk != nullptr) {
        GdkRectangle frame{};
        gdk_window_get_frame_extents(gdk, &frame);
        x = frame.x;
        y = frame.y;
      } else if (gdk != nullptr) {
        gdk_window_get_origin(gdk, &x, &y);
      }
      call.ok(position_json(x * scale, y * scale));
    } else if (c == "current_monitor") {
      call.ok(gdk != nullptr ? monitor_json(gdk_display_get_monitor_at_window(display, gdk)) : Json(nullptr));
    } else if (c == "primary_monitor") {
      GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
      // GDK gives null when no primary monitor is configured; the first monitor then stands in.
      // With no monitors at all the answer is JSON null.
      if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
      call.ok(monitor_json(monitor));
    } else if (c == "available_monitors") {
      Json list = Json::array();
      for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
        list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
      call.ok(std::move(list));
    } else if (c == "monitor_from_point") {
      // The point is taken as device pixels and divided by the window's scale for GDK: 301 at
      // scale 2 is 150.5, cut to 150. A missing coordinate counts as 0.
      const auto x = call.args.value("x", 0.0), y = call.args.value("y", 0.0);
      call.ok(monitor_json(
          gdk_display_get_monitor_at_point(display, static_cast<int>(x / scale), static_cast<int>(y / scale))));
    } else if (c == "cursor_position") {
      int x = 0, y = 0;
      GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
      gdk_device_get_position(pointer, nullptr, &x, &y);
      call.ok(position_json(x * scale, y * scale));
    } else if (c == "close") {
      m_application->request_close();
      call.ok(nullptr);
    } else if (c == "hide") {
      gtk_widget_hide(widget);
      call.ok(nullptr);
    } else if (c == "show") {
      gtk_widget_show(widget);
      call.ok(nullptr);
    } else if (c == "maximize") {
      // GTK passes this request on to the window manager without waiting for it, so the null
      // answer means that it was asked, not that the window has changed. A query right afterwards
      // may still give the old state.
      gtk_window_maximize(window);
      call.ok(nullptr);
    } else if (c == "unmaximize") {
      gtk_window_unmaximize(window);
      call.ok(nullptr);
    } else if (c == "internal_toggle_maximize") {
      if (state & GDK_WINDOW_STATE_MAXIMIZED)
        gtk_window_unmaximize(window);
      else
        gtk_window_maximize(window);
      call.ok(nullptr);
    } else if (c == "minimize") {
      gtk_window_iconify(window);
      call.ok(nullptr);
    } else if (c == "set_always_on_top") {
      auto value = bool_arg(call, "value");
      if (!value) {
        call.fail(value.error());
      } else {
        m_always_on_top = *value;
        gtk_window_set_keep_above(window, *value);
        call.ok(nullptr);
      }
    } else if (c == "set_fullscreen") {
      auto value = bool_arg(call, "value");
      if (!value) {
        call.fail(value.error());
      } else {
        if (*value)
          gtk_window_fullscreen(window);
        else
          gtk_window_unfullscreen(window);
        call.ok(nullptr);
      }
    } else if (c == "set_ignore_cursor_events") {
      auto value = bool_arg(call, "value");
      if (!value) {
        call.fail(value.error());
      } else {
        if (gdk != nullptr) {
          if (*value) {
            // An empty input region lets pointer events pass through to what lies below; the null
            // region in the other branch gives the window its full input shape back. GDK does not
            // take the region over, so it is destroyed here.
            cairo_region_t* empty = cairo_region_create();
            gdk_window_input_shape_combine_region(gdk, empty, 0, 0);
            cairo_region_destroy(empty);
          } else {
            gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
          }
        }
        call.ok(nullptr);
      }
    } else if (c == "set_size") {
      const Json* size = call.args.contains("value") ? &call.args["value"] : nullptr;
      // A wrapped size has one member that is itself an object, so size moves to the inner one. A
      // bare {"width": 800, "height": 600} has two members and is used as it stands.
      if (size != nullptr && size->is_object() && size->size() == 1 && size->begin().value().is_object()) {
        size = &size->begin().value();  // {"Logical": {...}} or {"Physical": {...}}
      }
      if (size == nullptr || !size->is_object() || !(*size)["width"].is_number() || !(*size)["height"].is_number()) {
        call.fail("invalid args `value` for command `set_size`: expected a size");
      } else {
        gtk_window_resize(window, static_cast<int>((*size)["width"].get<double>()),
                          static_cast<int>((*size)["height"].get<double>()));
        call.ok(nullptr);
      }
    } else if (c == "start_dragging") {
      // Hands the move to the window manager as if button 1 had been pressed at the pointer's
      // present position on the root window.
      GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
      int x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
      call.ok(nullptr);
    } else {
      return false;
    }
    return true;
  }

 private:
  Application* m_application = nullptr;
  // The last value given to set_always_on_top, which is_always_on_top answers. A change made
  // through the window manager is not seen.
  bool m_always_on_top = false;
};

// ---- webview --------------------------------------------------------------

class WebviewFacility : public Facility {
 public:
  std::string name() const override { return "webview"; }
  std::expected<void, std::string> init(Application& application) override {
    m_application = &application;
    return {};
  }
  bool handle(FacilityCall& call) override {
    const auto& label = m_application->config().window.label;
    WebKitWebView* view = m_application->view();
    if (call.command == "get_all_webviews") {
      Json entry = Json::object();
      entry["label"] = label;
      entry["windowLabel"] = label;
      call.ok(Json::array({entry}));
    } else if (call.command == "internal_toggle_devtools") {
      call.ok(nullptr);  // developer tools are off in this program
    } else if (call.command == "webview_position") {
      call.ok(position_json(0, 0));
    } else if (call.command == "webview_size") {
      if (view == nullptr) {
        call.fail("webview not found");
      } else {
        // The allocation is in application pixels, so 800 x 600 at scale 2 is answered as 1600 x
        // 1200.
        const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(view));
        call.ok(size_json(gtk_widget_get_allocated_width(GTK_WIDGET(view)) * scale,
                          gtk_widget_get_allocated_height(GTK_WIDGET(view)) * scale));
      }
    } else {
      return false;
    }
    return true;
  }

 private:
  Application* m_application = nullptr;
};

}  // namespace

std::unique_ptr<Facility> make_app_facility() { return std::make_unique<AppFacility>(); }
std::unique_ptr<Facility> make_event_facility() { return std::make_unique<EventFacility>(); }
std::unique_ptr<Facility> make_path_facility() { return std::make_unique<PathFacility>(); }
std::unique_ptr<Facility> make_window_facility() { return std::make_unique<WindowFacility>(); }
std::unique_ptr<Facility> make_webview_facility() { return std::make_unique<WebviewFacility>(); }

}  // namespace lumisk::framework
