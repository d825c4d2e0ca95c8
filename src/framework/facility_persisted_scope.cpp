// The folder grants persist in the scope's own grants file; building the
// scope at start-up reads them back, so the page finds its folders again.
#include "framework/application.h"
#include "framework/facilities.h"
#include "runtime/fs_scope.h"

namespace lumisk::framework {
namespace {

class PersistedScopeFacility : public Facility {
 public:
  std::string name() const override { return "persisted-scope"; }
  std::expected<void, std::string> init(Application& application) override {
    (void)application.app().fs_scope().allowed_patterns();
    return {};
  }
};

}  // namespace

std::unique_ptr<Facility> make_persisted_scope_facility() { return std::make_unique<PersistedScopeFacility>(); }

}  // namespace lumisk::framework
