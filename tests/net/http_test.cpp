// The HTTP and HTTPS client against loopback servers whose certificates a
// test CA signed: trust and host names, methods with headers and bodies,
// chunked and cut-short answers, the size limit, the time limit, redirects,
// and the kept-alive connection.
#include "net/http.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <tuple>
#include <vector>

#include "runtime/runtime.h"
#include "support/eventually.h"
#include "support/http_server.h"
#include "support/row_name.h"
#include "support/test_ca.h"

namespace lumisk::net {
namespace {

using namespace std::chrono_literals;
using Kind = HttpError::Kind;

// Runs one request as a coroutine on the runtime's threads and blocks the calling test thread for
// its result. The wait is bounded, so a request that hangs becomes a failed check, not a hung test
// run.
HttpClient::Result send(Runtime& runtime, const HttpClient& client, HttpRequest request) {
  auto answer = asio::co_spawn(runtime.executor(), client.request(std::move(request)), asio::use_future);
  if (answer.wait_for(test::kEventually) != std::future_status::ready) {
    // Has the same kind as the client's own time limit but a different text, so a test that checks
    // the message can tell the two apart. The empty last field means that no status was read.
    return std::unexpected(HttpError{Kind::Timeout, "the test gave up waiting", {}});
  }
  // An exception that ended the coroutine is thrown again here, on the test's thread.
  return answer.get();
}

// For tests that need a working client: a refused configuration throws, which GoogleTest reports
// as a failure of the running test. A test of the refusal itself has to call HttpClient::create
// directly.
HttpClient make_client(Runtime& runtime, HttpOptions options) {
  auto client = HttpClient::create(runtime.executor(), std::move(options));
  if (!client) throw std::runtime_error(client.error());
  return *client;
}

// The body is captured by value because the handler runs long after this function has returned. It
// gives the same 200 to every request, whatever its method or target.
test::HttpServer::Handler answer_ok(std::string body) {
  return [body](const test::HttpServer::Received&, test::HttpServer::Reply& reply) {
    reply.write(test::HttpServer::answer(200, "OK", body));
  };
}

// One authority for every row: making its key is the slow part.
test::TestCa& shared_ca() {
  // Built on the first call and kept until the process ends, so the reference stays valid in every
  // test that takes it.
  static test::TestCa ca;
  return ca;
}

// The first flags set up one handshake: whom the certificate names, whether it signs itself,
// whether the client is given the test CA as its anchor, and whether it compares host names.
// `answers` is the expected outcome, and `reason` is read just when that is false.
struct HttpTlsRow {
  const char* name;
  const char* certificate_for;
  bool self_signed;
  bool anchor;
  bool check_host_name;
  bool answers;
  const char* reason;  // of a refused certificate
};

class NetHttpTls : public testing::TestWithParam<HttpTlsRow> {};

TEST_P(NetHttpTls, TlsTrustAndHostNames) {
  const HttpTlsRow& row = GetParam();
  test::TestCa& ca = shared_ca();
  Runtime runtime(2);
  test::HttpServer server(answer_ok("over tls"), ca.server_context(row.certificate_for, row.self_signed));
  HttpOptions options;
  // Without this the client has not been told of the test CA, so a certificate signed by it has no
  // known issuer.
  if (row.anchor) options.tls.trust_anchor_pem = ca.certificate_pem();
  options.tls.check_host_name = row.check_host_name;
  auto answer = send(runtime, make_client(runtime, options), HttpRequest{.url = server.url("/data")});
  if (!row.answers) {
    ASSERT_FALSE(answer.has_value()) << row.name;
    EXPECT_EQ(answer.error().kind, Kind::Tls) << row.name;
    // The start of the message is the client's fixed wording. The row's reason is looked for
    // separately, anywhere in the text, since it differs with what verification found.
    EXPECT_TRUE(answer.error().message.starts_with("TLS handshake failed: certificate verify failed"))
        << answer.error().message;
    // The reasons are OpenSSL's own verification texts, so these rows depend on its wording.
    EXPECT_NE(answer.error().message.find(row.reason), std::string::npos) << answer.error().message;
    // An empty journal shows that the handshake was refused before any request was sent: no header
    // or body reached a server that was not trusted.
    EXPECT_TRUE(server.journal().empty()) << row.name;
    return;
  }
  ASSERT_TRUE(answer.has_value()) << row.name << ": " << answer.error().message;
  EXPECT_EQ(answer->status, 200u);
  EXPECT_EQ(answer->body, "over tls");
}

// The two AnotherHostsCertificate rows differ just in the host-name check, which shows that the
// switch alone turns a refusal into an answer. SelfSigned has the anchor and the right address and
// still fails, because the anchor did not sign it.
INSTANTIATE_TEST_SUITE_P(
    Rows, NetHttpTls,
    testing::Values(
        HttpTlsRow{"SignedByTheAnchor", "127.0.0.1", false, true, true, true, ""},
        HttpTlsRow{"SystemStoreOnly", "127.0.0.1", false, false, true, false, "unable to get local issuer certificate"},
        HttpTlsRow{"AnotherHostsCertificate", "other.example", false, true, true, false, "IP address mismatch"},
        HttpTlsRow{"AnotherHostsCertificateCheckOff", "other.example", false, true, false, true, ""},
        HttpTlsRow{"SelfSigned", "127.0.0.1", true, true, true, false, "self-signed certificate"}),
    test::RowName{});

// The same server and certificate are asked for twice, first by name and then by address. The
// certificate names localhost, so what counts is the host written in the URL, not the machine that
// the connection reaches.
TEST(NetHttp, HostNameCertificateOnlyForThatName) {
  test::TestCa ca;
  Runtime runtime(1);
  test::HttpServer server(answer_ok("named"), ca.server_context("localhost"));
  HttpOptions options;
  options.tls.trust_anchor_pem = ca.certificate_pem();
  auto client = make_client(runtime, options);
  // The URL is put together by hand because server.url() names the server by its address, which is
  // the case tested further down.
  auto by_name = send(runtime, client, HttpRequest{.url = "https://localhost:" + std::to_string(server.port()) + "/"});
  ASSERT_TRUE(by_name.has_value()) << by_name.error().message;
  EXPECT_EQ(by_name->body, "named");
  auto by_address = send(runtime, client, HttpRequest{.url = server.url("/")});
  ASSERT_FALSE(by_address.has_value());
  EXPECT_NE(by_address.error().message.find("IP address mismatch"), std::string::npos) << by_address.error().message;
}

// What to send and what the server must then have seen. `path` serves as both the end of the URL
// and the expected request target, so a query in it has to arrive unchanged.
struct MethodRow {
  const char* name;
  HttpRequest::Method method;
  const char* path;
  std::string body;
  const char* method_text;
  const char* content_length;  // none when null
};

class NetHttpMethods : public testing::TestWithParam<MethodRow> {};

TEST_P(NetHttpMethods, MethodsSendTheirHeadersAndBodiesAsGiven) {
  const MethodRow& row = GetParam();
  test::TestCa& ca = shared_ca();
  Runtime runtime(2);
  test::HttpServer server(answer_ok("{}"), ca.server_context("127.0.0.1"));
  HttpOptions options;
  options.tls.trust_anchor_pem = ca.certificate_pem();
  auto client = make_client(runtime, options);
  HttpRequest request{.method = row.method,
                      .url = server.url(row.path),
                      .headers = {{"Authorization", "Bearer t0k"}, {"Client-Id", "abc"}},
                      .body = row.body};
  auto answer = send(runtime, client, request);
  ASSERT_TRUE(answer.has_value()) << row.name << ": " << answer.error().message;
  // The request has been answered by now, so it is in the journal, and as the single request to
  // this server it is the last entry.
  const auto got = server.journal().back();
  EXPECT_EQ(got.method, row.method_text) << row.name;
  EXPECT_EQ(got.target, row.path) << row.name;
  EXPECT_EQ(got.body, row.body) << row.name;
  // Host first, then the caller's headers in its order, nothing else of ours.
  std::vector<std::pair<std::string, std::string>> expected = {
      {"Host", "127.0.0.1:" + std::to_string(server.port())}, {"Authorization", "Bearer t0k"}, {"Client-Id", "abc"}};
  // Content-Length comes after the caller's headers. A GET or DELETE without a body has none,
  // while a POST without a body still says 0, so the server need not guess whether a body follows.
  if (row.content_length) expected.emplace_back("Content-Length", row.content_length);
  EXPECT_EQ(got.headers, expected) << row.name;
}

using Method = HttpRequest::Method;

// The expected lengths count the bytes of the body: {"type":"x"} has 12 and a=b has 3.
INSTANTIATE_TEST_SUITE_P(Rows, NetHttpMethods,
                         testing::Values(MethodRow{"Get", Method::Get, "/helix/users", "", "GET", nullptr},
                                         MethodRow{"DeleteWithAQuery", Method::Delete,
                                                   "/helix/eventsub/subscriptions?id=a1", "", "DELETE", nullptr},
                                         MethodRow{"PostWithABody", Method::Post, "/helix/eventsub/subscriptions",
                                                   R"({"type":"x"})", "POST", "12"},
                                         MethodRow{"PostWithoutABody", Method::Post, "/oauth2/revoke", "", "POST", "0"},
                                         MethodRow{"Patch", Method::Patch, "/thing", "a=b", "PATCH", "3"}),
                         test::RowName{});

TEST(NetHttp, FormBodiesAreEncoded) {
  // Keys are encoded as well as values, so "x y" becomes x+y. The & and = inside a value become
  // %26 and %3D; left as they are, they would split the value into further fields.
  EXPECT_EQ(
      form_encode({{"grant_type", "refresh_token"}, {"redirect_uri", "http://localhost:3000"}, {"x y", "a+b&c=d"}}),
      "grant_type=refresh_token&redirect_uri=http%3A%2F%2Flocalhost%3A3000&x+y=a%2Bb%26c%3Dd");
  EXPECT_EQ(form_encode({}), "");
  // The escape works on bytes: é is two bytes in UTF-8 and gives %C3%A9. The asterisk is escaped
  // too, while ~ stays, as in percent_encode.
  EXPECT_EQ(form_encode({{"a*b", "~ é"}}), "a%2Ab=~+%C3%A9");
}

TEST(NetHttp, PercentEncodingKeepsOnlyUnreservedCharacters) {
  EXPECT_EQ(percent_encode("http://localhost:3000"), "http%3A%2F%2Flocalhost%3A3000");
  // A blank becomes %20 by default; BlankAs::Plus, checked below, gives the + that form bodies
  // use.
  EXPECT_EQ(percent_encode("user:read:email chat:read"), "user%3Aread%3Aemail%20chat%3Aread");
  EXPECT_EQ(percent_encode("Az09-._~"), "Az09-._~");
  // The length of 11 is given because the text holds a zero byte, at which a plain C string would
  // end. The last byte, 0xff, checks that a char with its high bit set still gives two hex digits.
  EXPECT_EQ(percent_encode(std::string("a\0\n\r&=?#%+\xff", 11)), "a%00%0A%0D%26%3D%3F%23%25%2B%FF");
  EXPECT_EQ(percent_encode("a b", BlankAs::Plus), "a+b");
}

using Reply = test::HttpServer::Reply;
using Received = test::HttpServer::Received;

// Each row of the tables below runs over https and over plain http.
enum class Scheme { Https, Http };

// Builds names such as ChunkedHttps and ChunkedHttp. GoogleTest requires the names within a suite
// to be unique, and the row's name alone would occur once for each scheme.
template <class Row>
std::string row_and_scheme(const testing::TestParamInfo<std::tuple<Row, Scheme>>& info) {
  return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) == Scheme::Https ? "Https" : "Http");
}

