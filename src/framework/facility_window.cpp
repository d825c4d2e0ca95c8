// The window: its state, its monitors and the operations the page's title
// bar uses.
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "framework/application.h"
#include "framework/facilities.h"
#include "framework/geometry_json.h"
#include "json/record.h"
#include "json/text_forms.h"

namespace lumisk::framework {
namespace {

struct SizeFields : json::Record<SizeFields> {
  double width = 0;
  double height = 0;

  static constexpr std::string_view json_name = "Size";
  static constexpr auto json_fields() {
    return std::tuple{json::field("width", &SizeFields::width), json::field("height", &SizeFields::height)};
  }
};

// A size the page asks for: {"Logical": {width, height}} in the desktop's
// units, {"Physical": {...}} in pixels, or a bare {width, height} in pixels
// as the size queries answer it.
struct RequestedSize {
  SizeFields size;
  bool logical = false;

  static json::ReadResult<RequestedSize> read_json(const Json& value) {
    const Json* inner = &value;
    bool logical = false;
    if (value.is_object() && value.size() == 1) {
      const auto it = value.begin();
      if ((it.key() == "Logical" || it.key() == "Physical") && it.value().is_object()) {
        inner = &it.value();
        logical = it.key() == "Logical";
      }
    }
    auto fields = SizeFields::read_json(*inner);
    if (!fields) return std::unexpected(std::move(fields.error()));
    return RequestedSize{*fields, logical};
  }
};

// The largest side a window may have in pixels (the X protocol's limit).
constexpr int kMaxWindowSide = 32767;

// The size in the desktop's units, or why it cannot be a window's.
std::expected<std::pair<int, int>, std::string> window_size(const RequestedSize& requested, int scale) {
  scale = std::max(scale, 1);
  // Checked in pixels: the limit is the screen's.
  const double to_pixels = requested.logical ? scale : 1;
  const double width = requested.size.width * to_pixels;
  const double height = requested.size.height * to_pixels;
  auto fits = [](double side) { return std::isfinite(side) && side >= 1 && side <= kMaxWindowSide; };
  if (!fits(width) || !fits(height)) {
    return std::unexpected(fmt::format("invalid window size {} x {}: each side must be between 1 and {} pixels",
                                       json::display_f64(requested.size.width),
                                       json::display_f64(requested.size.height), kMaxWindowSide));
  }
  return std::pair{std::max(1, static_cast<int>(std::lround(width / scale))),
                   std::max(1, static_cast<int>(std::lround(height / scale)))};
}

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

// A coordinate of the page as a pixel; a point far off every screen stays far
// off instead of wrapping around.
int to_pixel(double value) {
  constexpr double kLowest = std::numeric_limits<int>::min();
  constexpr double kHighest = std::numeric_limits<int>::max();
  return static_cast<int>(std::clamp(value, kLowest, kHighest));
}

// What a window command works on, looked up afresh for every call: the
// window goes away when it is closed.
struct WindowParts {
  GtkWindow* window;
  GtkWidget* widget;
  GdkWindow* gdk;  // null before the window is realised
  GdkDisplay* display;
  int scale;
  GdkWindowState state;
};

class WindowFacility : public ApplicationFacility {
 public:
  std::string name() const override { return "window"; }

