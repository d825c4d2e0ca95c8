#include "net/http.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cctype>
#include <charconv>

#include "net/target.h"

namespace lumisk::net {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
constexpr auto as_tuple_awaitable = asio::as_tuple(asio::use_awaitable);
constexpr std::uint32_t kMaxHeadBytes = 64 * 1024;
// Beast sizes each read by the buffer's room, from 512 bytes: a large answer
// would take a read (and a hand-off of its completion) per 512 bytes.
constexpr std::size_t kReadRoom = 64 * 1024;
constexpr std::size_t kWriteAtOnceBytes = 2048;

bool is_token_char(char c) {
  static constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={} \t";
  return c > 0x20 && c < 0x7f && kSeparators.find(c) == std::string_view::npos;
}

// A header that would break the request's framing is refused before anything
// is sent. The value is never quoted: it may be a token.
std::optional<std::string> check_header(const HttpHeader& header) {
  if (header.name.empty() || !std::ranges::all_of(header.name, is_token_char)) {
    return fmt::format("invalid header name \"{}\"", header.name);
  }
  const bool clean = std::ranges::none_of(header.value, [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t') || u == 0x7f;
  });
  if (!clean) return fmt::format("invalid value for the header {}", header.name);
  return std::nullopt;
}

http::verb verb_of(HttpRequest::Method method) {
  switch (method) {
    case HttpRequest::Method::Get:
      return http::verb::get;
    case HttpRequest::Method::Post:
      return http::verb::post;
    case HttpRequest::Method::Patch:
      return http::verb::patch;
    case HttpRequest::Method::Delete:
      return http::verb::delete_;
  }
  return http::verb::get;
}

HttpError error(HttpError::Kind kind, std::string message, std::optional<unsigned> status = std::nullopt) {
  return HttpError{kind, std::move(message), status};
}

// What the time limit must reach: it ends whichever step is waiting. Every
// part lives on the executor (a strand, or the pollers' thread) of the coroutine
// that opened it.
struct Connection {
  Connection(const asio::any_io_executor& executor, ssl::context& context, bool tls)
      : resolver(executor), timer(executor) {
    if (tls) {
      secure.emplace(executor, context);
    } else {
      plain.emplace(executor);
    }
  }
  beast::tcp_stream& lowest() { return secure ? beast::get_lowest_layer(*secure) : *plain; }
  void stop() {
    resolver.cancel();
    lowest().close();
  }

