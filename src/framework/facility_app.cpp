// The application's identity as the page reads it.
#include "lumisk_version.h"

#include "framework/application.h"
#include "framework/facilities.h"

namespace lumisk::framework {
namespace {

class AppFacility : public ApplicationFacility {
 public:
  std::string name() const override { return "app"; }

  // The bodies capture this, so the facility must outlive its rows. The configuration is read when
  // a command runs, not when the rows are built.
  std::vector<FacilityRow> rows() override {
    return {
        facility_command("identifier", [this]() -> CommandResult { return Json(config().identifier); }),
        facility_command("name", [this]() -> CommandResult { return Json(config().product_name); }),
        facility_command("version", [this]() -> CommandResult { return Json(config().version); }),
        facility_command("framework_version", []() -> CommandResult { return Json(LUMISK_VERSION); }),
    };
  }

 private:
  // m_application is null until init has run, so this may be called from a command body but not
  // while the rows are built.
  const AppConfig& config() const { return m_application->config(); }
};

}  // namespace

std::unique_ptr<Facility> make_app_facility() { return std::make_unique<AppFacility>(); }

}  // namespace lumisk::framework
