// Revocation of folder grants. Granting runs through the program's command
// and the native dialogs; taking a grant back is the page's own act (the user
// unmounts a folder), so it is a facility with its own grant row.
#include "framework/application.h"
#include "framework/facilities.h"
#include "runtime/command_table.h"
#include "runtime/fs_scope.h"
#include "runtime/log.h"
#include "runtime/runtime.h"

namespace lumisk::framework {
namespace {

class FsScopeFacility : public ApplicationFacility {
 public:
  std::string name() const override { return "fs-scope"; }

  // Holds the scope's lock only while it removes the patterns; the grants
  // file is written before the answer, so a revoked folder stays revoked in
  // the next run. Resolving the folder and writing the file touch the disk:
  // on the blocking pool, never on the main thread. The scope outlives the
  // pool's jobs.
  std::vector<FacilityRow> rows() override {
    return {
        facility_command(
            "revoke_directory",
            [this](FacilityCall& call, std::string path) {
              m_application->app().runtime().blocking_pool().post(
                  [scope = &m_application->app().fs_scope(), path = std::move(path), reply = call.take_reply()] {
                    answer_from(reply, [&]() -> CommandResult {
                      auto revoked = scope->revoke_directory(path);
                      if (!revoked) {
                        return command_error(fmt::format("Failed to revoke directory: {}", revoked.error()));
                      }
                      log("[FSScope] Revoked directory: {}", path);
                      return ok_null();
                    });
                  });
            },
            {"path"}),
    };
  }
};

}  // namespace

std::unique_ptr<Facility> make_fs_scope_facility() { return std::make_unique<FsScopeFacility>(); }

}  // namespace lumisk::framework
