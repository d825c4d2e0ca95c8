// Revocation of folder grants. Granting runs through the program's command
// and the native dialogs; taking a grant back is the page's own act (the user
// unmounts a folder), so it is a facility with its own grant row.
#include "framework/application.h"
#include "framework/facilities.h"
#include "runtime/command_table.h"
#include "runtime/fs_scope.h"
#include "runtime/log.h"

namespace lumisk::framework {
namespace {

class FsScopeFacility : public ApplicationFacility {
 public:
  std::string name() const override { return "fs-scope"; }

  // Holds the scope's lock only while it removes the patterns; the grants
  // file is written before the answer, so a revoked folder stays revoked in
  // the next run.
  std::vector<FacilityRow> rows() override {
    return {
        facility_command("revoke_directory",
                         [this](std::string path) -> CommandResult {
                           auto revoked = m_application->app().fs_scope().revoke_directory(path);
                           if (!revoked)
                             return command_error(fmt::format("Failed to revoke directory: {}", revoked.error()));
                           log("[FSScope] Revoked directory: {}", path);
                           return ok_null();
                         },
                         {"path"}),
    };
  }
};

}  // namespace

std::unique_ptr<Facility> make_fs_scope_facility() { return std::make_unique<FsScopeFacility>(); }

}  // namespace lumisk::framework
