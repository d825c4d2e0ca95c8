#include "support/fake_eventsub.h"

#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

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
  std::size_t ended = 0;
  int current_fd = -1;
  std::atomic<bool> stopping{false};
  std::thread thread;

  using Stream = websocket::stream<beast::ssl_stream<tcp::socket>>;

  class Live : public Connection {
   public:
    explicit Live(Stream& ws) : m_ws(ws) {}
    void send_text(std::string_view text) override {
      m_ws.text(true);
      m_ws.write(asio::buffer(text.data(), text.size()));
    }
    void send_ping(std::string_view payload) override {
      m_ws.ping(websocket::ping_data(payload.data(), payload.size()));
    }
    void close() override {
      beast::error_code ec;
      m_ws.close(websocket::close_code::normal, ec);
      wait_closed();
    }
    void wait_closed() override {
      beast::flat_buffer buffer;
      beast::error_code ec;
      while (!ec) {
        buffer.clear();
        m_ws.read(buffer, ec);
      }
    }

   private:
    Stream& m_ws;
  };

  void serve() {
    for (std::size_t n = 0; !stopping; ++n) {
      tcp::socket socket(io);
      beast::error_code ec;
      acceptor.accept(socket, ec);
      if (ec || stopping) return;
      {
        std::lock_guard lock(mutex);
        current_fd = socket.native_handle();
      }
      try {
        Stream ws(std::move(socket), *tls);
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
        }
        Live live(ws);
        if (!scripts.empty()) scripts[std::min(n, scripts.size() - 1)](live);
      } catch (const std::exception&) {
        // the client went away or refused us
      }
      std::lock_guard lock(mutex);
      current_fd = -1;
      ++ended;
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
    if (m_impl->current_fd >= 0) ::shutdown(m_impl->current_fd, SHUT_RDWR);
  }
  // The accept waits: one connection of our own ends it.
  asio::io_context io;
  tcp::socket wake(io);
  beast::error_code ec;
  wake.connect(m_impl->acceptor.local_endpoint(), ec);
  m_impl->thread.join();
}

std::string FakeEventSub::url() const {
  const auto endpoint = m_impl->acceptor.local_endpoint();
  return "wss://" + endpoint.address().to_string() + ":" + std::to_string(endpoint.port()) + "/ws";
}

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

std::uint16_t closed_port() {
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

}  // namespace lumisk::test
