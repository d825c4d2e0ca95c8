// The headless WebSocket client over TLS against loopback servers whose
// certificates a test CA signed: the trust anchor, the host-name check and
// its switch, and the time limit of the opening.
#include "net/websocket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "runtime/runtime.h"
#include "support/accept_within.h"
#include "support/eventually.h"
#include "support/row_name.h"
#include "support/test_ca.h"

namespace lumisk::net {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Accepts one connection: TLS with `context`, then echoes one message.
class TlsEchoOnce {
 public:
  explicit TlsEchoOnce(std::shared_ptr<asio::ssl::context> context)
      : m_context(std::move(context)), m_acceptor(m_io, {asio::ip::make_address("127.0.0.1"), 0}) {
    m_thread = std::thread([this] {
      tcp::socket socket(m_io);
      if (!test::accept_within(m_acceptor, socket)) return;
      try {
        websocket::stream<beast::ssl_stream<tcp::socket>> ws(std::move(socket), *m_context);
        ws.next_layer().handshake(asio::ssl::stream_base::server);
        ws.accept();
        beast::flat_buffer buffer;
        ws.read(buffer);
        ws.text(true);
        ws.write(buffer.data());
        ws.read(buffer);  // until the client closes
      } catch (const std::exception&) {
        // the client refused us or went away
      }
    });
  }
  ~TlsEchoOnce() { m_thread.join(); }
  std::string url() const { return "wss://127.0.0.1:" + std::to_string(m_acceptor.local_endpoint().port()) + "/"; }

