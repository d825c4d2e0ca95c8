// One obs-websocket request round trip through our client (id pairing,
// strand hops, JSON both ways) against a minimal server on loopback, beside a
// raw Beast WebSocket echo of a message of the same size on the same machine,
// blocking and asynchronous on the runtime. Target: the request within 1.5x
// of the raw echo.
//
// The argument is the runtime's number of workers (the program runs one per
// CPU). "switches" counts the process's context switches per round trip:
// the blocking echo costs 2 (the server's sleep and ours); every further one
// is a hand-off between threads, which costs more here than the bytes do.
// The two echoes on a thread of its own show why the socket stays on the
// runtime: alone there it matches the blocking echo, but awaited from a
// runtime coroutine the hop there and back costs more than the runtime's
// own hand-offs.
#include <benchmark/benchmark.h>

#include <fmt/format.h>
#include <sys/resource.h>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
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

// Context switches of the whole process so far, the server thread's included.
long context_switches() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw + usage.ru_nivcsw;
}

// Reports the context switches per round trip.
class SwitchCounter {
 public:
  explicit SwitchCounter(benchmark::State& state) : m_state(state), m_start(context_switches()) {}
  ~SwitchCounter() {
    m_state.counters["switches"] =
        benchmark::Counter(static_cast<double>(context_switches() - m_start), benchmark::Counter::kAvgIterations);
  }
  SwitchCounter(const SwitchCounter&) = delete;
  SwitchCounter& operator=(const SwitchCounter&) = delete;

 private:
  benchmark::State& m_state;
  long m_start;
};

// A RequestResponse to `request`, which names its type and id as texts.
std::string answer_to(const std::string& request) {
  auto text_of = [&](std::string_view key) {
    const auto start = request.find(key);
    if (start == std::string::npos) return std::string_view();
    const auto from = start + key.size();
    return std::string_view(request).substr(from, request.find('"', from) - from);
  };
  return fmt::format(
      R"({{"op":7,"d":{{"requestType":"{}","requestId":"{}","requestStatus":{{"result":true,"code":100}},)"
      R"("responseData":{{"obsVersion":"30.2.3","obsWebSocketVersion":"5.5.2"}}}}}})",
      text_of(R"("requestType":")"), text_of(R"("requestId":")"));
}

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
      serve_one(std::move(socket));
    }
  }

  // Until the client goes away: every failure ends the connection.
  void serve_one(tcp::socket socket) const {
    boost::system::error_code ec;
    websocket::stream<tcp::socket> ws(std::move(socket));
    ws.accept(ec);
    if (ec) return;
    ws.text(true);
    if (m_obs) {
      ws.write(asio::buffer(std::string(R"({"op":0,"d":{"obsWebSocketVersion":"5.5.2","rpcVersion":1}})")), ec);
      beast::flat_buffer identify;
      if (!ec) ws.read(identify, ec);
      if (!ec) ws.write(asio::buffer(std::string(R"({"op":2,"d":{"negotiatedRpcVersion":1}})")), ec);
    }
    while (!ec) {
      beast::flat_buffer buffer;
      ws.read(buffer, ec);
      if (ec) return;
      if (!m_obs) {
        ws.write(buffer.data(), ec);
        continue;
      }
      // The answer is spliced from text, so the figure holds the client's
      // JSON work and not a fake peer's.
      const std::string request = beast::buffers_to_string(buffer.data());
      ws.write(asio::buffer(answer_to(request)), ec);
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
  Runtime runtime(static_cast<std::size_t>(state.range(0)));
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
    const SwitchCounter switches(state);
    for (auto _ : state) {
      auto answer = co_await conn.request("GetVersion");
      benchmark::DoNotOptimize(answer);
    }
  };
  asio::co_spawn(runtime.executor(), loop(), asio::use_future).get();
}
BENCHMARK(BM_ObsRequestRoundTrip)->Arg(2)->Arg(1)->Arg(8)->UseRealTime();