// A row describes either an answer or a failure, and `status` decides which: other than 0, just
// `status` and `body` are compared; at 0, `kind`, `text` and `head` are.
struct AnswerRow {
  const char* name;
  std::function<void(const Received&, Reply&)> handler;
  unsigned status;               // 0: the request fails
  std::string body;              // of an answer
  // Has to be set in a row whose status is 0, as the test reads it without asking whether it is
  // there.
  std::optional<Kind> kind;      // of a failure
  const char* text;              // contained in the failure's message
  // None when the failure came before a response head could be read.
  std::optional<unsigned> head;  // the failure's status
};

class NetHttpAnswers : public testing::TestWithParam<std::tuple<AnswerRow, Scheme>> {};

TEST_P(NetHttpAnswers, AnswersAreReadWholeOrFailWithWhatHappened) {
  const auto& [row, scheme] = GetParam();
  const bool tls = scheme == Scheme::Https;
  test::TestCa& ca = shared_ca();
  Runtime runtime(2);
  const std::string name = std::string(row.name) + (tls ? " (https)" : " (http)");
  // A null context makes the server speak plain HTTP, and server.url() then has to give the
  // matching scheme.
  test::HttpServer server(row.handler, tls ? ca.server_context("127.0.0.1") : nullptr);
  HttpOptions options;
  options.tls.trust_anchor_pem = ca.certificate_pem();
  // Small enough for a 300-byte body to pass it, and the failure texts in the rows name this
  // number, so the two must change together.
  options.max_body_bytes = 256;
  auto answer = send(runtime, make_client(runtime, options), HttpRequest{.url = server.url("/")});
  if (row.status != 0) {
    ASSERT_TRUE(answer.has_value()) << name << ": " << answer.error().message;
    EXPECT_EQ(answer->status, row.status) << name;
    EXPECT_EQ(answer->body, row.body) << name;
    return;
  }
  ASSERT_FALSE(answer.has_value()) << name;
  EXPECT_EQ(answer.error().kind, *row.kind) << name << ": " << answer.error().message;
  EXPECT_NE(answer.error().message.find(row.text), std::string::npos) << name << ": " << answer.error().message;
  // A failure after the head still carries the status that was read: a body cut short after "200
  // OK" reports 200, while an answer that is not HTTP reports none.
  EXPECT_EQ(answer.error().status, row.head) << name;
}

