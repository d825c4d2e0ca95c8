#include "support/fake_lol_game.h"

#include <utility>

namespace lumisk::test {

FakeLoLGame::FakeLoLGame(const TestCa& ca, std::string body)
    : m_body(std::move(body)),
      m_server([this](const HttpServer::Received&, HttpServer::Reply& reply) { answer(reply); },
               ca.server_context("rclient"), kPort, HttpServer::Connections::KeepAlive) {}

void FakeLoLGame::answer(HttpServer::Reply& reply) const {
  const auto ok = [&] { reply.write(HttpServer::answer(200, "OK", m_body, "Content-Type: application/json\r\n")); };
  switch (m_mode.load()) {
    case Mode::Answer:
      return ok();
    case Mode::NotFound:
      return reply.write(HttpServer::answer(404, "Not Found", "", ""));
    case Mode::NotJson:
      return reply.write(HttpServer::answer(200, "OK", R"({"activePlayer":{"level":7.0}})"));
    case Mode::CloseAfterAnswer:
      ok();
      return reply.close(HttpServer::Reply::Ending::Graceful);
    case Mode::DropAfterAnswer:
      ok();
      return reply.close(HttpServer::Reply::Ending::Abrupt);
    case Mode::Stall:
      return reply.stall();
  }
}

}  // namespace lumisk::test