 private:
  std::shared_ptr<asio::ssl::context> m_context;
  asio::io_context m_io;
  tcp::acceptor m_acceptor;
  std::thread m_thread;
};

struct Opened {
  std::expected<std::shared_ptr<WebSocket>, std::string> socket;
  std::shared_ptr<std::promise<std::string>> first_text;
};

Opened open(Runtime& runtime, const std::string& url, WebSocketOptions options) {
  auto text = std::make_shared<std::promise<std::string>>();
  auto once = std::make_shared<std::once_flag>();
  auto on_frame = [text, once](Frame f) {
    if (f.kind == Frame::Kind::Text) std::call_once(*once, [&] { text->set_value(f.payload); });
  };
  auto socket =
      asio::co_spawn(runtime.executor(), WebSocket::open(runtime.executor(), url, options, on_frame), asio::use_future)
          .get();
  return {std::move(socket), text};
}

struct TlsRow {
  const char* name;
  const char* certificate_for;
  bool self_signed;
  bool anchor;
  bool check_host_name;
  bool opens;
};

class NetWebSocketTls : public testing::TestWithParam<TlsRow> {
 protected:
  // One authority for every row: making its key is the slow part.
  static test::TestCa& ca() {
    static test::TestCa authority;
    return authority;
  }
};

TEST_P(NetWebSocketTls, TlsTrustAndHostNames) {
  const TlsRow& row = GetParam();
  Runtime runtime(2);
  TlsEchoOnce server(ca().server_context(row.certificate_for, row.self_signed));
  WebSocketOptions options;
  if (row.anchor) options.tls.trust_anchor_pem = ca().certificate_pem();
  options.tls.check_host_name = row.check_host_name;
  auto opened = open(runtime, server.url(), options);
  if (!row.opens) {
    ASSERT_FALSE(opened.socket.has_value()) << row.name;
    EXPECT_TRUE(opened.socket.error().starts_with("TLS handshake failed: ")) << opened.socket.error();
    EXPECT_NE(opened.socket.error().find("certificate verify failed"), std::string::npos) << opened.socket.error();
    return;
  }
  ASSERT_TRUE(opened.socket.has_value()) << row.name << ": " << opened.socket.error();
  std::promise<bool> sent;
  (*opened.socket)->send_text("over tls", [&](auto r) { sent.set_value(r.has_value()); });
  EXPECT_TRUE(sent.get_future().get()) << row.name;
  auto echo = opened.first_text->get_future();
  ASSERT_EQ(echo.wait_for(test::kEventually), std::future_status::ready) << row.name;
  EXPECT_EQ(echo.get(), "over tls");
  (*opened.socket)->shut(CloseInfo{1000, ""});
}

INSTANTIATE_TEST_SUITE_P(Rows, NetWebSocketTls,
                         testing::Values(TlsRow{"SignedByTheAnchor", "127.0.0.1", false, true, true, true},
                                         TlsRow{"SystemStoreOnly", "127.0.0.1", false, false, true, false},
                                         TlsRow{"AnotherHostsCertificate", "other.example", false, true, true, false},
                                         TlsRow{"AnotherHostsCertificateCheckOff", "other.example", false, true, false,
                                                true},
                                         TlsRow{"SelfSigned", "127.0.0.1", true, true, true, false}),
                         test::RowName{});

TEST(NetWebSocket, RefusesAnAnchorThatIsNoCertificate) {
  Runtime runtime(1);
  WebSocketOptions options;
  options.tls.trust_anchor_pem = "not a certificate";
  auto opened = open(runtime, "wss://127.0.0.1:1/", options);
  ASSERT_FALSE(opened.socket.has_value());
  EXPECT_EQ(opened.socket.error(), "the trust anchor is not a PEM certificate");
}

// A server that accepts TCP and then says nothing: the opening ends at its limit.
TEST(NetWebSocket, TheOpeningEndsAtItsTimeLimit) {
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  std::thread server([&] {
    tcp::socket socket(io);
    if (!test::accept_within(acceptor, socket)) return;
    std::this_thread::sleep_for(2s);
  });
  Runtime runtime(1);
  WebSocketOptions options;
  options.open_timeout = 300ms;
  auto opened = open(runtime, "ws://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/", options);
  server.join();
  ASSERT_FALSE(opened.socket.has_value());
  EXPECT_EQ(opened.socket.error(), "WebSocket handshake failed: timed out after 300 ms");
}

// A send made from a finished send's callback, while another message still
// waits, once started a second write beside the one in flight and freed its
// payload: every message arrives exactly once.
TEST(NetWebSocket, ASendFromASentCallbackKeepsOneWriteAtATime) {
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  std::thread server([&] {
    tcp::socket socket(io);
    if (!test::accept_within(acceptor, socket)) return;
    try {
      websocket::stream<tcp::socket> ws(std::move(socket));
      ws.accept();
      for (;;) {
        beast::flat_buffer buffer;
        ws.read(buffer);
        ws.text(true);
        ws.write(buffer.data());
      }
    } catch (const std::exception&) {
      // the client closed
    }
  });
  Runtime runtime(2);
  auto frames = std::make_shared<std::vector<std::string>>();
  auto mutex = std::make_shared<std::mutex>();
  auto on_frame = [frames, mutex](Frame f) {
    if (f.kind != Frame::Kind::Text) return;
    std::lock_guard lock(*mutex);
    frames->push_back(f.payload);
  };
  const auto url = "ws://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/";
  auto socket =
      asio::co_spawn(runtime.executor(), WebSocket::open(runtime.executor(), url, {}, on_frame), asio::use_future)
          .get();
  ASSERT_TRUE(socket.has_value()) << socket.error();
  std::vector<std::string> sent;
  for (int round = 0; round < 20; ++round) {
    const auto tag = std::to_string(round);
    auto ws = *socket;
    ws->send_text("a" + tag, [ws, tag](auto) { ws->send_text("c" + tag, [](auto) {}); });
    ws->send_text("b" + tag, [](auto) {});
    sent.insert(sent.end(), {"a" + tag, "b" + tag, "c" + tag});
  }
  const auto count = [&] {
    std::lock_guard lock(*mutex);
    return frames->size();
  };
  EXPECT_TRUE(test::eventually([&] { return count() >= sent.size(); }));
  test::quiet_period(100ms);
  {
    std::lock_guard lock(*mutex);
    std::vector<std::string> got = *frames;
    std::sort(got.begin(), got.end());
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(got, sent);
  }
  (*socket)->shut(CloseInfo{1000, ""});
  server.join();
}

// The peer's Close reaches the user the moment it is read, while the peer
// still holds the TCP connection open; a send after it is refused, and the
// end of the transport later delivers no second Close.
TEST(NetWebSocket, APeersCloseIsDeliveredBeforeTheTransportEnds) {
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  std::promise<void> let_go;
  auto released = let_go.get_future();
  std::thread server([&] {
    tcp::socket socket(io);
    if (!test::accept_within(acceptor, socket)) return;
    try {
      websocket::stream<tcp::socket> ws(std::move(socket));
      ws.accept();
      // A final close frame, unmasked, with code 4000 and reason "bye".
      const std::string close{'\x88', '\x05', '\x0f', '\xa0', 'b', 'y', 'e'};
      asio::write(ws.next_layer(), asio::buffer(close));
      released.wait();
    } catch (const std::exception&) {
      // the client went away
    }
  });
  // Also when a check below fails: the server lets go and ends.
  struct Release {
    std::promise<void>& let_go;
    std::thread& server;
    ~Release() {
      let_go.set_value();
      server.join();
    }
  };
  std::optional<Release> release(std::in_place, let_go, server);
  Runtime runtime(2);
  auto frames = std::make_shared<std::vector<Frame>>();
  auto mutex = std::make_shared<std::mutex>();
  auto on_frame = [frames, mutex](Frame f) {
    std::lock_guard lock(*mutex);
    frames->push_back(std::move(f));
  };
  auto closes = [&] {
    std::lock_guard lock(*mutex);
    return std::count_if(frames->begin(), frames->end(), [](const Frame& f) { return f.kind == Frame::Kind::Close; });
  };
  const auto url = "ws://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/";
  auto socket =
      asio::co_spawn(runtime.executor(), WebSocket::open(runtime.executor(), url, {}, on_frame), asio::use_future)
          .get();
  ASSERT_TRUE(socket.has_value()) << socket.error();
  EXPECT_TRUE(test::eventually([&] { return closes() == 1; }));
  {
    std::lock_guard lock(*mutex);
    ASSERT_FALSE(frames->empty());
    ASSERT_TRUE(frames->back().close.has_value());
    EXPECT_EQ(frames->back().close->code, 4000);
    EXPECT_EQ(frames->back().close->reason, "bye");
  }
  auto sent = std::make_shared<std::promise<std::expected<void, std::string>>>();
  (*socket)->send_text("late", [sent](std::expected<void, std::string> r) { sent->set_value(std::move(r)); });
  auto answer = sent->get_future();
  ASSERT_EQ(answer.wait_for(test::kEventually), std::future_status::ready);
  auto refused = answer.get();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "WebSocket connection closed");
  release.reset();
  test::quiet_period(200ms);
  EXPECT_EQ(closes(), 1);
}

