// WebSocket client sockets of the page; each socket's frames arrive on the
// page channel named at connect, and only while that page is in the view.
#include "framework/application.h"
#include "framework/facilities.h"
#include "framework/websocket_client.h"

namespace lumisk::framework {
namespace {

// The message argument of send: an object, checked in full by the client.
struct MessageArg {
  Json value;

  static json::ReadResult<MessageArg> read_json(const Json& value) {
    if (!value.is_object()) return std::unexpected(std::string("expected a message {type, data}"));
    return MessageArg{value};
  }
};

class WebSocketFacility : public ApplicationFacility {
 public:
  std::string name() const override { return "websocket"; }

  std::vector<FacilityRow> rows() override {
    return {
        facility_command("connect",
                         [this](FacilityCall& call, std::string url, std::uint64_t channel) {
                           Application* application = m_application;
                           const std::uint64_t page = application->page_generation();
                           clients().connect(
                               std::move(url),
                               [application, page, channel](std::string message, std::function<void()> taken) {
                                 application->send_to_channel(page, channel, std::move(message), std::move(taken));
                               },
                               done(call));
                         },
                         {"url", "onMessage"}),
        facility_command("send",
                         [this](FacilityCall& call, std::uint64_t id, MessageArg message) {
                           clients().send(id, std::move(message.value), done(call));
                         },
                         {"id", "message"}),
    };
  }

  // The sockets belong to the page that opened them: each is closed (the
  // server sees a close with "going away") and its id is never valid again.
  void on_page_gone() override {
    if (m_clients) m_clients->close_all();
  }

 private:
  WebSocketClients& clients() {
    if (!m_clients) m_clients = std::make_unique<WebSocketClients>(m_application->app().runtime());
    return *m_clients;
  }

  static WebSocketClients::Done done(FacilityCall& call) {
    return
        [reply = call.take_reply()](std::expected<Json, std::string> result) { reply(to_answer(std::move(result))); };
  }

  std::unique_ptr<WebSocketClients> m_clients;
};

}  // namespace

std::unique_ptr<Facility> make_websocket_facility() { return std::make_unique<WebSocketFacility>(); }

}  // namespace lumisk::framework
