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

#include "net/target.h"

namespace lumisk::net {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
constexpr auto as_tuple_awaitable = asio::as_tuple(asio::use_awaitable);
constexpr std::uint32_t kMaxHeadBytes = 64 * 1024;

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

// What the time limit must reach: it ends whichever step is waiting.
struct Connection {
  explicit Connection(const asio::strand<asio::any_io_executor>& strand, ssl::context& context, bool tls)
      : resolver(strand), timer(strand) {
    if (tls) {
      secure.emplace(strand, context);
    } else {
      plain.emplace(strand);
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
  bool timed_out = false;
};

template <class Stream>
asio::awaitable<HttpClient::Result> exchange(Stream& stream, Connection& connection,
                                             http::request<http::string_body>& req, const HttpOptions& options,
                                             const std::function<HttpError()>& timed_out) {
  auto [write_ec, written] = co_await http::async_write(stream, req, as_tuple_awaitable);
  (void)written;
  if (connection.timed_out) co_return std::unexpected(timed_out());
  if (write_ec)
    co_return std::unexpected(error(HttpError::Kind::Send, "cannot send the request: " + write_ec.message()));

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.header_limit(kMaxHeadBytes);
  parser.body_limit(options.max_body_bytes);
  auto [read_ec, read] = co_await http::async_read(stream, buffer, parser, as_tuple_awaitable);
  (void)read;
  std::optional<unsigned> status;
  if (parser.is_header_done()) status = parser.get().result_int();
  if (connection.timed_out) {
    auto failure = timed_out();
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
  auto message = parser.release();
  HttpResponse response;
  response.status = message.result_int();
  for (const auto& field : message) {
    response.headers.push_back(HttpHeader{std::string(field.name_string()), std::string(field.value())});
  }
  response.body = std::move(message.body());
  co_return response;
}

}  // namespace

struct HttpClient::Shared {
  asio::any_io_executor executor;
  HttpOptions options;
  std::shared_ptr<ssl::context> context;
};

std::string percent_encode(std::string_view text, bool blank_as_plus) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const bool letter_or_digit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (letter_or_digit || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else if (c == ' ' && blank_as_plus) {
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
    out += percent_encode(name, true);
    out += '=';
    out += percent_encode(value, true);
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
  auto target = parse_target(request.url, "HTTP", "http", "https");
  if (!target) co_return std::unexpected(error(HttpError::Kind::InvalidRequest, target.error()));
  http::request<http::string_body> req(verb_of(request.method), target->path, 11);
  req.set(http::field::host, target->host_header);
  for (const auto& header : request.headers) {
    if (auto refused = check_header(header))
      co_return std::unexpected(error(HttpError::Kind::InvalidRequest, *refused));
    req.insert(header.name, header.value);
  }
  const bool has_body = !request.body.empty() || request.method == HttpRequest::Method::Post ||
                        request.method == HttpRequest::Method::Patch;
  req.body() = std::move(request.body);
  if (has_body) req.content_length(req.body().size());

  auto strand = co_await asio::this_coro::executor;
  auto connection =
      std::make_shared<Connection>(asio::strand<asio::any_io_executor>(strand), *shared->context, target->tls);
  if (options.timeout) {
    connection->timer.expires_after(*options.timeout);
    connection->timer.async_wait([connection](beast::error_code ec) {
      if (ec) return;
      connection->timed_out = true;
      connection->stop();
    });
  }
  const auto timed_out = [&options] {
    return error(HttpError::Kind::Timeout, fmt::format("the request timed out after {} ms", options.timeout->count()));
  };
  struct Finish {
    std::shared_ptr<Connection> connection;
    ~Finish() {
      connection->timer.cancel();
      beast::error_code ignored;
      connection->lowest().socket().close(ignored);
    }
  } finish{connection};

  auto [resolve_ec, endpoints] =
      co_await connection->resolver.async_resolve(target->host, target->port, as_tuple_awaitable);
  if (connection->timed_out) co_return std::unexpected(timed_out());
  if (resolve_ec) {
    co_return std::unexpected(
        error(HttpError::Kind::Resolve, fmt::format("cannot resolve {}: {}", target->host, resolve_ec.message())));
  }
  auto [connect_ec, endpoint] = co_await connection->lowest().async_connect(endpoints, as_tuple_awaitable);
  (void)endpoint;
  if (connection->timed_out) co_return std::unexpected(timed_out());
  if (connect_ec) {
    co_return std::unexpected(error(
        HttpError::Kind::Connect, fmt::format("cannot connect to {}: {}", target->host_header, connect_ec.message())));
  }
  // A request is one write; Nagle would only hold its last segment back.
  beast::error_code no_delay_ec;
  connection->lowest().socket().set_option(tcp::no_delay(true), no_delay_ec);
  if (!connection->secure) co_return co_await exchange(*connection->plain, *connection, req, options, timed_out);

  auto& tls = *connection->secure;
  if (auto refused = prepare_client_session(tls.native_handle(), target->host, options.tls)) {
    co_return std::unexpected(error(HttpError::Kind::Tls, *refused));
  }
  auto [tls_ec] = co_await tls.async_handshake(ssl::stream_base::client, as_tuple_awaitable);
  if (connection->timed_out) co_return std::unexpected(timed_out());
  if (tls_ec) {
    co_return std::unexpected(
        error(HttpError::Kind::Tls, "TLS handshake failed: " + handshake_failure_text(tls_ec, tls.native_handle())));
  }
  co_return co_await exchange(tls, *connection, req, options, timed_out);
}

}  // namespace

}  // namespace lumisk::net