// A close the peer never answers ends at its limit: the peer has our Close
// and sees the transport end, instead of the socket staying half closed
// for the library's own 30 s.
TEST(NetWebSocket, ACloseThePeerNeverAnswersEndsAtItsLimit) {
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  std::promise<std::string> heard;
  std::atomic<int> server_fd{-1};
  std::thread server([&] {
    tcp::socket socket(io);
    if (!test::accept_within(acceptor, socket)) return heard.set_value("no client");
    server_fd = socket.native_handle();
    std::string bytes;
    try {
      websocket::stream<tcp::socket> ws(std::move(socket));
      ws.accept();
      // Reads what the client sends until it ends the transport, and answers nothing.
      std::array<char, 256> chunk{};
      for (;;) {
        beast::error_code ec;
        const std::size_t n = ws.next_layer().read_some(asio::buffer(chunk), ec);
        bytes.append(chunk.data(), n);
        if (ec) break;
      }
    } catch (const std::exception& e) {
      bytes = e.what();
    }
    heard.set_value(bytes);
  });
  Runtime runtime(2);
  auto last = std::make_shared<std::promise<Frame>>();
  auto on_frame = [last](Frame f) {
    if (f.kind == Frame::Kind::Close) last->set_value(std::move(f));
  };
  WebSocketOptions options;
  options.close_timeout = 300ms;
  const auto url = "ws://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/";
  auto socket =
      asio::co_spawn(runtime.executor(), WebSocket::open(runtime.executor(), url, options, on_frame), asio::use_future)
          .get();
  ASSERT_TRUE(socket.has_value()) << socket.error();
  (*socket)->shut(CloseInfo{1001, ""});
  auto answer = heard.get_future();
  const bool ended = answer.wait_for(test::kEventually) == std::future_status::ready;
  if (!ended && server_fd >= 0) ::shutdown(server_fd, SHUT_RDWR);  // ends the server's read, so the join returns
  server.join();
  ASSERT_TRUE(ended) << "the transport did not end";
  // One masked Close of two bytes: 1001.
  const std::string bytes = answer.get();
  ASSERT_EQ(bytes.size(), 8U) << bytes;
  const auto byte = [&](std::size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[at])); };
  EXPECT_EQ(byte(0), 0x88U);
  EXPECT_EQ(byte(1), 0x82U);
  // The code, unmasked with the frame's key.
  EXPECT_EQ(((byte(6) ^ byte(2)) << 8) | (byte(7) ^ byte(3)), 1001U);
  auto closed = last->get_future();
  ASSERT_EQ(closed.wait_for(test::kEventually), std::future_status::ready);
  EXPECT_FALSE(closed.get().close.has_value());
}

struct EndRow {
  const char* name;
  std::string bytes;  // what the server writes after the handshake, then it ends the connection
  bool failed;
};

class NetWebSocketEnd : public testing::TestWithParam<EndRow> {};

