// Revocation of folder grants. Granting runs through the program's command
// and the native dialogs; taking a grant back is the page's own act (the user
// unmounts a folder), so it is a facility with its own grant row.
#include "framework/application.h"
#include "framework/facilities.h"
#include "runtime/command_table.h"
#include "runtime/fs_scope.h"
#include "runtime/log.h"
#include "runtime/path_pool.h"
#include "runtime/runtime.h"

namespace lumisk::framework {
namespace {

class FsScopeFacility : public ApplicationFacility {
 public:
  std::string name() const override { return "fs-scope"; }

  // Holds the scope's lock only while it removes the patterns; the grants
  // file is written before the answer, so a revoked folder stays revoked in
  // the next run. Resolving the folder and writing the file touch the disk:
  // off the main thread. The scope outlives the pool's jobs.
  std::vector<FacilityRow> rows() override {
    return {
        facility_command(
            "revoke_directory",
            [this](FacilityCall& call, std::string path) {
              // On the path pool: a folder on a dead share holds only its mount's threads.
              FacilityReply reply = call.take_reply();
              m_application->app().runtime().path_pool().post(
                  path,
                  [scope = &m_application->app().fs_scope(), path, reply]() -> PathPool::Delivery {
                    CommandResult result;
                    if (auto revoked = scope->revoke_directory(path); !revoked) {
                      result = command_error(fmt::format("Failed to revoke directory: {}", revoked.error()));
                    } else {
                      log("[FSScope] Revoked directory: {}", path);
                      result = ok_null();
                    }
                    return [reply, result = std::move(result)]() mutable { reply(to_answer(std::move(result))); };
                  },
                  [reply](std::string why) {
                    reply(to_answer(command_error(fmt::format("Failed to revoke directory: {}", why))));
                  });
            },
            {"path"}),
    };
  }
};

}  // namespace

std::unique_ptr<Facility> make_fs_scope_facility() { return std::make_unique<FsScopeFacility>(); }

}  // namespace lumisk::framework
