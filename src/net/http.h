// The one HTTP and HTTPS client of the back end, on Beast and OpenSSL, on the
// TLS setup of the WebSocket client (system trust store or a trust anchor,
// SNI, host-name check).
//
// The client makes one request per connection: the request is written, the
// whole response is read (Content-Length, chunked or up to the end of the
// stream) within the size limit, and the connection is closed. A caller that
// asks one server again and again keeps an HttpConnection instead. A host
// that is an IP address is dialled as it is, without the resolver. Redirects
// are not followed: a 3xx answer is returned like any other, for the caller
// to judge. No header is added beyond Host and, with a body, Content-Length.
//
// Threads: a client is immutable once made; copies share its TLS context and
// may be used from any thread and coroutine at once.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/tls.h"

namespace boost::asio::ssl {
class context;
}

namespace lumisk::net {

namespace asio = boost::asio;

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  enum class Method { Get, Post, Patch, Delete };
  Method method = Method::Get;
  std::string url;                  // http:// or https://, with its path and query
  std::vector<HttpHeader> headers;  // sent in this order
  std::string body;                 // sent with its Content-Length when not empty
};

// How percent_encode writes a blank.
enum class BlankAs { Percent, Plus };

// Percent-encoding for a URL's query or a form: ASCII letters, digits and
// "-._~" stay, every other byte becomes "%" and two uppercase hexadecimal
// digits (a blank "%20", or "+" with BlankAs::Plus, as forms write it).
std::string percent_encode(std::string_view text, BlankAs blank = BlankAs::Percent);

// A form body (application/x-www-form-urlencoded): the fields in the given
// order, names and values percent-encoded, a blank written as "+".
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

struct HttpResponse {
  unsigned status = 0;
  std::vector<HttpHeader> headers;  // in the order received
  std::string body;

  bool success() const { return status >= 200 && status <= 299; }
  // The status with its standard reason phrase, e.g. "404 Not Found"
  // (whatever phrase the server sent).
  std::string status_text() const;
  // The first header of that name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpError {
  enum class Kind {
    InvalidRequest,  // nothing was sent: a bad address, header or option
    Resolve,         // the host name did not resolve
    Connect,         // no TCP connection to the server
    Tls,             // the TLS handshake failed (an untrusted or wrong certificate)
    Timeout,         // the request's time limit ran out
    Send,            // writing the request failed
    Receive,         // the response could not be read, or ended early
    TooLarge,        // the response is larger than the client accepts
  };
  Kind kind = Kind::Receive;
  std::string message;  // the whole failure, in our words ("cannot connect to 127.0.0.1:2999: Connection refused")
  std::optional<unsigned> status;  // when the response's head had arrived before the failure
};

struct HttpOptions {
  static constexpr std::size_t kDefaultMaxBodyBytes = std::size_t{16} << 20;

  // For the whole request: resolving, connecting, TLS, writing the request
  // and reading the whole response. None: no limit.
  std::optional<std::chrono::milliseconds> timeout;
  TlsOptions tls;
  std::size_t max_body_bytes = kDefaultMaxBodyBytes;
};

class HttpClient {
 public:
  using Result = std::expected<HttpResponse, HttpError>;

  // Fails (with the failure text) only when the TLS context cannot be set up,
  // e.g. for a trust anchor that is not a certificate.
  static std::expected<HttpClient, std::string> create(asio::any_io_executor executor, HttpOptions options = {});

  // One request; the coroutine resumes on the caller's executor.
  asio::awaitable<Result> request(HttpRequest request) const;
  // The same, answered through `done` on the client's executor.
  void request(HttpRequest request, std::function<void(Result)> done) const;

  const HttpOptions& options() const;

  // What copies share; defined where the requests are made.
  struct Shared;

 private:
  friend class HttpConnection;

  explicit HttpClient(std::shared_ptr<const Shared> shared) : m_shared(std::move(shared)) {}
  std::shared_ptr<const Shared> m_shared;
};

// One kept-alive HTTP/1.1 connection, for a caller that asks the same server
// again and again (a poller), where a new connection and TLS handshake per
// request would cost more than the request. The first request opens it and
// later ones reuse it. It is opened again at the next request after the
// server closed it, after any failure (the time limit's included), after an
// answer that ends it ("Connection: close", HTTP/1.0 without keep-alive, a
// body that runs to the end of the stream, bytes beyond the answer), and
// when a request names another server. The client's options apply as to its
// own requests: the trust anchor and the certificate checks at each opening,
// the size limit, and the time limit, which covers a reopening too. A GET on
// a reused connection that fails before any byte of its answer arrived (the
// server had ended the idle connection) is sent again once on a new one.
//
// Threads: one request at a time, each awaited from a coroutine on one
// strand, or on a single-threaded executor such as the runtime's pollers'
// thread (the socket and its time limit live on the executor of the request
// that opened it; a request from another executor opens anew). Closing and
// destroying it happen on that executor too, never during a request.
class HttpConnection {
 public:
  explicit HttpConnection(HttpClient client);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  asio::awaitable<HttpClient::Result> request(HttpRequest request);

  // Ends the connection now; the next request opens a new one.
  void close();
  bool is_open() const;

  // The open connection; defined where the requests are made.
  struct Open;

 private:
  HttpClient m_client;
  std::shared_ptr<Open> m_open;  // none while closed
};

}  // namespace lumisk::net
