// The one web view of the window.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "framework/application.h"
#include "framework/facilities.h"
#include "framework/geometry_json.h"

namespace lumisk::framework {
namespace {

class WebviewFacility : public ApplicationFacility {
 public:
  std::string name() const override { return "webview"; }

  std::vector<FacilityRow> rows() override {
    return {
        facility_command("get_all_webviews",
                         [this]() -> CommandResult {
                           const auto& label = m_application->config().window.label;
                           Json entry = Json::object();
                           entry["label"] = label;
                           entry["windowLabel"] = label;
                           return Json::array({entry});
                         }),
        // Developer tools are off in this program.
        facility_command("internal_toggle_devtools", []() -> CommandResult { return ok_null(); }),
        facility_command("webview_position", []() -> CommandResult { return position_json(0, 0); }),
        facility_command("webview_size",
                         [this]() -> CommandResult {
                           WebKitWebView* view = m_application->view();
                           if (view == nullptr) return command_error("webview not found");
                           GtkWidget* widget = GTK_WIDGET(view);
                           const int scale = gtk_widget_get_scale_factor(widget);
                           return size_json(gtk_widget_get_allocated_width(widget) * scale,
                                            gtk_widget_get_allocated_height(widget) * scale);
                         }),
    };
  }
};

}  // namespace

std::unique_ptr<Facility> make_webview_facility() { return std::make_unique<WebviewFacility>(); }

}  // namespace lumisk::framework
