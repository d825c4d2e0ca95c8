#include "framework/application.h"
#include "framework/facilities.h"
#include "framework/websocket_client.h"

namespace lumisk::framework {
namespace {

class WebSocketFacility : public Facility {
 public:
  std::string name() const override { return "websocket"; }
  std::expected<void, std::string> init(Application& application) override {
    m_application = &application;
    return {};
  }

  bool handle(FacilityCall& call) override {
    if (!m_clients) m_clients = std::make_unique<WebSocketClients>(m_application->app().runtime());
    auto reply = [reply = call.reply](std::expected<Json, std::string> result) {
      reply(result ? CommandAnswer{true, std::move(*result)} : CommandAnswer{false, Json(result.error())});
    };
    if (call.command == "connect") {
      auto url = string_arg(call, "url");
      if (!url) {
        call.fail(url.error());
        return true;
      }
      auto channel = call.args.find("onMessage");
      if (channel == call.args.end() || !channel->is_number_unsigned()) {
        call.fail("invalid args `onMessage` for command `connect`: expected a channel id");
        return true;
      }
      const std::uint64_t channel_id = channel->get<std::uint64_t>();
      Application* application = m_application;
      m_clients->connect(
          *url,
          [application, channel_id](Json message) { application->send_to_channel(channel_id, json::dump(message)); },
          reply);
      return true;
    }
    if (call.command == "send") {
      auto id = call.args.find("id");
      auto message = call.args.find("message");
      if (id == call.args.end() || !id->is_number_unsigned()) {
        call.fail("invalid args `id` for command `send`: expected a socket id");
        return true;
      }
      if (message == call.args.end() || !message->is_object()) {
        call.fail("invalid args `message` for command `send`: expected a message {type, data}");
        return true;
      }
      m_clients->send(id->get<std::uint64_t>(), *message, reply);
      return true;
    }
    return false;
  }

 private:
  Application* m_application = nullptr;
  std::unique_ptr<WebSocketClients> m_clients;
};

}  // namespace

std::unique_ptr<Facility> make_websocket_facility() { return std::make_unique<WebSocketFacility>(); }

}  // namespace lumisk::framework
