// A scripted HTTP/1.1 server on loopback, plain or over TLS, for clients that
// must be tested on the wire. Each request is read and handed to the
// handler, which writes the raw answer bytes (so that a test can send a
// chunked, oversized or cut-short answer). By default a connection serves one
// request and closes when the handler returns; with keep-alive it serves
// request after request until the client ends it or a handler closes it.
// The requests are kept in a journal.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace boost::asio::ssl {
class context;
}

namespace lumisk::test {

class HttpServer {
 public:
  struct Received {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
    std::string body;
    std::size_t connection = 0;  // the accepted connection it came on, counted from 1
  };

  class Reply {
   public:
    Reply(std::function<void(std::string_view)> write, HttpServer& server, int socket)
        : m_write(std::move(write)), m_server(server), m_socket(socket) {}
    void write(std::string_view bytes) { m_write(bytes); }
    // Holds the connection open, sending nothing, until the server ends or
    // the client ends the connection.
    void stall();
    enum class Ending {
      Graceful,  // over TLS a close_notify first, as a server whose idle limit runs out
      Abrupt,    // the socket alone, as a server that is killed
    };
    // With keep-alive: ends the connection once the handler returns, with no
    // word of it in the answer.
    void close(Ending ending = Ending::Graceful) { m_ending = ending; }
    const std::optional<Ending>& ending() const { return m_ending; }

   private:
    std::function<void(std::string_view)> m_write;
    HttpServer& m_server;
    int m_socket;
    std::optional<Ending> m_ending;
  };

  enum class Connections {
    OneRequest,
    // Each connection on a thread of its own: the handler must be
    // thread-safe.
    KeepAlive,
  };

  using Handler = std::function<void(const Received&, Reply&)>;

  // `tls`: a server context (a TestCa's), or none for plain HTTP. `port`: 0
  // for any free one, or a fixed port (443 inside a private network
  // namespace, for a client that dials a service's real name).
  explicit HttpServer(Handler handler, std::shared_ptr<boost::asio::ssl::context> tls = nullptr, std::uint16_t port = 0,
                      Connections connections = Connections::OneRequest);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const;
  // "http(s)://127.0.0.1:PORT" followed by `path`.
  std::string url(std::string_view path) const;
  std::vector<Received> journal() const;
  // Connections accepted so far (over TLS, a handshake each).
  std::size_t connections() const;
  // Connections being served now.
  std::size_t open_connections() const;

  // A complete answer with a Content-Length.
  static std::string answer(int status, std::string_view reason, std::string_view body,
                            std::string_view extra_headers = "");

 private:
  void serve();
  void serve_connection(boost::asio::ip::tcp::socket& socket, std::size_t number);

  Handler m_handler;
  std::shared_ptr<boost::asio::ssl::context> m_tls;
  const Connections m_mode;
  boost::asio::io_context m_io;
  boost::asio::ip::tcp::acceptor m_acceptor;
  mutable std::mutex m_mutex;
  std::condition_variable m_stopped;
  std::vector<Received> m_journal;
  std::atomic<bool> m_stopping{false};
  std::size_t m_accepted = 0;
  std::vector<boost::asio::ip::tcp::socket*> m_open;  // being served, to end at the server's end
  std::vector<std::thread> m_connection_threads;
  std::thread m_thread;
};

}  // namespace lumisk::test
