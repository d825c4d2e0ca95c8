#include "framework/application.h"
#include "framework/facilities.h"
#include "framework/secret_store.h"
#include "runtime/runtime.h"

namespace lumisk::framework {
namespace {

class SecretsFacility : public Facility {
 public:
  explicit SecretsFacility(std::string schema) : m_store(std::make_shared<SecretStore>(std::move(schema))) {}
  std::string name() const override { return "secrets"; }
  std::expected<void, std::string> init(Application& application) override {
    m_application = &application;
    return {};
  }

  bool handle(FacilityCall& call) override {
    const std::string command = call.command;
    if (command != "get" && command != "set" && command != "delete") return false;
    auto name = string_arg(call, "name");
    if (!name) {
      call.fail(name.error());
      return true;
    }
    std::string value;
    if (command == "set") {
      auto given = string_arg(call, "value");
      if (!given) {
        call.fail(given.error());
        return true;
      }
      value = std::move(*given);
    }
    // The store's calls block on the session bus.
    m_application->app().runtime().blocking_pool().post(
        [store = m_store, command, name = *name, value = std::move(value), reply = std::move(call.reply)] {
          if (command == "get") {
            auto found = store->get(name);
            reply({true, found ? Json(*found) : Json(nullptr)});
            return;
          }
          auto done = command == "set" ? store->set(name, value) : store->remove(name);
          reply(done ? CommandAnswer{true, Json(nullptr)} : CommandAnswer{false, Json(done.error())});
        });
    return true;
  }

 private:
  std::shared_ptr<SecretStore> m_store;
  Application* m_application = nullptr;
};

}  // namespace

std::unique_ptr<Facility> make_secrets_facility(std::string schema_name) {
  return std::make_unique<SecretsFacility>(std::move(schema_name));
}

}  // namespace lumisk::framework