  tcp::resolver resolver;
  asio::steady_timer timer;
  std::optional<beast::tcp_stream> plain;
  std::optional<beast::ssl_stream<beast::tcp_stream>> secure;
  // Empty between answers: a connection left with bytes is not used again.
  beast::flat_buffer buffer;
  bool timed_out = false;
};

HttpError timeout_error(const HttpOptions& options) {
  return error(HttpError::Kind::Timeout, fmt::format("the request timed out after {} ms", options.timeout->count()));
}

// A request ready to be sent, and where it goes.
struct Prepared {
  Target target;
  http::request<http::string_body> message;
};

// `known` is the target of `request.url` when it is already known.
std::expected<Prepared, HttpError> prepare(HttpRequest& request, const Target* known = nullptr) {
  auto target = known != nullptr ? std::expected<Target, std::string>(*known)
                                 : parse_target(request.url, "HTTP", "http", "https");
  if (!target) return std::unexpected(error(HttpError::Kind::InvalidRequest, target.error()));
  http::request<http::string_body> req(verb_of(request.method), target->path, 11);
  req.set(http::field::host, target->host_header);
  for (const auto& header : request.headers) {
    if (auto refused = check_header(header)) return std::unexpected(error(HttpError::Kind::InvalidRequest, *refused));
    req.insert(header.name, header.value);
  }
  const bool has_body = !request.body.empty() || request.method == HttpRequest::Method::Post ||
                        request.method == HttpRequest::Method::Patch;
  req.body() = std::move(request.body);
  if (has_body) req.content_length(req.body().size());
  return Prepared{std::move(*target), std::move(req)};
}

// The address when the host already is one: dialling it needs no resolver,
// whose thread would be woken for nothing on every connection.
std::optional<tcp::endpoint> literal_endpoint(const Target& target) {
  boost::system::error_code not_address;
  const auto address = asio::ip::make_address(target.host, not_address);
  if (not_address) return std::nullopt;
  std::uint16_t port = 0;
  const char* end = target.port.data() + target.port.size();
  const auto [stop, parse_ec] = std::from_chars(target.port.data(), end, port);
  if (parse_ec != std::errc() || stop != end) return std::nullopt;
  return tcp::endpoint(address, port);
}

// Dials the target and, for https, makes the TLS handshake; the failure, if any.
asio::awaitable<std::optional<HttpError>> open_connection(Connection& connection, const Target& target,
                                                          const HttpOptions& options) {
  beast::error_code connect_ec;
  if (const auto endpoint = literal_endpoint(target)) {
    auto [ec] = co_await connection.lowest().async_connect(*endpoint, as_tuple_awaitable);
    connect_ec = ec;
  } else {
    auto [resolve_ec, endpoints] =
        co_await connection.resolver.async_resolve(target.host, target.port, as_tuple_awaitable);
    if (connection.timed_out) co_return timeout_error(options);
    if (resolve_ec) {
      co_return error(HttpError::Kind::Resolve,
                      fmt::format("cannot resolve {}: {}", target.host, resolve_ec.message()));
    }
    auto [ec, reached] = co_await connection.lowest().async_connect(endpoints, as_tuple_awaitable);
    (void)reached;
    connect_ec = ec;
  }
  if (connection.timed_out) co_return timeout_error(options);
  if (connect_ec) {
    co_return error(HttpError::Kind::Connect,
                    fmt::format("cannot connect to {}: {}", target.host_header, connect_ec.message()));
  }
  // A request is one write; Nagle would only hold its last segment back.
  beast::error_code option_ec;
  connection.lowest().socket().set_option(tcp::no_delay(true), option_ec);
  // The exchange's direct reads and writes must never block.
  connection.lowest().socket().non_blocking(true, option_ec);
  if (option_ec) co_return error(HttpError::Kind::Connect, "cannot set up the connection: " + option_ec.message());
  if (!connection.secure) co_return std::nullopt;

  auto& tls = *connection.secure;
  if (auto refused = prepare_client_session(tls.native_handle(), target.host, options.tls)) {
    co_return error(HttpError::Kind::Tls, *refused);
  }
  auto [tls_ec] = co_await tls.async_handshake(ssl::stream_base::client, as_tuple_awaitable);
  if (connection.timed_out) co_return timeout_error(options);
  if (tls_ec) {
    co_return error(HttpError::Kind::Tls,
                    "TLS handshake failed: " + handshake_failure_text(tls_ec, tls.native_handle()));
  }
  co_return std::nullopt;
}

// What an exchange leaves of its connection.
struct Outcome {
  bool answer_started = false;  // a byte of the answer arrived
  bool reusable = false;        // the answer was whole, and the server keeps the connection for another
};

// What the request's head and body take on the wire, about.
std::size_t request_bytes(const http::request<http::string_body>& req) {
  std::size_t bytes = req.target().size() + req.body().size() + 32;
  for (const auto& field : req) bytes += field.name_string().size() + field.value().size() + 4;
  return bytes;
}

// The socket is non-blocking, and the exchange reads and writes it directly
// whenever that cannot wait: an operation through the reactor that completes
// at once still hands its completion to another of the runtime's workers, a
// wake-up per step, which costs a poller more than its bytes do.
template <class Stream>
asio::awaitable<HttpClient::Result> exchange(Stream& stream, Connection& connection,
                                             const http::request<http::string_body>& req, const HttpOptions& options,
                                             Outcome& outcome) {
  beast::error_code write_ec;
  if (request_bytes(req) <= kWriteAtOnceBytes) {
    // Room for it is all but certain; should there be none, the request
    // fails and its connection is not used again (a TLS record may be cut).
    http::write(stream, req, write_ec);
  } else {
    auto [ec, written] = co_await http::async_write(stream, req, as_tuple_awaitable);
    (void)written;
    write_ec = ec;
  }
  if (connection.timed_out) co_return std::unexpected(timeout_error(options));
  if (write_ec)
    co_return std::unexpected(error(HttpError::Kind::Send, "cannot send the request: " + write_ec.message()));

  auto& buffer = connection.buffer;
  buffer.clear();
  buffer.reserve(kReadRoom);
  http::response_parser<http::string_body> parser;
  parser.header_limit(kMaxHeadBytes);
  parser.body_limit(options.max_body_bytes);
  auto& socket = connection.lowest().socket();
  beast::error_code read_ec;
  beast::error_code wait_ec;
  for (;;) {
    // What has come; would_block leaves the parser (and TLS) where it was.
    http::read(stream, buffer, parser, read_ec);
    if (read_ec != asio::error::would_block) break;
    // A failed wait (the time limit's closing among them) that left nothing
    // to read ends the read with its failure.
    if (wait_ec) {
      read_ec = wait_ec;
      break;
    }
    // Waits for more without taking it. A peek, unlike a bare wait, is tried
    // at once by the reactor, so bytes that came since the read are not
    // missed.
    char next = 0;
    auto [peek_ec, peeked] =
        co_await socket.async_receive(asio::buffer(&next, 1), tcp::socket::message_peek, as_tuple_awaitable);
    (void)peeked;
    wait_ec = peek_ec;
  }
  outcome.answer_started = parser.got_some() || buffer.size() > 0;
  std::optional<unsigned> status;
  if (parser.is_header_done()) status = parser.get().result_int();
  if (connection.timed_out) {
    auto failure = timeout_error(options);
    failure.status = status;
    co_return std::unexpected(std::move(failure));
  }
  if (read_ec == http::error::body_limit) {
    co_return std::unexpected(error(HttpError::Kind::TooLarge,
                                    fmt::format("the response body is larger than {} bytes", options.max_body_bytes),
                                    status));
  }
  if (read_ec == http::error::header_limit) {
    co_return std::unexpected(
        error(HttpError::Kind::TooLarge, fmt::format("the response head is larger than {} bytes", kMaxHeadBytes)));
  }
  if (read_ec == http::error::partial_message || read_ec == ssl::error::stream_truncated) {
    co_return std::unexpected(
        error(HttpError::Kind::Receive, "the server ended the connection before the whole response arrived", status));
  }
  if (read_ec) {
    co_return std::unexpected(
        error(HttpError::Kind::Receive, "cannot read the response: " + read_ec.message(), status));
  }
  // Bytes beyond the answer answer no request of ours: such a connection is
  // not used again.
  outcome.reusable = parser.keep_alive() && buffer.size() == 0;
  auto message = parser.release();
  HttpResponse response;
  response.status = message.result_int();
  for (const auto& field : message) {
    response.headers.push_back(HttpHeader{std::string(field.name_string()), std::string(field.value())});
  }
  response.body = std::move(message.body());
  co_return response;
}

asio::awaitable<HttpClient::Result> exchange_on(Connection& connection, const http::request<http::string_body>& req,
                                                const HttpOptions& options, Outcome& outcome) {
  if (connection.secure) co_return co_await exchange(*connection.secure, connection, req, options, outcome);
  co_return co_await exchange(*connection.plain, connection, req, options, outcome);
}

}  // namespace

