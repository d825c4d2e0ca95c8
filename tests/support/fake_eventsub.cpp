#include "support/fake_eventsub.h"

#include <sys/socket.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace lumisk::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct FakeEventSub::Impl {
  std::shared_ptr<asio::ssl::context> tls;
  std::vector<Script> scripts;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  mutable std::mutex mutex;
  std::vector<std::string> targets;
  std::vector<std::string> pongs;
  std::vector<Step> timeline;
  std::map<std::size_t, std::uint16_t> client_close_codes;
  std::size_t ended = 0;
  // The descriptors of the connections under way, shut down to end their
  // scripts when the server goes.
  std::set<int> live;
  std::vector<std::thread> workers;
  std::atomic<bool> stopping{false};
  std::thread thread;

  using Stream = websocket::stream<beast::ssl_stream<tcp::socket>>;

  class Live : public Connection {
   public:
    Live(Impl& impl, Stream& ws, std::size_t index) : m_impl(impl), m_ws(ws), m_index(index) {}
    std::size_t index() const override { return m_index; }
    void send_text(std::string_view text) override {
      m_ws.text(true);
      m_ws.write(asio::buffer(text.data(), text.size()));
    }
    void send_ping(std::string_view payload) override {
      m_ws.ping(websocket::ping_data(payload.data(), payload.size()));
    }
    void close(std::uint16_t code, std::string_view reason) override {
      m_closed_by_us = true;
      beast::error_code ec;
      websocket::close_reason why(code);
      why.reason = websocket::reason_string(reason.data(), reason.size());
      m_ws.close(why, ec);
      wait_closed();
    }
    void wait_closed() override {
      beast::flat_buffer buffer;
      beast::error_code ec;
      while (!ec) {
        buffer.clear();
        m_ws.read(buffer, ec);
      }
      if (ec == websocket::error::closed && !m_closed_by_us) {
        std::lock_guard lock(m_impl.mutex);
        m_impl.client_close_codes.emplace(m_index, static_cast<std::uint16_t>(m_ws.reason().code));
      }
    }

   private:
    Impl& m_impl;
    Stream& m_ws;
    std::size_t m_index;
    bool m_closed_by_us = false;
  };

  // Keeps a connection's descriptor known while its stream lives.
  class Registered {
   public:
    Registered(Impl& impl, int fd, std::size_t index) : m_impl(impl), m_fd(fd), m_index(index) {
      std::lock_guard lock(m_impl.mutex);
      m_impl.live.insert(m_fd);
      // The server began to go before this connection was known: it ends now.
      if (m_impl.stopping) ::shutdown(m_fd, SHUT_RDWR);
    }
    ~Registered() {
      std::lock_guard lock(m_impl.mutex);
      m_impl.live.erase(m_fd);
      m_impl.timeline.push_back({Step::Kind::Ended, m_index});
      ++m_impl.ended;
    }
    Registered(const Registered&) = delete;
    Registered& operator=(const Registered&) = delete;

   private:
    Impl& m_impl;
    int m_fd;
    std::size_t m_index;
  };

  void serve() {
    for (std::size_t n = 0; !stopping; ++n) {
      tcp::socket socket(io);
      beast::error_code ec;
      acceptor.accept(socket, ec);
      if (ec || stopping) return;
      std::lock_guard lock(mutex);
      workers.emplace_back([this, n, socket = std::move(socket)]() mutable { run(std::move(socket), n); });
    }
  }

  void run(tcp::socket socket, std::size_t n) {
    try {
      const int fd = socket.native_handle();
      Stream ws(std::move(socket), *tls);
      // Made after the stream, so that it forgets the descriptor before the
      // stream closes it.
      Registered registered(*this, fd, n);
      ws.next_layer().handshake(asio::ssl::stream_base::server);
      beast::http::request<beast::http::string_body> upgrade;
      beast::flat_buffer buffer;
      beast::http::read(ws.next_layer(), buffer, upgrade);
      ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
        if (kind != websocket::frame_type::pong) return;
        std::lock_guard lock(mutex);
        pongs.emplace_back(payload);
      });
      ws.accept(upgrade);
      {
        std::lock_guard lock(mutex);
        targets.emplace_back(upgrade.target());
        timeline.push_back({Step::Kind::Opened, n});
      }
      Live live(*this, ws, n);
      if (!scripts.empty()) scripts[std::min(n, scripts.size() - 1)](live);
    } catch (const std::exception&) {
      // the client went away or refused us
    }
  }
};

FakeEventSub::FakeEventSub(std::shared_ptr<asio::ssl::context> tls, std::vector<Script> scripts, std::uint16_t port,
                           const std::string& address)
    : m_impl(std::make_unique<Impl>()) {
  const tcp::endpoint endpoint(asio::ip::make_address(address), port);
  m_impl->acceptor.open(endpoint.protocol());
  m_impl->acceptor.set_option(tcp::acceptor::reuse_address(true));
  m_impl->acceptor.bind(endpoint);
  m_impl->acceptor.listen();
  m_impl->tls = std::move(tls);
  m_impl->scripts = std::move(scripts);
  m_impl->thread = std::thread([impl = m_impl.get()] { impl->serve(); });
}

FakeEventSub::~FakeEventSub() {
  m_impl->stopping = true;
  {
    // A script waiting for the client ends with its transport.
    std::lock_guard lock(m_impl->mutex);
    for (const int fd : m_impl->live) ::shutdown(fd, SHUT_RDWR);
  }
  // The accept waits: one connection of our own ends it.
  {
    asio::io_context io;
    tcp::socket wake(io);
    beast::error_code ec;
    wake.connect(m_impl->acceptor.local_endpoint(), ec);
    m_impl->thread.join();
  }
  // No worker is added once the accept loop has ended.
  for (auto& worker : m_impl->workers) worker.join();
}

std::string FakeEventSub::url() const {
  const auto endpoint = m_impl->acceptor.local_endpoint();
  return "wss://" + endpoint.address().to_string() + ":" + std::to_string(endpoint.port()) + "/ws";
}

std::uint16_t FakeEventSub::port() const { return m_impl->acceptor.local_endpoint().port(); }

std::size_t FakeEventSub::connections() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->targets.size();
}

std::vector<std::string> FakeEventSub::targets() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->targets;
}

std::vector<std::string> FakeEventSub::pongs() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->pongs;
}

std::size_t FakeEventSub::ended() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->ended;
}

std::vector<FakeEventSub::Step> FakeEventSub::timeline() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->timeline;
}

std::optional<std::uint16_t> FakeEventSub::client_close_code(std::size_t n) const {
  std::lock_guard lock(m_impl->mutex);
  const auto it = m_impl->client_close_codes.find(n);
  if (it == m_impl->client_close_codes.end()) return std::nullopt;
  return it->second;
}

std::uint16_t closed_port() {
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

}  // namespace lumisk::test