// A transport that ends without a close frame is the last frame all the
// same: with nothing to say at its plain end, with the failure's text when
// the peer broke the protocol.
TEST_P(NetWebSocketEnd, ATransportThatEndsWithoutACloseSaysWhetherItFailed) {
  const EndRow& row = GetParam();
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  std::thread server([&] {
    tcp::socket socket(io);
    if (!test::accept_within(acceptor, socket)) return;
    try {
      websocket::stream<tcp::socket> ws(std::move(socket));
      ws.accept();
      if (!row.bytes.empty()) asio::write(ws.next_layer(), asio::buffer(row.bytes));
      ws.next_layer().shutdown(tcp::socket::shutdown_both);
    } catch (const std::exception&) {
      // the client went away
    }
  });
  Runtime runtime(2);
  auto last = std::make_shared<std::promise<Frame>>();
  auto on_frame = [last](Frame f) {
    if (f.kind == Frame::Kind::Close) last->set_value(std::move(f));
  };
  const auto url = "ws://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/";
  auto socket =
      asio::co_spawn(runtime.executor(), WebSocket::open(runtime.executor(), url, {}, on_frame), asio::use_future)
          .get();
  server.join();
  ASSERT_TRUE(socket.has_value()) << socket.error();
  auto ended = last->get_future();
  ASSERT_EQ(ended.wait_for(test::kEventually), std::future_status::ready);
  const Frame frame = ended.get();
  EXPECT_FALSE(frame.close.has_value());
  EXPECT_EQ(!frame.payload.empty(), row.failed) << frame.payload;
}

INSTANTIATE_TEST_SUITE_P(Rows, NetWebSocketEnd,
                         testing::Values(EndRow{"APlainEnd", "", false},
                                         // Opcode 0xB is reserved: no client may take it.
                                         EndRow{"AFrameWithAReservedOpcode", std::string{'\x8b', '\x00'}, true}),
                         test::RowName{});

// A peer that never reads holds at most the queue's bound of what is sent:
// past it a send fails at once with its reason, and once the peer reads
// again everything accepted arrives and the socket takes more.
TEST(NetWebSocket, SendsToAPeerThatDoesNotReadAreBounded) {
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  acceptor.set_option(asio::socket_base::receive_buffer_size(64 << 10));
  std::promise<void> let_go;
  auto released = let_go.get_future().share();
  auto received = std::make_shared<std::atomic<int>>(0);
  std::thread server([&, released, received] {
    tcp::socket socket(io);
    if (!test::accept_within(acceptor, socket)) return;
    try {
      websocket::stream<tcp::socket> ws(std::move(socket));
      ws.accept();
      released.wait();
      for (;;) {
        beast::flat_buffer buffer;
        ws.read(buffer);
        ++*received;
      }
    } catch (const std::exception&) {
      // the client closed
    }
  });
  struct Release {
    std::promise<void>& let_go;
    std::thread& server;
    bool done = false;
    void now() {
      if (!done) let_go.set_value();
      done = true;
    }
    ~Release() {
      now();
      server.join();
    }
  } release{let_go, server};
  Runtime runtime(2);
  WebSocketOptions options;
  options.max_queued_bytes = 4u << 20;
  const auto url = "ws://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/";
  auto socket = asio::co_spawn(runtime.executor(), WebSocket::open(runtime.executor(), url, options, [](Frame) {}),
                               asio::use_future)
                    .get();
  ASSERT_TRUE(socket.has_value()) << socket.error();
  std::mutex mutex;
  int written = 0;
  std::vector<std::string> refusals;
  const std::string mib(1u << 20, 'x');
  constexpr int kSends = 200;
  for (int i = 0; i < kSends; ++i) {
    (*socket)->send_text(mib, [&](std::expected<void, std::string> r) {
      std::lock_guard lock(mutex);
      if (r) {
        ++written;
      } else {
        refusals.push_back(r.error());
      }
    });
  }
  const auto settled = [&] {
    std::lock_guard lock(mutex);
    return written + static_cast<int>(refusals.size());
  };
  // The refusals come at once; what the kernel's buffers took has been written.
  EXPECT_TRUE(test::eventually([&] {
    std::lock_guard lock(mutex);
    return refusals.size() >= kSends / 2;
  }));
  {
    std::lock_guard lock(mutex);
    for (const auto& text : refusals) EXPECT_EQ(text, kNotReading);
  }
  release.now();
  EXPECT_TRUE(test::eventually([&] { return settled() == kSends; }));
  const int accepted = [&] {
    std::lock_guard lock(mutex);
    return written;
  }();
  EXPECT_TRUE(test::eventually([&] { return received->load() == accepted; }));
  auto later = std::make_shared<std::promise<std::expected<void, std::string>>>();
  (*socket)->send_text(mib, [later](std::expected<void, std::string> r) { later->set_value(std::move(r)); });
  auto answer = later->get_future();
  ASSERT_EQ(answer.wait_for(test::kEventually), std::future_status::ready);
  EXPECT_TRUE(answer.get().has_value());
  (*socket)->shut(CloseInfo{1000, ""});
}

}  // namespace
}  // namespace lumisk::net
