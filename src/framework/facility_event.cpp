// Events of the page. Every back-end event reaches the page's dispatcher and
// listening is kept in the page's own registry, so listen only hands out an id.
#include "framework/application.h"
#include "framework/facilities.h"

namespace lumisk::framework {
namespace {

class EventFacility : public ApplicationFacility {
 public:
  std::string name() const override { return "event"; }

  std::vector<FacilityRow> rows() override {
    return {
        facility_command("listen", [this](std::string) -> CommandResult { return Json(m_next_id++); }, {"event"}),
        facility_command("unlisten", []() -> CommandResult { return ok_null(); }),
        facility_command("emit",
                         [this](std::string event, std::optional<Json> payload) { return emit(event, payload); },
                         {"event", "payload"}),
        // One window: every target is the page.
        facility_command("emit_to",
                         [this](std::string event, std::optional<Json> payload) { return emit(event, payload); },
                         {"event", "payload"}),
    };
  }

 private:
  CommandResult emit(const std::string& event, const std::optional<Json>& payload) {
    m_application->emit_to_page(event, json::dump(payload.value_or(Json(nullptr))));
    return ok_null();
  }

  std::uint64_t m_next_id = 1;
};

}  // namespace

std::unique_ptr<Facility> make_event_facility() { return std::make_unique<EventFacility>(); }

}  // namespace lumisk::framework