struct HttpClient::Shared {
  asio::any_io_executor executor;
  HttpOptions options;
  std::shared_ptr<ssl::context> context;
};

std::string percent_encode(std::string_view text, BlankAs blank) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const bool letter_or_digit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (letter_or_digit || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else if (c == ' ' && blank == BlankAs::Plus) {
      out += '+';
    } else {
      const auto u = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[u >> 4U];
      out += kHex[u & 0x0FU];
    }
  }
  return out;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += percent_encode(name, BlankAs::Plus);
    out += '=';
    out += percent_encode(value, BlankAs::Plus);
  }
  return out;
}

std::string HttpResponse::status_text() const {
  const auto phrase = http::obsolete_reason(static_cast<http::status>(status));
  return fmt::format("{} {}", status, std::string_view(phrase.data(), phrase.size()));
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (beast::iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

std::expected<HttpClient, std::string> HttpClient::create(asio::any_io_executor executor, HttpOptions options) {
  auto context = make_client_context(options.tls);
  if (!context) return std::unexpected(std::move(context.error()));
  return HttpClient(std::make_shared<const Shared>(Shared{std::move(executor), std::move(options), *context}));
}

const HttpOptions& HttpClient::options() const { return m_shared->options; }

namespace {

asio::awaitable<HttpClient::Result> run_request(std::shared_ptr<const HttpClient::Shared> shared, HttpRequest request);

}  // namespace

asio::awaitable<HttpClient::Result> HttpClient::request(HttpRequest request) const {
  co_return co_await asio::co_spawn(asio::make_strand(m_shared->executor), run_request(m_shared, std::move(request)),
                                    asio::use_awaitable);
}

void HttpClient::request(HttpRequest request, std::function<void(Result)> done) const {
  asio::co_spawn(asio::make_strand(m_shared->executor), run_request(m_shared, std::move(request)),
                 [done = std::move(done)](const std::exception_ptr& failure, Result result) {
                   if (!failure) return done(std::move(result));
                   try {
                     std::rethrow_exception(failure);
                   } catch (const std::exception& e) {
                     done(std::unexpected(error(HttpError::Kind::Receive, e.what())));
                   }
                 });
}

namespace {

asio::awaitable<HttpClient::Result> run_request(std::shared_ptr<const HttpClient::Shared> shared, HttpRequest request) {
  const auto& options = shared->options;
  auto prepared = prepare(request);
  if (!prepared) co_return std::unexpected(std::move(prepared.error()));

  auto connection =
      std::make_shared<Connection>(co_await asio::this_coro::executor, *shared->context, prepared->target.tls);
  if (options.timeout) {
    connection->timer.expires_after(*options.timeout);
    connection->timer.async_wait([connection](beast::error_code ec) {
      if (ec) return;
      connection->timed_out = true;
      connection->stop();
    });
  }
  struct Finish {
    std::shared_ptr<Connection> connection;
    ~Finish() {
      connection->timer.cancel();
      beast::error_code ignored;
      connection->lowest().socket().close(ignored);
    }
  } finish{connection};

  if (auto failure = co_await open_connection(*connection, prepared->target, options)) {
    co_return std::unexpected(std::move(*failure));
  }
  Outcome outcome;
  co_return co_await exchange_on(*connection, prepared->message, options, outcome);
}

}  // namespace

struct HttpConnection::Open {
  Open(const asio::any_io_executor& on, ssl::context& context, bool tls, std::string of)
      : executor(on), origin(std::move(of)), connection(on, context, tls) {}

  asio::any_io_executor executor;
  std::string origin;  // scheme, host and port
  Connection connection;
  // The address of the last request and what it names: a poller asks for
  // the same one every time, and it is read once.
  std::string url;
  Target target;
  // The time limit is one wait, moved on only when it fires: a request that
  // ends in time cancels nothing, since a cancelled wait costs a hand-off
  // between the runtime's workers of its own. None between requests.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  bool watching = false;  // the wait is pending
};

namespace {

// The handler holds the connection weakly: a connection closed while its
// wait is pending is freed at once, and the handler then finds nothing.
void watch(const std::shared_ptr<HttpConnection::Open>& open, std::chrono::steady_clock::time_point until) {
  open->watching = true;
  open->connection.timer.expires_at(until);
  open->connection.timer.async_wait([weak = std::weak_ptr<HttpConnection::Open>(open)](beast::error_code ec) {
    const auto open = weak.lock();
    if (!open) return;
    open->watching = false;
    // Between requests nothing is watched until the next one begins.
    if (ec || !open->deadline) return;
    if (std::chrono::steady_clock::now() < *open->deadline) return watch(open, *open->deadline);
    open->connection.timed_out = true;
    open->connection.stop();
  });
}

// Deadlines only grow on one connection, so a pending wait is never late.
void arm_time_limit(const std::shared_ptr<HttpConnection::Open>& open, std::chrono::steady_clock::time_point deadline) {
  open->connection.timed_out = false;
  open->deadline = deadline;
  if (!open->watching) watch(open, deadline);
}

bool is_resendable(HttpRequest::Method method) { return method == HttpRequest::Method::Get; }

}  // namespace

HttpConnection::HttpConnection(HttpClient client) : m_client(std::move(client)) {}

HttpConnection::~HttpConnection() { close(); }

bool HttpConnection::is_open() const { return m_open != nullptr; }

void HttpConnection::close() {
  if (!m_open) return;
  auto& connection = m_open->connection;
  m_open->deadline.reset();
  connection.timer.cancel();
  beast::error_code ignored;
  connection.lowest().socket().close(ignored);
  m_open.reset();
}

asio::awaitable<HttpClient::Result> HttpConnection::request(HttpRequest request) {
  // The client's shared part outlives this frame's suspensions with it.
  const auto shared = m_client.m_shared;
  const auto& options = shared->options;
  const bool resendable = is_resendable(request.method);
  const bool known = m_open && m_open->url == request.url;
  auto prepared = prepare(request, known ? &m_open->target : nullptr);
  if (!prepared) co_return std::unexpected(std::move(prepared.error()));
  const Target& target = prepared->target;
  const auto executor = co_await asio::this_coro::executor;
  auto origin = fmt::format("{}://{}:{}", target.tls ? "https" : "http", target.host, target.port);
  if (m_open && (m_open->origin != origin || m_open->executor != executor)) close();

  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (options.timeout) deadline = std::chrono::steady_clock::now() + *options.timeout;
  for (bool first_attempt = true;; first_attempt = false) {
    const bool reused = m_open != nullptr;
    if (!reused) m_open = std::make_shared<Open>(executor, *shared->context, target.tls, origin);
    // Held here too: closing below releases m_open while this frame still
    // reads what the attempt left.
    const auto open = m_open;
    if (open->url != request.url) {
      open->url = request.url;
      open->target = target;
    }
    if (deadline) arm_time_limit(open, *deadline);
    Outcome outcome;
    HttpClient::Result result = std::unexpected(HttpError{});
    std::optional<HttpError> not_opened;
    if (!reused) not_opened = co_await open_connection(open->connection, target, options);
    if (not_opened) {
      result = std::unexpected(std::move(*not_opened));
    } else {
      result = co_await exchange_on(open->connection, prepared->message, options, outcome);
    }
    const bool timed_out = open->connection.timed_out;
    open->deadline.reset();
    if (result && outcome.reusable) co_return result;
    if (m_open == open) close();
    // A kept connection that the server ended while it was idle fails the
    // next request before any byte of its answer. A GET, which the server
    // may be asked twice, is then sent once more on a new connection, within
    // the same time limit; nothing else is sent again.
    const bool stale =
        !result && reused && !outcome.answer_started && !timed_out &&
        (result.error().kind == HttpError::Kind::Send || result.error().kind == HttpError::Kind::Receive);
    if (!(stale && first_attempt && resendable)) co_return result;
  }
}

}  // namespace lumisk::net
