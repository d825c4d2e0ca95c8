#include "support/http_server.h"

#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace lumisk::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

HttpServer::HttpServer(Handler handler, std::shared_ptr<asio::ssl::context> tls, std::uint16_t port,
                       Connections connections)
    : m_handler(std::move(handler)),
      m_tls(std::move(tls)),
      m_mode(connections),
      m_acceptor(m_io, {asio::ip::make_address("127.0.0.1"), port}) {
  m_thread = std::thread([this] { serve(); });
}

HttpServer::~HttpServer() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    // Kept connections wait for their next request: ending the stream ends
    // their threads.
    for (auto* socket : m_open) ::shutdown(socket->native_handle(), SHUT_RDWR);
  }
  m_stopped.notify_all();
  // The accept waits: one connection of our own ends it.
  boost::system::error_code ec;
  tcp::socket wake(m_io);
  wake.connect(m_acceptor.local_endpoint(), ec);
  m_thread.join();
  for (auto& thread : m_connection_threads) thread.join();
}

std::uint16_t HttpServer::port() const { return m_acceptor.local_endpoint().port(); }

std::string HttpServer::url(std::string_view path) const {
  return fmt::format("{}://127.0.0.1:{}{}", m_tls ? "https" : "http", port(), path);
}

std::vector<HttpServer::Received> HttpServer::journal() const {
  std::lock_guard lock(m_mutex);
  return m_journal;
}

std::size_t HttpServer::connections() const {
  std::lock_guard lock(m_mutex);
  return m_accepted;
}

std::size_t HttpServer::open_connections() const {
  std::lock_guard lock(m_mutex);
  return m_open.size();
}

std::string HttpServer::answer(int status, std::string_view reason, std::string_view body,
                               std::string_view extra_headers) {
  return fmt::format("HTTP/1.1 {} {}\r\nContent-Length: {}\r\n{}\r\n{}", status, reason, body.size(), extra_headers,
                     body);
}

void HttpServer::Reply::stall() {
  constexpr std::chrono::milliseconds kLook{20};
  std::unique_lock lock(m_server.m_mutex);
  while (!m_server.m_stopped.wait_for(lock, kLook, [this] { return m_server.m_stopping.load(); })) {
    pollfd gone{m_socket, POLLRDHUP, 0};
    if (::poll(&gone, 1, 0) > 0 && (gone.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return;
  }
}

void HttpServer::serve() {
  while (!m_stopping) {
    tcp::socket socket(m_io);
    boost::system::error_code ec;
    m_acceptor.accept(socket, ec);
    if (ec || m_stopping) return;
    // An answer is written in pieces (TLS records): Nagle would hold the last
    // back until the client's delayed acknowledgement.
    socket.set_option(tcp::no_delay(true), ec);
    std::size_t number = 0;
    {
      std::lock_guard lock(m_mutex);
      number = ++m_accepted;
    }
    if (m_mode == Connections::OneRequest) {
      serve_connection(socket, number);
      continue;
    }
    std::lock_guard lock(m_mutex);
    m_connection_threads.emplace_back(
        [this, number, socket = std::move(socket)]() mutable { serve_connection(socket, number); });
  }
}

void HttpServer::serve_connection(tcp::socket& socket, std::size_t number) {
  boost::system::error_code ec;
  {
    std::lock_guard lock(m_mutex);
    // The server's end has already shut the others.
    if (m_stopping) return;
    m_open.push_back(&socket);
  }
  std::optional<Reply::Ending> ending;
  try {
    auto handle = [&](auto& stream) {
      beast::flat_buffer buffer;
      for (;;) {
        http::request<http::string_body> request;
        http::read(stream, buffer, request, ec);
        // A kept connection that the client ended between two requests.
        if (ec) return;
        Received received{
            std::string(request.method_string()), std::string(request.target()), {}, request.body(), number};
        for (const auto& field : request) {
          received.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        }
        {
          std::lock_guard lock(m_mutex);
          m_journal.push_back(received);
        }
        // The bytes of one write leave together, as a server that writes an
        // answer at once sends them, not a segment per TLS record.
        const auto write = [&](std::string_view bytes) {
          const int fd = socket.native_handle();
          int cork = 1;
          ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &cork, sizeof cork);
          asio::write(stream, asio::buffer(bytes));
          cork = 0;
          ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &cork, sizeof cork);
        };
        Reply reply(write, *this, socket.native_handle());
        m_handler(received, reply);
        ending = reply.ending();
        if (m_mode == Connections::OneRequest || ending || m_stopping) return;
      }
    };
    if (m_tls) {
      asio::ssl::stream<tcp::socket&> tls(socket, *m_tls);
      tls.handshake(asio::ssl::stream_base::server);
      handle(tls);
      // close_notify, so that an answer that runs to the end of the stream is
      // complete. Ending of our own, it is sent without waiting for the
      // client's, which an idle client would not send.
      if (ending == Reply::Ending::Graceful) socket.shutdown(tcp::socket::shutdown_receive, ec);
      if (ending != Reply::Ending::Abrupt) tls.shutdown(ec);
    } else {
      handle(socket);
    }
  } catch (const std::exception&) {
    // the client refused our certificate or went away
  }
  {
    std::lock_guard lock(m_mutex);
    std::erase(m_open, &socket);
  }
  socket.shutdown(tcp::socket::shutdown_both, ec);
  socket.close(ec);
}

}  // namespace lumisk::test