std::vector<AnswerRow> answer_rows() {
  // The handlers that use this capture it by value, since they run after this function has
  // returned.
  const std::string big(300, 'x');
  // The Dropped rows announce more than they write. One promises 100 bytes and sends 10; the other
  // opens a chunk of size 10, which is hexadecimal for 16 bytes, and sends 3. In both, what did
  // arrive must not pass for a whole body.
  return {
      {"Chunked",
       [](const Received&, Reply& r) {
         // Two chunks of 5 and 6 bytes, then the chunk of size 0 that ends the body. The sizes and
         // line breaks between them must not show up in the result.
         r.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
       },
       200, "hello world", std::nullopt, "", std::nullopt},
      {"InPieces",
       [](const Received&, Reply& r) {
         // The announced 11 bytes come in two later writes of 5 and 6, so the client has to go on
         // reading until the length is reached.
         r.write("HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n");
         r.write("hello");
         r.write(" world");
       },
       200, "hello world", std::nullopt, "", std::nullopt},
      {"UntilTheEndOfTheStream",
       [](const Received&, Reply& r) { r.write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nno length"); }, 200,
       "no length", std::nullopt, "", std::nullopt},
      {"ARefusalIsAnAnswer",
       [](const Received&, Reply& r) { r.write(test::HttpServer::answer(409, "Conflict", "exists")); }, 409, "exists",
       std::nullopt, "", std::nullopt},
      {"ARedirectIsNotFollowed",
       [](const Received&, Reply& r) {
         // The body is empty and the target is another port: the expected 302 can come just from
         // this answer, not from the place it points to.
         r.write(test::HttpServer::answer(302, "Found", "", "Location: https://127.0.0.1:1/elsewhere\r\n"));
       },
       302, "", std::nullopt, "", std::nullopt},
      {"DroppedMidBody",
       [](const Received&, Reply& r) { r.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten.."); }, 0, "",
       Kind::Receive, "the server ended the connection before the whole response arrived", 200u},
      {"DroppedMidChunk",
       [](const Received&, Reply& r) { r.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc"); }, 0,
       "", Kind::Receive, "the server ended the connection before the whole response arrived", 200u},
      {"OversizedByItsLength", [big](const Received&, Reply& r) { r.write(test::HttpServer::answer(200, "OK", big)); },
       0, "", Kind::TooLarge, "the response body is larger than 256 bytes", 200u},
      {"OversizedInChunks",
       [big](const Received&, Reply& r) {
         r.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
         // Each chunk is hexadecimal 64, which is 100 bytes, so the body grows to 100, 200 and 300
         // and passes the limit of 256 in the third. No length was announced, so the limit has to
         // be kept while reading.
         for (int i = 0; i < 3; ++i) r.write("64\r\n" + big.substr(0, 100) + "\r\n");
         r.write("0\r\n\r\n");
       },
       0, "", Kind::TooLarge, "the response body is larger than 256 bytes", 200u},
      {"NotHttp", [](const Received&, Reply& r) { r.write("SSH-2.0-OpenSSH\r\n\r\n"); }, 0, "", Kind::Receive,
       "cannot read the response: ", std::nullopt},
  };
}

INSTANTIATE_TEST_SUITE_P(Rows, NetHttpAnswers,
                         testing::Combine(testing::ValuesIn(answer_rows()),
                                          testing::Values(Scheme::Https, Scheme::Http)),
                         row_and_scheme<AnswerRow>);

TEST(NetHttp, StatusTextUsesTheStandardPhraseAndHeadersAreFoundByAnyCase) {
  Runtime runtime(1);
  test::HttpServer server([](const test::HttpServer::Received&, test::HttpServer::Reply& r) {
    // The server's phrase is deliberately not the usual one: status_text() must go by the number
    // and say "Not Found".
    r.write(test::HttpServer::answer(404, "Nope", "", "X-Thing: 1\r\n"));
  });
  auto answer = send(runtime, make_client(runtime, {}), HttpRequest{.url = server.url("/")});
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_FALSE(answer->success());
  EXPECT_EQ(answer->status_text(), "404 Not Found");
  EXPECT_EQ(answer->header("x-thing"), "1");
  // A missing header is nullopt, which callers can tell from a header with an empty value.
  EXPECT_EQ(answer->header("X-Other"), std::nullopt);
}

// Both rows must end in a timeout; they differ in how far the answer got. `head` is the status the
// failure carries, or none when nothing was read before time ran out.
struct TimeLimitRow {
  const char* name;
  std::function<void(const Received&, Reply&)> handler;
  std::optional<unsigned> head;
};

class NetHttpTimeLimit : public testing::TestWithParam<TimeLimitRow> {};

TEST_P(NetHttpTimeLimit, TheTimeLimitCoversTheWholeRequest) {
  const TimeLimitRow& row = GetParam();
  test::TestCa& ca = shared_ca();
  Runtime runtime(2);
  test::HttpServer server(row.handler, ca.server_context("127.0.0.1"));
  HttpOptions options;
  options.tls.trust_anchor_pem = ca.certificate_pem();
  // Long enough for a loaded machine to make the handshake and read the
  // head inside it.
  options.timeout = 2000ms;
  // send() must wait longer than the client's 2000 ms; otherwise its own "gave up waiting" error
  // would come first and the message check below would fail.
  auto answer = send(runtime, make_client(runtime, options), HttpRequest{.url = server.url("/")});
  ASSERT_FALSE(answer.has_value()) << row.name;
  EXPECT_EQ(answer.error().kind, Kind::Timeout) << row.name << ": " << answer.error().message;
  EXPECT_EQ(answer.error().message, "the request timed out after 2000 ms") << row.name;
  EXPECT_EQ(answer.error().status, row.head) << row.name;
}

INSTANTIATE_TEST_SUITE_P(Rows, NetHttpTimeLimit,
                         testing::Values(TimeLimitRow{"NoAnswer", [](const Received&, Reply& r) { r.stall(); },
                                                      std::nullopt},
                                         TimeLimitRow{"HeadThenSilence",
                                                      [](const Received&, Reply& r) {
                                                        // The head is complete but just 4 of the 50
                                                        // announced bytes follow. The failure therefore
                                                        // carries 200, and shows that a head in time does
                                                        // not stop the clock.
                                                        r.write("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nsome");
                                                        r.stall();
                                                      },
                                                      200u}),
                         test::RowName{});

// `url` and `message` are fmt patterns filled in when the test runs, so a literal brace in either
// has to be doubled.
struct UnmadeRow {
  const char* name;
  std::string url;  // "{0}" stands for a port that nothing listens on
  std::vector<HttpHeader> headers;
  Kind kind;
  std::string message;  // "{0}" as in `url`
};

class NetHttpUnmade : public testing::TestWithParam<UnmadeRow> {};

TEST_P(NetHttpUnmade, RequestsThatCannotBeMadeSayWhy) {
  const UnmadeRow& row = GetParam();
  Runtime runtime(1);
  auto client = make_client(runtime, {});
  // A port that nothing listens on: bound, then released.
  std::uint16_t closed_port = 0;
  {
    asio::io_context io;
    // Port 0 lets the system choose a free port. The acceptor closes at the end of this block, so
    // that a connection to that port is refused.
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    closed_port = acceptor.local_endpoint().port();
  }
  auto answer = send(runtime, client,
                     HttpRequest{.url = fmt::format(fmt::runtime(row.url), closed_port), .headers = row.headers});
  ASSERT_FALSE(answer.has_value()) << row.name;
  EXPECT_EQ(answer.error().kind, row.kind) << row.name;
  // A pattern without "{0}" simply ignores the port, so the same call serves every row.
  EXPECT_EQ(answer.error().message, fmt::format(fmt::runtime(row.message), closed_port)) << row.name;
}

// The header rows aim at port 1 but expect InvalidRequest, not Connect: headers are checked before
// any connection is tried. A line break sent as given would end the Authorization line and make
// X-Evil a header of its own.
INSTANTIATE_TEST_SUITE_P(Rows, NetHttpUnmade,
                         testing::Values(UnmadeRow{"NothingListening",
                                                   "https://127.0.0.1:{0}/",
                                                   {},
                                                   Kind::Connect,
                                                   "cannot connect to 127.0.0.1:{0}: Connection refused"},
                                         UnmadeRow{
                                             "AnotherScheme",
                                             "ftp://127.0.0.1/",
                                             {},
                                             Kind::InvalidRequest,
                                             "invalid HTTP URL ftp://127.0.0.1/: the scheme must be http or https"},
                                         // Not 127.0.0.1 with a path of ".example:1/".
                                         UnmadeRow{"AHostThatOnlyBeginsWithAnIpv4Address",
                                                   "http://127.0.0.1.example:1/",
                                                   {},
                                                   Kind::InvalidRequest,
                                                   "invalid HTTP URL http://127.0.0.1.example:1/: malformed host"},
                                         UnmadeRow{"ALineBreakInAHeaderValue",
                                                   "http://127.0.0.1:1/",
                                                   {{"Authorization", "Bearer a\r\nX-Evil: 1"}},
                                                   Kind::InvalidRequest,
                                                   "invalid value for the header Authorization"},
                                         UnmadeRow{"ABlankInAHeaderName",
                                                   "http://127.0.0.1:1/",
                                                   {{"Bad Name", "v"}},
                                                   Kind::InvalidRequest,
                                                   "invalid header name \"Bad Name\""}),
                         test::RowName{});

TEST(NetHttp, AClientWithAnAnchorThatIsNoCertificateIsNotMade) {
  Runtime runtime(1);
  HttpOptions bad;
  bad.tls.trust_anchor_pem = "not a certificate";
  // Calls create directly, since make_client would throw on the refusal that is wanted here. A bad
  // anchor is reported when the client is made, not at its first request.
  auto refused = HttpClient::create(runtime.executor(), bad);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "the trust anchor is not a PEM certificate");
}

// Like send, but for a connection that carries state from one request to the next. The runtime has
// several threads, so the coroutine runs on a strand, and callers pass the same one each time.
// `kept` is used by reference and has to outlive the request.
HttpClient::Result send_kept(const asio::strand<asio::any_io_executor>& strand, HttpConnection& kept,
                             HttpRequest request) {
  auto answer = asio::co_spawn(strand, kept.request(std::move(request)), asio::use_future);
  if (answer.wait_for(test::kEventually) != std::future_status::ready) {
    return std::unexpected(HttpError{Kind::Timeout, "the test gave up waiting", {}});
  }
  return answer.get();
}

using Ending = Reply::Ending;

// The third request is not described because it must succeed in every row. The two counts then
// tell the cases apart: 1 connection means it was kept, 2 that it was opened again.
struct KeptRow {
  const char* name;
  std::function<void(Reply&)> first;   // the server's first answer
  std::function<void(Reply&)> second;  // and its second
  Method method;                       // of the second request
  // More than one kind may be listed because a write to a connection the peer has ended can fail
  // itself, or succeed and leave the failure to the read.
  std::vector<Kind> failures;          // how the second request may fail; none: it is answered
  std::size_t connections;             // after the third request
  std::size_t received;                // requests that reached the server
};

void answer_fine(Reply& r) { r.write(test::HttpServer::answer(200, "OK", "fine")); }

class NetHttpKept : public testing::TestWithParam<std::tuple<KeptRow, Scheme>> {};

// Three requests on one kept connection; how the server answers the first
// two decides whether the connection lives on.
TEST_P(NetHttpKept, KeptConnectionIsReusedAndOpenedAgainWhenItEnds) {
  const auto& [row, scheme] = GetParam();
  const bool tls = scheme == Scheme::Https;
  test::TestCa& ca = shared_ca();
  Runtime runtime(2);
  const std::string name = std::string(row.name) + (tls ? " (https)" : " (http)");
  // Counts requests over all connections, so the choice of handler carries on after a reconnect.
  // It is atomic because the handler does not run on the test's thread.
  std::atomic<int> seen{0};
  test::HttpServer server(
      [&](const test::HttpServer::Received&, Reply& r) {
        const int n = ++seen;
        // The number is that of requests received, not sent. When the POST row's second request
        // does not arrive, "/3" is the second one seen and `second` answers it, so that row needs
        // `second` to give "fine".
        if (n == 1) return row.first(r);
        if (n == 2) return row.second(r);
        answer_fine(r);
      },
      tls ? ca.server_context("127.0.0.1") : nullptr, 0, test::HttpServer::Connections::KeepAlive);
  HttpOptions options;
  options.tls.trust_anchor_pem = ca.certificate_pem();
  options.timeout = 2000ms;
  HttpConnection kept(make_client(runtime, options));
  const auto strand = asio::make_strand(runtime.executor());
  auto first = send_kept(strand, kept, HttpRequest{.url = server.url("/1")});
  // The first request succeeds in every row, even where the server ends the connection right after
  // it: the answer was whole, and the ending shows at the next request.
  ASSERT_TRUE(first.has_value()) << name << ": " << first.error().message;
  auto second = send_kept(strand, kept, HttpRequest{.method = row.method, .url = server.url("/2")});
  if (row.failures.empty()) {
    ASSERT_TRUE(second.has_value()) << name << ": " << second.error().message;
    EXPECT_EQ(second->status, 200u) << name;
  } else {
    ASSERT_FALSE(second.has_value()) << name;
    EXPECT_NE(std::ranges::find(row.failures, second.error().kind), row.failures.end())
        << name << ": " << second.error().message;
  }
  auto third = send_kept(strand, kept, HttpRequest{.url = server.url("/3")});
  ASSERT_TRUE(third.has_value()) << name << ": " << third.error().message;
  EXPECT_EQ(third->body, "fine") << name;
  // Counts what the server accepted, so a needless reconnect fails the row just as a missing one
  // does.
  EXPECT_EQ(server.connections(), row.connections) << name;
  const auto journal = server.journal();
  // Shows whether a request was repeated or lost. A GET sent again after a dead connection is
  // received once, which gives 3; the POST that is not sent again leaves 2.
  EXPECT_EQ(journal.size(), row.received) << name;
  ASSERT_FALSE(journal.empty()) << name;
  EXPECT_EQ(journal.back().target, "/3") << name;
  // Connections are numbered from 1, so the last request has to have come over the newest one.
  EXPECT_EQ(journal.back().connection, row.connections) << name;
  kept.close();
  EXPECT_FALSE(kept.is_open()) << name;
  // is_open() changes at once, but the server notices the end in its own time, hence the wait.
  EXPECT_TRUE(test::eventually([&] { return server.open_connections() == 0; })) << name;
}

std::vector<KeptRow> kept_rows() {
  const auto fine = answer_fine;
  // Makes a handler that answers in full and then ends the connection, so the client is left
  // holding one that is already dead.
  const auto fine_then = [](Ending ending) {
    return [ending](Reply& r) {
      answer_fine(r);
      r.close(ending);
    };
  };
  // Sending a GET again repeats no effect, but a POST might already have been carried out, so it
  // fails instead. Bytes beyond the answer cost the connection because the next request would read
  // them as the start of its own answer.
  return {
      {"Kept", fine, fine, Method::Get, {}, 1, 3},
      {"ConnectionClose",
       fine,
       [](Reply& r) { r.write(test::HttpServer::answer(200, "OK", "last", "Connection: close\r\n")); },
       Method::Get,
       {},
       2,
       3},
      {"Http10",
       fine,
       [](Reply& r) { r.write("HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nlast"); },
       Method::Get,
       {},
       2,
       3},
      {"ABodyUpToTheEndOfTheStream",
       fine,
       [](Reply& r) {
         // With neither a length nor chunks, the end of the stream is what ends the body. The
         // handler therefore has to close, or the client would wait until its time limit.
         r.write("HTTP/1.1 200 OK\r\n\r\nlast");
         r.close(Ending::Graceful);
       },
       Method::Get,
       {},
       2,
       3},
      {"BytesBeyondTheAnswer",
       fine,
       [](Reply& r) { r.write(test::HttpServer::answer(200, "OK", "last") + "HTTP/1.1 200 OK\r\n"); },
       Method::Get,
       {},
       2,
       3},
      {"EndedAfterAnAnswerTheGetIsSentAgain", fine_then(Ending::Graceful), fine, Method::Get, {}, 2, 3},
      {"EndedWithoutAWordTheGetIsSentAgain", fine_then(Ending::Abrupt), fine, Method::Get, {}, 2, 3},
      {"EndedAfterAnAnswerAPostIsNotSentAgain",
       fine_then(Ending::Graceful),
       fine,
       Method::Post,
       {Kind::Send, Kind::Receive},
       2,
       2},
      {"AnAnswerCutShort",
       fine,
       [](Reply& r) {
         // Part of the answer has arrived, so even this GET is not sent again: it fails, and the
         // server's count stays at 3.
         r.write("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nsome");
         r.close(Ending::Abrupt);
       },
       Method::Get,
       {Kind::Receive},
       2,
       3},
      {"NoAnswerInTime", fine, [](Reply& r) { r.stall(); }, Method::Get, {Kind::Timeout}, 2, 3},
  };
}

INSTANTIATE_TEST_SUITE_P(Rows, NetHttpKept,
                         testing::Combine(testing::ValuesIn(kept_rows()), testing::Values(Scheme::Https, Scheme::Http)),
                         row_and_scheme<KeptRow>);

TEST(NetHttp, KeptConnectionFollowsTheServerAskedFor) {
  Runtime runtime(2);
  test::HttpServer one(answer_ok("one"), nullptr, 0, test::HttpServer::Connections::KeepAlive);
  test::HttpServer two(answer_ok("two"), nullptr, 0, test::HttpServer::Connections::KeepAlive);
  HttpConnection kept(make_client(runtime, {}));
  const auto strand = asio::make_strand(runtime.executor());
  // The first two requests share a connection, the third opens one to the other server, and the
  // fourth has to open a new one to the first. That gives 2 and 1, so one connection is held at a
  // time, not one for each server.
  for (const auto* server : {&one, &one, &two, &one}) {
    auto answer = send_kept(strand, kept, HttpRequest{.url = server->url("/")});
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_EQ(answer->body, server == &one ? "one" : "two");
  }
  EXPECT_EQ(one.connections(), 2u);
  EXPECT_EQ(two.connections(), 1u);
}

// Linux lists each thread of the process as an entry in this directory.
std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// The resolver answers on a thread of its own, started by its first use: a
// host that is an address must not start it, by either client.
TEST(NetHttp, AnAddressIsDialledWithoutTheResolver) {
  test::HttpServer server(answer_ok("dialled"));
  Runtime runtime(1);
  auto client = make_client(runtime, {});
  HttpConnection kept(client);
  const auto strand = asio::make_strand(runtime.executor());
  // Taken after the server, the runtime and both clients exist, so that their threads are part of
  // the baseline.
  const auto threads = thread_count();
  // Each client asks twice, so the kept one is covered both when it dials and when it has a
  // connection already.
  for (int i = 0; i < 2; ++i) {
    auto once = send(runtime, client, HttpRequest{.url = server.url("/")});
    ASSERT_TRUE(once.has_value()) << once.error().message;
    auto on_kept = send_kept(strand, kept, HttpRequest{.url = server.url("/")});
    ASSERT_TRUE(on_kept.has_value()) << on_kept.error().message;
  }
  EXPECT_EQ(thread_count(), threads);
  // A name starts it: the count would see it.
  (void)send(runtime, client, HttpRequest{.url = "http://localhost:" + std::to_string(server.port()) + "/"});
  // The result of the request by name is ignored, as just the thread it starts matters. Without
  // this check, the equality above would also hold if the count could not see a resolver thread at
  // all.
  EXPECT_EQ(thread_count(), threads + 1);
}

TEST(NetHttp, ConcurrentRequestsAndTheCallbackForm) {
  Runtime runtime(2);
  test::HttpServer server([](const test::HttpServer::Received& got, test::HttpServer::Reply& r) {
    // Sends the target back as the body, so that each answer can be matched to the request that
    // asked for it.
    r.write(test::HttpServer::answer(200, "OK", got.target));
  });
  auto client = make_client(runtime, {});
  std::vector<std::future<HttpClient::Result>> answers;
  for (int i = 0; i < 8; ++i) {
    // All eight are started before the first is waited for, so they overlap on one shared client.
    answers.push_back(asio::co_spawn(runtime.executor(),
                                     client.request(HttpRequest{.url = server.url("/n" + std::to_string(i))}),
                                     asio::use_future));
  }
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(answers[i].wait_for(test::kEventually), std::future_status::ready);
    auto answer = answers[i].get();
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_EQ(answer->body, "/n" + std::to_string(i));
  }
  std::promise<HttpClient::Result> called;
  // The callback runs on the runtime and refers to the local promise, which must therefore outlive
  // it; the wait below sees to that when the answer comes in time.
  client.request(HttpRequest{.url = server.url("/cb")}, [&](HttpClient::Result r) { called.set_value(std::move(r)); });
  // Taking the future after the request has started loses nothing: the promise keeps a value that
  // was set earlier.
  auto future = called.get_future();
  ASSERT_EQ(future.wait_for(test::kEventually), std::future_status::ready);
  auto answer = future.get();
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(answer->body, "/cb");
}

}  // namespace
}  // namespace lumisk::net
