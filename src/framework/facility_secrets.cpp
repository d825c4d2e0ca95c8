#include "framework/application.h"
#include "framework/facilities.h"
#include "framework/secret_store.h"
#include "runtime/runtime.h"

namespace lumisk::framework {
namespace {

class SecretsFacility : public ApplicationFacility {
 public:
  explicit SecretsFacility(std::string schema) : m_store(std::make_shared<SecretStore>(std::move(schema))) {}
  std::string name() const override { return "secrets"; }

  // The page's first call reads a secret while it is still loading; the
  // store's connection and session are set up meanwhile rather than on that
  // call (about 15 ms, twice that on a loaded machine).
  std::expected<void, std::string> init(Application& application) override {
    if (auto ok = ApplicationFacility::init(application); !ok) return ok;
    application.app().runtime().blocking_pool().post([store = m_store] { store->connect(); });
    return {};
  }

  // The store's calls block on the session bus: they run on the blocking pool.
  std::vector<FacilityRow> rows() override {
    return {
        facility_command("get",
                         [this](FacilityCall& call, std::string name) {
                           post(call, [name = std::move(name)](SecretStore& store) -> CommandResult {
                             auto found = store.get(name);
                             return found ? Json(*found) : Json(nullptr);
                           });
                         },
                         {"name"}),
        facility_command("set",
                         [this](FacilityCall& call, std::string name, std::string value) {
                           post(call, [name = std::move(name), value = std::move(value)](SecretStore& store) {
                             return done(store.set(name, value));
                           });
                         },
                         {"name", "value"}),
        facility_command("delete",
                         [this](FacilityCall& call, std::string name) {
                           post(call,
                                [name = std::move(name)](SecretStore& store) { return done(store.remove(name)); });
                         },
                         {"name"}),
    };
  }

 private:
  template <class Job>
  void post(FacilityCall& call, Job job) {
    m_application->app().runtime().blocking_pool().post(
        [store = m_store, job = std::move(job), reply = call.take_reply()]() mutable {
          answer_from(reply, [&] { return job(*store); });
        });
  }

  static CommandResult done(std::expected<void, std::string> outcome) {
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    return ok_null();
  }

  std::shared_ptr<SecretStore> m_store;
};

}  // namespace

std::unique_ptr<Facility> make_secrets_facility(std::string schema_name) {
  return std::make_unique<SecretsFacility>(std::move(schema_name));
}

}  // namespace lumisk::framework
