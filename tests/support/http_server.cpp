#include "support/http_server.h"

#include <fmt/format.h>

#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace lumisk::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

HttpServer::HttpServer(Handler handler, std::shared_ptr<asio::ssl::context> tls, std::uint16_t port)
    : m_handler(std::move(handler)),
      m_tls(std::move(tls)),
      m_acceptor(m_io, {asio::ip::make_address("127.0.0.1"), port}) {
  m_thread = std::thread([this] { serve(); });
}

HttpServer::~HttpServer() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_stopped.notify_all();
  // The accept waits: one connection of our own ends it.
  boost::system::error_code ec;
  tcp::socket wake(m_io);
  wake.connect(m_acceptor.local_endpoint(), ec);
  m_thread.join();
}

std::uint16_t HttpServer::port() const { return m_acceptor.local_endpoint().port(); }

std::string HttpServer::url(std::string_view path) const {
  return fmt::format("{}://127.0.0.1:{}{}", m_tls ? "https" : "http", port(), path);
}

std::vector<HttpServer::Received> HttpServer::journal() const {
  std::lock_guard lock(m_mutex);
  return m_journal;
}

std::string HttpServer::answer(int status, std::string_view reason, std::string_view body,
                               std::string_view extra_headers) {
  return fmt::format("HTTP/1.1 {} {}\r\nContent-Length: {}\r\n{}\r\n{}", status, reason, body.size(), extra_headers,
                     body);
}

void HttpServer::Reply::stall() {
  std::unique_lock lock(m_server.m_mutex);
  m_server.m_stopped.wait(lock, [this] { return m_server.m_stopping.load(); });
}

void HttpServer::serve() {
  while (!m_stopping) {
    tcp::socket socket(m_io);
    boost::system::error_code ec;
    m_acceptor.accept(socket, ec);
    if (ec || m_stopping) return;
    try {
      auto handle = [&](auto& stream) {
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        http::read(stream, buffer, request);
        Received received{std::string(request.method_string()), std::string(request.target()), {}, request.body()};
        for (const auto& field : request) {
          received.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        }
        {
          std::lock_guard lock(m_mutex);
          m_journal.push_back(received);
        }
        Reply reply([&](std::string_view bytes) { asio::write(stream, asio::buffer(bytes)); }, *this);
        m_handler(received, reply);
      };
      if (m_tls) {
        asio::ssl::stream<tcp::socket&> tls(socket, *m_tls);
        tls.handshake(asio::ssl::stream_base::server);
        handle(tls);
        // close_notify, so that an answer that runs to the end of the stream is complete
        tls.shutdown(ec);
      } else {
        handle(socket);
      }
    } catch (const std::exception&) {
      // the client refused our certificate or went away
    }
    socket.close(ec);
  }
}

}  // namespace lumisk::test