  std::vector<FacilityRow> rows() override {
    std::vector<FacilityRow> rows;
    // State.
    rows.push_back(
        query("is_maximized", [](const WindowParts& w) { return (w.state & GDK_WINDOW_STATE_MAXIMIZED) != 0; }));
    rows.push_back(
        query("is_minimized", [](const WindowParts& w) { return (w.state & GDK_WINDOW_STATE_ICONIFIED) != 0; }));
    rows.push_back(
        query("is_fullscreen", [](const WindowParts& w) { return (w.state & GDK_WINDOW_STATE_FULLSCREEN) != 0; }));
    rows.push_back(query("is_focused", [](const WindowParts& w) { return gtk_window_is_active(w.window) != 0; }));
    rows.push_back(query("is_always_on_top", [this](const WindowParts&) { return m_always_on_top; }));
    rows.push_back(query("is_decorated", [](const WindowParts& w) { return gtk_window_get_decorated(w.window) != 0; }));
    rows.push_back(query("is_resizable", [](const WindowParts& w) { return gtk_window_get_resizable(w.window) != 0; }));
    rows.push_back(query("is_visible", [](const WindowParts& w) { return gtk_widget_get_visible(w.widget) != 0; }));
    for (const char* always : {"is_closable", "is_maximizable", "is_minimizable", "is_enabled"}) {
      rows.push_back(query(always, [](const WindowParts&) { return true; }));
    }
    rows.push_back(query("title", [](const WindowParts& w) {
      const char* title = gtk_window_get_title(w.window);
      return std::string(title != nullptr ? title : "");
    }));
    rows.push_back(query("scale_factor", [](const WindowParts& w) { return static_cast<double>(w.scale); }));
    rows.push_back(query("theme", [](const WindowParts&) {
      gboolean dark = FALSE;
      g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
      return std::string(dark ? "dark" : "light");
    }));
    rows.push_back(query("get_all_windows",
                         [this](const WindowParts&) { return Json::array({m_application->config().window.label}); }));

    // Geometry.
    rows.push_back(query("inner_size", [](const WindowParts& w) {
      int width = 0, height = 0;
      gtk_window_get_size(w.window, &width, &height);
      return size_json(width * w.scale, height * w.scale);
    }));
    rows.push_back(query("outer_size", [](const WindowParts& w) {
      int width = 0, height = 0;
      gtk_window_get_size(w.window, &width, &height);
      if (w.gdk != nullptr) {
        GdkRectangle frame{};
        gdk_window_get_frame_extents(w.gdk, &frame);
        width = frame.width;
        height = frame.height;
      }
      return size_json(width * w.scale, height * w.scale);
    }));
    rows.push_back(query("inner_position", [](const WindowParts& w) {
      int x = 0, y = 0;
      if (w.gdk != nullptr) gdk_window_get_origin(w.gdk, &x, &y);
      return position_json(x * w.scale, y * w.scale);
    }));
    rows.push_back(query("outer_position", [](const WindowParts& w) {
      GdkRectangle frame{};
      if (w.gdk != nullptr) gdk_window_get_frame_extents(w.gdk, &frame);
      return position_json(frame.x * w.scale, frame.y * w.scale);
    }));
    rows.push_back(query("cursor_position", [](const WindowParts& w) {
      int x = 0, y = 0;
      gdk_device_get_position(gdk_seat_get_pointer(gdk_display_get_default_seat(w.display)), nullptr, &x, &y);
      return position_json(x * w.scale, y * w.scale);
    }));

    // Monitors.
    rows.push_back(query("current_monitor", [](const WindowParts& w) {
      return w.gdk != nullptr ? monitor_json(gdk_display_get_monitor_at_window(w.display, w.gdk)) : Json(nullptr);
    }));
    rows.push_back(query("primary_monitor", [](const WindowParts& w) {
      GdkMonitor* monitor = gdk_display_get_primary_monitor(w.display);
      if (monitor == nullptr && gdk_display_get_n_monitors(w.display) > 0)
        monitor = gdk_display_get_monitor(w.display, 0);
      return monitor_json(monitor);
    }));
    rows.push_back(query("available_monitors", [](const WindowParts& w) {
      Json list = Json::array();
      for (int i = 0; i < gdk_display_get_n_monitors(w.display); ++i) {
        list.push_back(monitor_json(gdk_display_get_monitor(w.display, i)));
      }
      return list;
    }));
    rows.push_back(facility_command("monitor_from_point",
                                    [this](double x, double y) {
                                      return with_window([x, y](const WindowParts& w) {
                                        return monitor_json(gdk_display_get_monitor_at_point(
                                            w.display, to_pixel(x / w.scale), to_pixel(y / w.scale)));
                                      });
                                    },
                                    {"x", "y"}));

    // Actions.
    rows.push_back(action("close", [this](const WindowParts&) { m_application->request_close(); }));
    rows.push_back(action("hide", [](const WindowParts& w) { gtk_widget_hide(w.widget); }));
    rows.push_back(action("show", [](const WindowParts& w) { gtk_widget_show(w.widget); }));
    rows.push_back(action("maximize", [](const WindowParts& w) { gtk_window_maximize(w.window); }));
    rows.push_back(action("unmaximize", [](const WindowParts& w) { gtk_window_unmaximize(w.window); }));
    rows.push_back(action("internal_toggle_maximize", [](const WindowParts& w) {
      if (w.state & GDK_WINDOW_STATE_MAXIMIZED) {
        gtk_window_unmaximize(w.window);
      } else {
        gtk_window_maximize(w.window);
      }
    }));
    rows.push_back(action("minimize", [](const WindowParts& w) { gtk_window_iconify(w.window); }));
    rows.push_back(action("start_dragging", [](const WindowParts& w) {
      int x = 0, y = 0;
      gdk_device_get_position(gdk_seat_get_pointer(gdk_display_get_default_seat(w.display)), nullptr, &x, &y);
      gtk_window_begin_move_drag(w.window, 1, x, y, GDK_CURRENT_TIME);
    }));
    rows.push_back(switch_action("set_always_on_top", [this](const WindowParts& w, bool on) {
      m_always_on_top = on;
      gtk_window_set_keep_above(w.window, on);
    }));
    rows.push_back(switch_action("set_fullscreen", [](const WindowParts& w, bool on) {
      if (on) {
        gtk_window_fullscreen(w.window);
      } else {
        gtk_window_unfullscreen(w.window);
      }
    }));
    rows.push_back(switch_action("set_ignore_cursor_events", [](const WindowParts& w, bool on) {
      if (w.gdk == nullptr) return;
      if (on) {
        cairo_region_t* empty = cairo_region_create();
        gdk_window_input_shape_combine_region(w.gdk, empty, 0, 0);
        cairo_region_destroy(empty);
      } else {
        gdk_window_input_shape_combine_region(w.gdk, nullptr, 0, 0);
      }
    }));
    rows.push_back(facility_command("set_size",
                                    [this](RequestedSize requested) -> CommandResult {
                                      auto w = parts();
                                      if (!w) return std::unexpected(std::move(w.error()));
                                      auto size = window_size(requested, w->scale);
                                      if (!size) return std::unexpected(std::move(size.error()));
                                      gtk_window_resize(w->window, size->first, size->second);
                                      return ok_null();
                                    },
                                    {"value"}));
    return rows;
  }

