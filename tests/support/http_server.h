// A scripted HTTP/1.1 server on loopback, plain or over TLS, for clients that
// must be tested on the wire. Each connection's request is read and handed to
// the handler, which writes the raw answer bytes (so that a test can send a
// chunked, oversized or cut-short answer); the connection closes when the
// handler returns. The requests are kept in a journal.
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
  };

  class Reply {
   public:
    explicit Reply(std::function<void(std::string_view)> write, HttpServer& server)
        : m_write(std::move(write)), m_server(server) {}
    void write(std::string_view bytes) { m_write(bytes); }
    // Holds the connection open, sending nothing, until the server ends.
    void stall();

   private:
    std::function<void(std::string_view)> m_write;
    HttpServer& m_server;
  };

  using Handler = std::function<void(const Received&, Reply&)>;

  // `tls`: a server context (a TestCa's), or none for plain HTTP. `port`: 0
  // for any free one, or a fixed port (443 inside a private network
  // namespace, for a client that dials a service's real name).
  explicit HttpServer(Handler handler, std::shared_ptr<boost::asio::ssl::context> tls = nullptr,
                      std::uint16_t port = 0);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const;
  // "http(s)://127.0.0.1:PORT" followed by `path`.
  std::string url(std::string_view path) const;
  std::vector<Received> journal() const;

  // A complete answer with a Content-Length.
  static std::string answer(int status, std::string_view reason, std::string_view body,
                            std::string_view extra_headers = "");

 private:
  void serve();

  Handler m_handler;
  std::shared_ptr<boost::asio::ssl::context> m_tls;
  boost::asio::io_context m_io;
  boost::asio::ip::tcp::acceptor m_acceptor;
  mutable std::mutex m_mutex;
  std::condition_variable m_stopped;
  std::vector<Received> m_journal;
  std::atomic<bool> m_stopping{false};
  std::thread m_thread;
};

}  // namespace lumisk::test
