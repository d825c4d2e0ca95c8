// One obs-websocket request round trip through our client (id pairing,
// strand hops, JSON both ways) against a minimal server on loopback, beside a
// raw Beast WebSocket echo of a message of the same size on the same machine,
// blocking and asynchronous on the runtime. Target: the request within 1.5x
// of the raw echo.
#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <thread>

#include "json/json.h"
#include "obs/client/obs_websocket.h"
#include "runtime/runtime.h"

namespace lumisk {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Serves one client at a time: with `obs` the obs-websocket hand-shake and a
// RequestResponse per request, without it a plain echo.
class Server {
 public:
  explicit Server(bool obs) : m_obs(obs), m_acceptor(m_io, {asio::ip::make_address("127.0.0.1"), 0}) {
    m_thread = std::thread([this] { serve(); });
  }
  ~Server() {
    m_stopping = true;
    boost::system::error_code ec;
    tcp::socket wake(m_io);
    wake.connect(m_acceptor.local_endpoint(), ec);
    m_thread.join();
  }
  std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }

 private:
  void serve() {
    while (!m_stopping) {
      tcp::socket socket(m_io);
      boost::system::error_code ec;
      m_acceptor.accept(socket, ec);
      if (ec || m_stopping) return;
      try {
        websocket::stream<tcp::socket> ws(std::move(socket));
        ws.accept();
        ws.text(true);
        if (m_obs) {
          ws.write(asio::buffer(std::string(R"({"op":0,"d":{"obsWebSocketVersion":"5.5.2","rpcVersion":1}})")));
          beast::flat_buffer identify;
          ws.read(identify);
          ws.write(asio::buffer(std::string(R"({"op":2,"d":{"negotiatedRpcVersion":1}})")));
        }
        for (;;) {
          beast::flat_buffer buffer;
          ws.read(buffer);
          if (!m_obs) {
            ws.write(buffer.data());
            continue;
          }
          Json request = Json::parse(beast::buffers_to_string(buffer.data()));
          Json d = {{"requestType", request["d"]["requestType"]},
                    {"requestId", request["d"]["requestId"]},
                    {"requestStatus", {{"result", true}, {"code", 100}}},
                    {"responseData", {{"obsVersion", "30.2.3"}, {"obsWebSocketVersion", "5.5.2"}}}};
          ws.write(asio::buffer(json::dump(Json{{"op", 7}, {"d", d}})));
        }
      } catch (const std::exception&) {
        // the client went away
      }
    }
  }

  bool m_obs;
  asio::io_context m_io;
  tcp::acceptor m_acceptor;
  std::atomic<bool> m_stopping{false};
  std::thread m_thread;
};

void BM_ObsRequestRoundTrip(benchmark::State& state) {
  Server server(true);
  Runtime runtime(2);
  auto connection =
      asio::co_spawn(runtime.executor(),
                     obs::ObsConnection::connect(runtime.executor(), "127.0.0.1", server.port(), std::nullopt),
                     asio::use_future)
          .get();
  if (!connection) {
    state.SkipWithError(connection.error().c_str());
    return;
  }
  auto& conn = **connection;
  auto loop = [&]() -> asio::awaitable<void> {
    for (auto _ : state) {
      auto answer = co_await conn.request("GetVersion");
      benchmark::DoNotOptimize(answer);
    }
  };
  asio::co_spawn(runtime.executor(), loop(), asio::use_future).get();
}
BENCHMARK(BM_ObsRequestRoundTrip)->UseRealTime();

void BM_RawBeastEcho(benchmark::State& state) {
  Server server(false);
  asio::io_context io;
  websocket::stream<tcp::socket> ws(io);
  ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), server.port()});
  ws.handshake("127.0.0.1", "/");
  ws.text(true);
  // About the size of the request and of its answer.
  const std::string message(170, 'x');
  for (auto _ : state) {
    ws.write(asio::buffer(message));
    beast::flat_buffer buffer;
    ws.read(buffer);
    benchmark::DoNotOptimize(buffer.size());
  }
  ws.close(websocket::close_code::normal);
}
BENCHMARK(BM_RawBeastEcho)->UseRealTime();

// The same echo, asynchronous on the runtime's workers like our client: what
// the runtime's thread hand-offs cost before any of our code runs.
void BM_AsyncBeastEchoOnRuntime(benchmark::State& state) {
  Server server(false);
  Runtime runtime(2);
  auto loop = [&]() -> asio::awaitable<void> {
    websocket::stream<beast::tcp_stream> ws(asio::make_strand(runtime.executor()));
    co_await beast::get_lowest_layer(ws).async_connect(
        tcp::endpoint{asio::ip::make_address("127.0.0.1"), server.port()}, asio::use_awaitable);
    beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true));
    co_await ws.async_handshake("127.0.0.1", "/", asio::use_awaitable);
    ws.text(true);
    const std::string message(170, 'x');
    for (auto _ : state) {
      co_await ws.async_write(asio::buffer(message), asio::use_awaitable);
      beast::flat_buffer buffer;
      co_await ws.async_read(buffer, asio::use_awaitable);
      benchmark::DoNotOptimize(buffer.size());
    }
    co_await ws.async_close(websocket::close_code::normal, asio::use_awaitable);
  };
  asio::co_spawn(runtime.executor(), loop(), asio::use_future).get();
}
BENCHMARK(BM_AsyncBeastEchoOnRuntime)->UseRealTime();

}  // namespace
}  // namespace lumisk
