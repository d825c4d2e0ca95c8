// The loopback redirect listener of the Twitch sign-in has its slot here; it
// answers that it is not available until the sign-in brings it.
#include "framework/facilities.h"

namespace lumisk::framework {
namespace {

class OAuthFacility : public Facility {
 public:
  std::string name() const override { return "oauth"; }
  std::vector<FacilityRow> rows() override {
    auto unavailable = []() -> CommandResult {
      return command_error("the OAuth loopback listener is not available yet");
    };
    return {facility_command("start", unavailable), facility_command("cancel", unavailable)};
  }
};

}  // namespace

std::unique_ptr<Facility> make_oauth_facility() { return std::make_unique<OAuthFacility>(); }

}  // namespace lumisk::framework