void BM_RawBeastEcho(benchmark::State& state) {
  Server server(false);
  asio::io_context io;
  websocket::stream<tcp::socket> ws(io);
  ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), server.port()});
  ws.handshake("127.0.0.1", "/");
  ws.text(true);
  // About the size of the request and of its answer.
  const std::string message(170, 'x');
  const SwitchCounter switches(state);
  for (auto _ : state) {
    ws.write(asio::buffer(message));
    beast::flat_buffer buffer;
    ws.read(buffer);
    benchmark::DoNotOptimize(buffer.size());
  }
  ws.close(websocket::close_code::normal);
}
BENCHMARK(BM_RawBeastEcho)->UseRealTime();

using EchoSocket = websocket::stream<beast::tcp_stream>;

// Opens `ws` to the echo server; `ws` outlives the awaiting.
asio::awaitable<void> open_echo(EchoSocket& ws, std::uint16_t port) {
  co_await beast::get_lowest_layer(ws).async_connect(tcp::endpoint{asio::ip::make_address("127.0.0.1"), port},
                                                     asio::use_awaitable);
  beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true));
  co_await ws.async_handshake("127.0.0.1", "/", asio::use_awaitable);
  ws.text(true);
}

// The asynchronous echo, one round trip per iteration, on `executor`.
asio::awaitable<void> async_echo(asio::any_io_executor executor, std::uint16_t port, benchmark::State& state) {
  EchoSocket ws(executor);
  co_await open_echo(ws, port);
  const std::string message(170, 'x');
  {
    const SwitchCounter switches(state);
    for (auto _ : state) {
      co_await ws.async_write(asio::buffer(message), asio::use_awaitable);
      beast::flat_buffer buffer;
      co_await ws.async_read(buffer, asio::use_awaitable);
      benchmark::DoNotOptimize(buffer.size());
    }
  }
  co_await ws.async_close(websocket::close_code::normal, asio::use_awaitable);
}

// The same echo, asynchronous on the runtime's workers like our client: what
// the runtime's thread hand-offs cost before any of our code runs.
void BM_AsyncBeastEchoOnRuntime(benchmark::State& state) {
  Server server(false);
  Runtime runtime(static_cast<std::size_t>(state.range(0)));
  asio::co_spawn(runtime.executor(), async_echo(asio::make_strand(runtime.executor()), server.port(), state),
                 asio::use_future)
      .get();
}
BENCHMARK(BM_AsyncBeastEchoOnRuntime)->Arg(2)->Arg(1)->Arg(8)->UseRealTime();

// The echo on an io_context of one thread, awaited from that thread.
void BM_AsyncBeastEchoOwnThread(benchmark::State& state) {
  Server server(false);
  asio::io_context io(1);
  asio::co_spawn(io, async_echo(io.get_executor(), server.port(), state), asio::detached);
  io.run();
}
BENCHMARK(BM_AsyncBeastEchoOwnThread)->UseRealTime();

// The socket on an io_context of its own thread, each round trip
// awaited from a runtime coroutine (a hop there and one back).
void BM_AsyncBeastEchoOwnThreadFromRuntime(benchmark::State& state) {
  Server server(false);
  Runtime runtime(static_cast<std::size_t>(state.range(0)));
  asio::io_context io(1);
  auto guard = asio::make_work_guard(io);
  std::thread thread([&] { io.run(); });
  EchoSocket ws(io);
  asio::co_spawn(io, open_echo(ws, server.port()), asio::use_future).get();
  const std::string message(170, 'x');
  auto once = [&]() -> asio::awaitable<std::size_t> {
    co_await ws.async_write(asio::buffer(message), asio::use_awaitable);
    beast::flat_buffer buffer;
    co_await ws.async_read(buffer, asio::use_awaitable);
    co_return buffer.size();
  };
  auto loop = [&]() -> asio::awaitable<void> {
    const SwitchCounter switches(state);
    for (auto _ : state) {
      auto size = co_await asio::co_spawn(io, once(), asio::use_awaitable);
      benchmark::DoNotOptimize(size);
    }
  };
  asio::co_spawn(runtime.executor(), loop(), asio::use_future).get();
  asio::co_spawn(io, ws.async_close(websocket::close_code::normal, asio::use_awaitable), asio::use_future).get();
  guard.reset();
  thread.join();
}
BENCHMARK(BM_AsyncBeastEchoOwnThreadFromRuntime)->Arg(2)->Arg(1)->UseRealTime();

}  // namespace
}  // namespace lumisk