 private:
  std::expected<WindowParts, std::string> parts() const {
    GtkWindow* window = m_application->window();
    if (window == nullptr) return std::unexpected(std::string("window not found"));
    GtkWidget* widget = GTK_WIDGET(window);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    return WindowParts{window,
                       widget,
                       gdk,
                       gtk_widget_get_display(widget),
                       gtk_widget_get_scale_factor(widget),
                       gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState{}};
  }

  // Runs `read` on the window and answers its value, or "window not found".
  template <class Read>
  CommandResult with_window(Read&& read) const {
    auto w = parts();
    if (!w) return std::unexpected(std::move(w.error()));
    return Json(read(*w));
  }

  template <class Read>
  FacilityRow query(std::string_view command, Read read) {
    return facility_command(command, [this, read]() { return with_window(read); });
  }

  template <class Act>
  FacilityRow action(std::string_view command, Act act) {
    return facility_command(command, [this, act]() {
      return with_window([&act](const WindowParts& w) {
        act(w);
        return Json(nullptr);
      });
    });
  }

  // An action switched on or off by the boolean argument `value`.
  template <class Act>
  FacilityRow switch_action(std::string_view command, Act act) {
    return facility_command(command,
                            [this, act](bool on) {
                              return with_window([&act, on](const WindowParts& w) {
                                act(w, on);
                                return Json(nullptr);
                              });
                            },
                            {"value"});
  }

  bool m_always_on_top = false;
};

}  // namespace

std::unique_ptr<Facility> make_window_facility() { return std::make_unique<WindowFacility>(); }

}  // namespace lumisk::framework
