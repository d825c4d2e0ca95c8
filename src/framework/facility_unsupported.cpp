// Facilities the page may be granted that this platform's framework does not
// provide (application menus, tray icons, images, resource handles): each of
// their commands answers so.
#include "framework/acl.h"
#include "framework/facilities.h"
#include "framework/facility_table.h"

namespace lumisk::framework {
namespace {

class UnsupportedFacility : public Facility {
 public:
  UnsupportedFacility(std::string name, std::vector<std::string> commands)
      : m_name(std::move(name)), m_commands(std::move(commands)) {}
  std::string name() const override { return m_name; }

  std::vector<FacilityRow> rows() override {
    std::vector<FacilityRow> rows;
    for (const auto& command : m_commands) {
      rows.push_back(facility_command(command, [name = facility_command_name(m_name, command)]() -> CommandResult {
        return command_error(not_supported_on_platform(name));
      }));
    }
    return rows;
  }

 private:
  std::string m_name;
  std::vector<std::string> m_commands;
};

}  // namespace

std::vector<std::unique_ptr<Facility>> make_unsupported_facilities() {
  std::vector<std::unique_ptr<Facility>> out;
  out.push_back(std::make_unique<UnsupportedFacility>(
      "image", std::vector<std::string>{"from_bytes", "from_path", "new", "rgba", "size"}));
  out.push_back(std::make_unique<UnsupportedFacility>("menu", std::vector<std::string>{"append",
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
                                                                                       "text"}));
  out.push_back(std::make_unique<UnsupportedFacility>("resources", std::vector<std::string>{"close"}));
  out.push_back(std::make_unique<UnsupportedFacility>(
      "tray", std::vector<std::string>{"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                                       "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title",
                                       "set_tooltip", "set_visible"}));
  return out;
}

}  // namespace lumisk::framework
