// The page's WebSocket client against real servers on loopback: a Beast
// WebSocket server, and a TLS server whose certificate no system authority
// signed.
#include "framework/websocket_client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "framework/base64.h"
#include "runtime/runtime.h"
#include "support/eventually.h"
#include "support/row_name.h"
#include "support/test_ca.h"

namespace lumisk::framework {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;
using namespace std::chrono_literals;

// The code and reason of the last close frame a server connection received whole.
std::mutex g_close_reason_mutex;
std::optional<std::string> g_close_reason;
std::optional<int> g_close_code;

// Echoes every message; "ping-me" is answered with a ping "abc" and then
// "after-ping", "drop" drops the TCP connection, "bye" closes with 4001,
// "flood" sends 64 KiB binary frames until the connection ends, "burst"
// sends a binary frame of several parts, a text and a small binary frame at
// once.
// Two parts and a few bytes: more than the page is handed at once.
const std::string& burst_bytes() {
  static const std::string bytes = [] {
    std::string out((std::size_t{5} << 18) + 7, '\0');
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>((i * 131) & 0xff);
    return out;
  }();
  return bytes;
}

class EchoServer {
 public:
  EchoServer() : m_acceptor(m_io, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    m_thread = std::thread([this] {
      for (;;) {
        // Each connection on a context of its own, which its flood runs.
        auto io = std::make_unique<boost::asio::io_context>();
        tcp::socket socket(*io);
        boost::system::error_code ec;
        m_acceptor.accept(socket, ec);
        if (ec || m_stopping) return;
        std::lock_guard lock(m_mutex);
        m_fds.push_back(socket.native_handle());
        m_connections.emplace_back([io = std::move(io), s = std::move(socket)]() mutable { serve(*io, std::move(s)); });
      }
    });
  }
  ~EchoServer() {
    // A blocking accept does not wake up when the acceptor closes: connect once more.
    m_stopping = true;
    boost::system::error_code ec;
    tcp::socket wake(m_io);
    wake.connect(m_acceptor.local_endpoint(), ec);
    m_thread.join();
    // Connections still open end their blocking reads here.
    std::lock_guard lock(m_mutex);
    for (int fd : m_fds) ::shutdown(fd, SHUT_RDWR);
    for (auto& t : m_connections) t.join();
  }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(m_acceptor.local_endpoint().port()) + "/"; }

 private:
  static void serve(boost::asio::io_context& io, tcp::socket socket) {
    try {
      websocket::stream<tcp::socket> ws(std::move(socket));
      ws.accept();
      for (;;) {
        beast::flat_buffer buffer;
        boost::system::error_code read_error;
        ws.read(buffer, read_error);
        if (read_error == websocket::error::closed) {
          std::lock_guard lock(g_close_reason_mutex);
          g_close_reason = std::string(ws.reason().reason.c_str());
          g_close_code = static_cast<int>(ws.reason().code);
          return;
        }
        if (read_error) return;
        const auto text = beast::buffers_to_string(buffer.data());
        if (ws.got_text() && text == "drop") {
          ws.next_layer().close();
          return;
        }
        if (ws.got_text() && text == "bye") {
          ws.close(websocket::close_reason(static_cast<websocket::close_code>(4001), "bye"));
          beast::flat_buffer rest;
          boost::system::error_code ec;
          ws.read(rest, ec);
          return;
        }
        if (ws.got_text() && text == "flood") {
          flood(io, ws);
          return;
        }
        if (ws.got_text() && text == "burst") {
          ws.binary(true);
          ws.write(boost::asio::buffer(burst_bytes()));
          ws.text(true);
          ws.write(boost::asio::buffer(std::string("between")));
          ws.binary(true);
          ws.write(boost::asio::buffer(std::string("\x01\x02\x03")));
          continue;
        }
        if (ws.got_text() && text == "ping-me") {
          ws.ping(websocket::ping_data("abc"));
          ws.text(true);
          ws.write(boost::asio::buffer(std::string("after-ping")));
          continue;
        }
        ws.text(ws.got_text());
        ws.write(buffer.data());
      }
    } catch (const std::exception&) {
      // the peer went away
    }
  }

  // Writes as fast as the client reads, and reads what the client sends
  // meanwhile (its close frame ends the flood): one read and one write at a
  // time, as Beast allows them together.
  static void flood(boost::asio::io_context& io, websocket::stream<tcp::socket>& ws) {
    ws.binary(true);
    const std::string block(64u << 10, '\x7f');
    bool ended = false;
    int sent = 0;
    std::function<void()> write_next = [&] {
      if (ended || sent >= 4000) return;
      ws.async_write(boost::asio::buffer(block), [&](boost::system::error_code ec, std::size_t) {
        if (ec) return;
        ++sent;
        write_next();
      });
    };
    beast::flat_buffer buffer;
    std::function<void()> read_next = [&] {
      ws.async_read(buffer, [&](boost::system::error_code ec, std::size_t) {
        if (!ec) {
          buffer.clear();
          read_next();
          return;
        }
        ended = true;
        if (ec == websocket::error::closed) {
          std::lock_guard lock(g_close_reason_mutex);
          g_close_reason = std::string(ws.reason().reason.c_str());
          g_close_code = static_cast<int>(ws.reason().code);
        }
      });
    };
    write_next();
    read_next();
    io.run();
  }

  boost::asio::io_context m_io;
  tcp::acceptor m_acceptor;
  std::atomic<bool> m_stopping{false};
  std::mutex m_mutex;
  std::vector<int> m_fds;
  std::vector<std::thread> m_connections;
  std::thread m_thread;
};

// The message the page gets for one block of the flood server's: bytes come
// as "b", the message as JSON, U+0001 and the bytes in base64.
const std::string& flood_message() {
  static const std::string text = [] {
    std::string out = "b{\"type\":\"Binary\"}\x01";
    framework::append_base64(out, std::string(std::size_t{64} << 10, '\x7f'));
    return out;
  }();
  return text;
}

// Bytes from base64; false when the text is no base64.
bool append_unbase64(std::string& out, std::string_view text) {
  static constexpr std::string_view kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    if (c == '=') break;
    const auto digit = kDigits.find(c);
    if (digit == std::string_view::npos) return false;
    bits = bits << 6 | static_cast<std::uint32_t>(digit);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xff);
    }
  }
  return true;
}

// A message as the page reads it, bytes as a list of numbers; null for a
// part of a large one, whose bytes `gathered` keeps until the last.
Json page_message(const std::string& text, std::string& gathered) {
  if (text.empty() || (text[0] != 'b' && text[0] != 'p')) return Json::parse(text, nullptr, false);
  const auto cut = text.find('\x01');
  if (cut == std::string::npos) return Json(Json::value_t::discarded);
  if (!append_unbase64(gathered, std::string_view(text).substr(cut + 1))) return Json(Json::value_t::discarded);
  if (text[0] == 'p') {
    EXPECT_EQ(text.substr(1, cut - 1), std::to_string(std::stoull(text.substr(1, cut - 1)))) << "a byte count";
    return nullptr;
  }
  Json m = Json::parse(text.substr(1, cut - 1), nullptr, false);
  if (m.is_discarded()) return m;
  Json bytes = Json::array();
  for (const char c : gathered) bytes.push_back(static_cast<unsigned char>(c));
  gathered.clear();
  m["data"] = std::move(bytes);
  return m;
}

// A socket's frames, as the page channel would receive them, each taken at
// once, or (held) kept untaken as by a page that has stopped reading. The
// sink keeps the frames alive: a session may still deliver after a test's
// body ended.
class Frames {
 public:
  explicit Frames(bool held = false) : m_held(held) {}
  // What a held page never took keeps its socket's messages, which keep the
  // sink: let go here, and what comes later (the close when the server
  // goes) is taken at once, or the two hold each other for good.
  ~Frames() {
    std::vector<std::function<void()>> untaken;
    std::lock_guard lock(m_state->mutex);
    untaken.swap(m_state->untaken);
    m_state->gone = true;
  }
  Frames(const Frames&) = delete;
  Frames& operator=(const Frames&) = delete;

  WebSocketClients::Deliver sink() {
    return [state = m_state, held = m_held](std::string text, std::function<void()> taken) {
      // A flood's messages are compared whole and counted, not parsed and
      // kept: unoptimised, and more so under the sanitizers, parsing a
      // quarter of a megabyte of numbers each time made the test's own
      // reading slower than the flood it measures.
      const bool flood = text == flood_message();
      std::lock_guard lock(state->mutex);
      Json m;
      if (!flood) {
        m = page_message(text, state->gathered);
        EXPECT_FALSE(m.is_discarded()) << text.substr(0, 200);
      }
      if (held && !state->gone) {
        state->untaken.push_back(std::move(taken));
        state->untaken_bytes += text.size();
        state->most_untaken_bytes = std::max(state->most_untaken_bytes, state->untaken_bytes);
      } else {
        taken();
      }
      if (flood) {
        state->flood_frames += 1;
      } else if (!m.is_null()) {
        state->frames.push_back(std::move(m));
      }
      state->changed.notify_all();
    };
  }
  std::size_t flood_frames() {
    std::lock_guard lock(m_state->mutex);
    return m_state->flood_frames;
  }
  // A held sink's page takes what it was handed.
  void take_all() {
    std::vector<std::function<void()>> untaken;
    {
      std::lock_guard lock(m_state->mutex);
      untaken.swap(m_state->untaken);
      m_state->untaken_bytes = 0;
    }
    for (auto& taken : untaken) taken();
  }
  std::size_t untaken_count() {
    std::lock_guard lock(m_state->mutex);
    return m_state->untaken.size();
  }
  // The most a held sink was handed at once and had not taken.
  std::size_t most_untaken_bytes() {
    std::lock_guard lock(m_state->mutex);
    return m_state->most_untaken_bytes;
  }
  std::size_t frame_count() {
    std::lock_guard lock(m_state->mutex);
    return m_state->frames.size();
  }
  std::vector<Json> wait_for(std::size_t count) {
    std::unique_lock lock(m_state->mutex);
    m_state->changed.wait_for(lock, test::kEventually, [&] { return m_state->frames.size() >= count; });
    return {m_state->frames.begin(), m_state->frames.end()};
  }

 private:
  struct State {
    std::mutex mutex;
    std::string gathered;  // the bytes of a large message's parts so far
    std::condition_variable changed;
    std::deque<Json> frames;
    std::size_t flood_frames = 0;
    std::vector<std::function<void()>> untaken;
    std::size_t untaken_bytes = 0;
    std::size_t most_untaken_bytes = 0;
    bool gone = false;  // the Frames has ended
  };
  bool m_held;
  std::shared_ptr<State> m_state = std::make_shared<State>();
};

std::expected<Json, std::string> wait(std::future<std::expected<Json, std::string>>& f) {
  if (f.wait_for(test::kEventually) != std::future_status::ready) return std::unexpected(std::string("timed out"));
  return f.get();
}

Json message(const char* type, Json data) {
  Json m = Json::object();
  m["type"] = type;
  m["data"] = std::move(data);
  return m;
}

class WebSocketClientTest : public testing::Test {
 protected:
  std::expected<Json, std::string> connect(const std::string& url, Frames& frames) {
    auto promise = std::make_shared<std::promise<std::expected<Json, std::string>>>();
    auto future = promise->get_future();
    m_clients.connect(url, frames.sink(), [promise](auto result) { promise->set_value(std::move(result)); });
    return wait(future);
  }
  std::expected<Json, std::string> send(std::uint64_t id, Json message) {
    auto promise = std::make_shared<std::promise<std::expected<Json, std::string>>>();
    auto future = promise->get_future();
    m_clients.send(id, std::move(message), [promise](auto result) { promise->set_value(std::move(result)); });
    return wait(future);
  }
  static constexpr std::size_t kBacklog = std::size_t{4} << 20;
  Runtime m_runtime{2};
  WebSocketClients m_clients{m_runtime, kBacklog};
  EchoServer m_server;
};

TEST_F(WebSocketClientTest, DeliversFramesInOrderIncludingPings) {
  Frames frames;
  auto id = connect(m_server.url(), frames);
  ASSERT_TRUE(id.has_value()) << id.error();
  ASSERT_TRUE(send(*id, message("Text", "one")).has_value());
  ASSERT_TRUE(send(*id, message("Binary", Json::array({0, 7, 255}))).has_value());
  ASSERT_TRUE(send(*id, message("Text", "ping-me")).has_value());
  const auto got = frames.wait_for(4);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(json::dump(got[0]), R"({"type":"Text","data":"one"})");
  EXPECT_EQ(json::dump(got[1]), R"({"type":"Binary","data":[0,7,255]})");
  EXPECT_EQ(json::dump(got[2]), R"({"type":"Ping","data":[97,98,99]})");
  EXPECT_EQ(json::dump(got[3]), R"({"type":"Text","data":"after-ping"})");
}

// Bytes reach the page as they were sent, whatever their count's remainder
// by three (base64's padding) and whatever their values.
TEST_F(WebSocketClientTest, BinaryFramesKeepEveryByte) {
  Frames frames;
  auto id = connect(m_server.url(), frames);
  ASSERT_TRUE(id.has_value()) << id.error();
  Json every = Json::array();
  for (int b = 0; b < 256; ++b) every.push_back(b);
  // Past one part (768 KiB) the bytes go in parts: one part and one byte, and three parts exactly.
  const auto pattern = [](std::size_t size) {
    Json bytes = Json::array();
    for (std::size_t i = 0; i < size; ++i) bytes.push_back((i * 131) & 0xff);
    return bytes;
  };
  const std::vector<Json> sent{Json::array(), Json::array({0}),        Json::array({255, 1}),
                               every,         pattern((3u << 18) + 1), pattern(9u << 18)};
  for (const auto& bytes : sent) ASSERT_TRUE(send(*id, message("Binary", bytes)).has_value());
  const auto got = frames.wait_for(sent.size());
  ASSERT_EQ(got.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(got[i], (Json{{"type", "Binary"}, {"data", sent[i]}})) << i;
}

// The page is handed a large frame's parts one at a time, each once it has
// taken the one before, and whatever follows the frame comes after it, in
// the order the peer sent it.
TEST_F(WebSocketClientTest, ALargeFrameGoesAPartAtATimeAndWhatFollowsWaitsItsTurn) {
  const Json expected = [] {
    Json bytes = Json::array();
    for (const char c : burst_bytes()) bytes.push_back(static_cast<unsigned char>(c));
    return Json::array({Json{{"type", "Binary"}, {"data", std::move(bytes)}},
                        Json{{"type", "Text"}, {"data", "between"}},
                        Json{{"type", "Binary"}, {"data", Json::array({1, 2, 3})}}});
  }();
  {
    Frames frames;
    auto id = connect(m_server.url(), frames);
    ASSERT_TRUE(id.has_value()) << id.error();
    ASSERT_TRUE(send(*id, message("Text", "burst")).has_value());
    const auto got = frames.wait_for(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(Json(got) == expected) << json::dump(Json(got)).substr(0, 300);
  }
  Frames slow(/*held=*/true);
  auto id = connect(m_server.url(), slow);
  ASSERT_TRUE(id.has_value()) << id.error();
  ASSERT_TRUE(send(*id, message("Text", "burst")).has_value());
  ASSERT_TRUE(test::eventually([&] { return slow.untaken_count() > 0; }));
  // The whole burst is in by now: the rest waits for the page.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(slow.untaken_count(), 1u);
  EXPECT_EQ(slow.frame_count(), 0u);
  for (int turn = 0; turn < 10 && slow.frame_count() < 3; ++turn) {
    slow.take_all();
    ASSERT_TRUE(test::eventually([&] { return slow.untaken_count() > 0 || slow.frame_count() == 3; }));
  }
  const auto got = slow.wait_for(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(Json(got) == expected) << json::dump(Json(got)).substr(0, 300);
  // Never two parts at once: at most one part's base64 and the small messages.
  EXPECT_LE(slow.most_untaken_bytes(), (std::size_t{1} << 20) + 4096);
}

template <class Row>
class WebSocketClientRows : public WebSocketClientTest, public testing::WithParamInterface<Row> {};

struct EndRow {
  const char* name;
  const char* trigger;
  const char* last;
};

using WebSocketClientEnd = WebSocketClientRows<EndRow>;

TEST_P(WebSocketClientEnd, EndsWithCloseOfTheServerOrWithoutData) {
  const EndRow& row = GetParam();
  Frames frames;
  auto id = connect(m_server.url(), frames);
  ASSERT_TRUE(id.has_value()) << id.error();
  // The server ends the connection as soon as it has read the message, which
  // can come before the client has run the write's completion; the answer to
  // this send may then be a failure, so only the end is checked.
  (void)send(*id, message("Text", row.trigger));
  const auto got = frames.wait_for(1);
  ASSERT_EQ(got.size(), 1u) << row.trigger;
  EXPECT_EQ(json::dump(got.back()), row.last);
  // The socket is gone afterwards.
  test::eventually([&] { return !send(*id, message("Text", "late")).has_value(); });
  EXPECT_FALSE(send(*id, message("Text", "late")).has_value());
}

INSTANTIATE_TEST_SUITE_P(Rows, WebSocketClientEnd,
                         testing::Values(EndRow{"CloseOfTheServer", "bye",
                                                R"({"type":"Close","data":{"code":4001,"reason":"bye"}})"},
                                         EndRow{"WithoutData", "drop", R"({"type":"Close","data":null})"}),
                         test::RowName{});

struct MalformedRow {
  const char* name;
  Json message;
  const char* error;
};

using WebSocketClientMalformed = WebSocketClientRows<MalformedRow>;

TEST_P(WebSocketClientMalformed, RefusesMalformedMessages) {
  const MalformedRow& row = GetParam();
  Frames frames;
  auto id = connect(m_server.url(), frames);
  ASSERT_TRUE(id.has_value()) << id.error();
  auto answer = send(*id, row.message);
  ASSERT_FALSE(answer.has_value()) << row.name;
  EXPECT_EQ(answer.error(), row.error) << row.name;
  // The socket still works after the refusal.
  ASSERT_TRUE(send(*id, message("Text", "still")).has_value());
  EXPECT_EQ(json::dump(frames.wait_for(1).at(0)), R"({"type":"Text","data":"still"})");
}

std::vector<MalformedRow> malformed_rows() {
  return {
      {"UnknownType", message("Nope", nullptr), "unknown WebSocket message type Nope"},
      {"TextWithoutString", message("Text", 5), "a Text message needs a string"},
      {"ByteOutOfRange", message("Binary", Json::array({300})), "expected an array of bytes"},
      {"BytesNotAList", message("Binary", "abc"), "expected an array of bytes"},
      {"PingTooLong", message("Ping", Json(std::vector<int>(126, 1))), "a control frame carries at most 125 bytes"},
      {"CloseWithText", message("Close", "bye"), "a Close message needs null or {code, reason}"},
      {"CloseCodeNotANumber", message("Close", Json{{"code", "x"}}), "a Close message needs null or {code, reason}"},
      {"CloseCodeBeyond16Bits", message("Close", Json{{"code", 70000}}),
       "a Close message needs null or {code, reason}"},
      {"CloseReasonNotAText", message("Close", Json{{"code", 1000}, {"reason", 5}}),
       "a Close message needs null or {code, reason}"},
      {"NumberType", Json{{"type", 5}}, "unknown WebSocket message type integer `5`"},
      {"NoType", Json{{"data", "x"}}, "a WebSocket message needs a type"},
      {"NotAnObject", Json("Text"), "expected a message {type, data}"},
  };
}

INSTANTIATE_TEST_SUITE_P(Rows, WebSocketClientMalformed, testing::ValuesIn(malformed_rows()), test::RowName{});

TEST_F(WebSocketClientTest, AnUnknownIdIsNotFound) {
  EXPECT_EQ(send(999999, message("Text", "x")).error(), "WebSocket connection not found");
}

class WebSocketClientReservedCode : public WebSocketClientRows<int> {};

std::string code_name(const testing::TestParamInfo<int>& info) { return "Code" + std::to_string(info.param); }

// A reserved close code once went on the wire before the send failed.
TEST_P(WebSocketClientReservedCode, RefusesCloseCodesTheWireForbidsBeforeWritingAnything) {
  const int code = GetParam();
  Frames frames;
  auto id = connect(m_server.url(), frames);
  ASSERT_TRUE(id.has_value()) << id.error();
  auto answer = send(*id, message("Close", Json{{"code", code}, {"reason", "x"}}));
  ASSERT_FALSE(answer.has_value()) << code;
  EXPECT_EQ(answer.error(), "the close code " + std::to_string(code) + " cannot be sent: RFC 6455 reserves it");
  // Nothing reached the server: the socket is open and echoes.
  ASSERT_TRUE(send(*id, message("Text", "open")).has_value());
  const auto got = frames.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(json::dump(got[0]), R"({"type":"Text","data":"open"})");
}

INSTANTIATE_TEST_SUITE_P(Codes, WebSocketClientReservedCode,
                         testing::Values(0, 999, 1004, 1005, 1006, 1015, 1016, 2999, 5000, 65535), code_name);

class WebSocketClientAllowedCode : public WebSocketClientRows<int> {};

// The codes an endpoint may send close the socket, and the server answers the close.
TEST_P(WebSocketClientAllowedCode, CloseCodesAnEndpointMaySendCloseTheSocket) {
  const int code = GetParam();
  Frames closing;
  auto socket = connect(m_server.url(), closing);
  ASSERT_TRUE(socket.has_value()) << socket.error();
  auto answer = send(*socket, message("Close", Json{{"code", code}, {"reason", "done"}}));
  ASSERT_TRUE(answer.has_value()) << code << ": " << answer.error();
  const auto last = closing.wait_for(1);
  ASSERT_EQ(last.size(), 1u) << code;
  EXPECT_EQ(last[0]["type"], "Close") << code;
}

INSTANTIATE_TEST_SUITE_P(Codes, WebSocketClientAllowedCode, testing::Values(1000, 1003, 1007, 1014, 3000, 4999),
                         code_name);

struct ReasonRow {
  const char* name;
  std::string reason;
  std::string on_the_wire;
};

using WebSocketClientReason = WebSocketClientRows<ReasonRow>;

// A reason longer than a close frame holds is cut before a whole character:
// cut inside one, the server refuses the frame as invalid UTF-8.
TEST_P(WebSocketClientReason, CutsALongCloseReasonAtACharacterBoundary) {
  const ReasonRow& row = GetParam();
  {
    std::lock_guard lock(g_close_reason_mutex);
    g_close_reason.reset();
  }
  Frames frames;
  auto id = connect(m_server.url(), frames);
  ASSERT_TRUE(id.has_value()) << id.error();
  auto answer = send(*id, message("Close", Json{{"code", 4000}, {"reason", row.reason}}));
  ASSERT_TRUE(answer.has_value()) << row.name << ": " << answer.error();
  EXPECT_TRUE(test::eventually([] {
    std::lock_guard lock(g_close_reason_mutex);
    return g_close_reason.has_value();
  })) << row.name
      << ": the server saw no valid close frame";
  std::lock_guard lock(g_close_reason_mutex);
  EXPECT_EQ(g_close_reason.value_or("(none)"), row.on_the_wire) << row.name;
}

std::vector<ReasonRow> reason_rows() {
  const std::string ascii122(122, 'a');
  return {
      {"TwoByteCharacterAcrossTheLimit", ascii122 + "\u00e9tude", ascii122},
      {"FourByteCharacterAcrossTheLimit", std::string(121, 'a') + "\U0001F600", std::string(121, 'a')},
      {"ExactlyTheLimit", std::string(121, 'a') + "\u00e9", std::string(121, 'a') + "\u00e9"},
      {"AsciiBeyondTheLimit", std::string(200, 'b'), std::string(123, 'b')},
  };
}

INSTANTIATE_TEST_SUITE_P(Rows, WebSocketClientReason, testing::ValuesIn(reason_rows()), test::RowName{});

// What a page opened is closed when the page goes (the server is told
// "going away": the window tests check what the server sees), and the ids are
// unknown afterwards.
TEST_F(WebSocketClientTest, CloseAllClosesEverySocket) {
  Frames first, second;
  auto a = connect(m_server.url(), first);
  auto b = connect(m_server.url(), second);
  ASSERT_TRUE(a.has_value() && b.has_value());
  m_clients.close_all();
  for (Frames* frames : {&first, &second}) {
    const auto got = frames->wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["type"], "Close");
  }
  EXPECT_EQ(send(*a, message("Text", "late")).error(), "WebSocket connection not found");
  // New sockets work, with ids never used before.
  Frames third;
  auto c = connect(m_server.url(), third);
  ASSERT_TRUE(c.has_value()) << c.error();
  EXPECT_GT(c->get<std::uint64_t>(), b->get<std::uint64_t>());
  ASSERT_TRUE(send(*c, message("Text", "new")).has_value());
  EXPECT_EQ(json::dump(third.wait_for(1).at(0)), R"({"type":"Text","data":"new"})");
}

// A flooding peer took the window to gigabytes once: what the page has not
// taken is bounded, and a peer that outruns it is closed with 1008.
TEST_F(WebSocketClientTest, APeerThatOutrunsThePageIsClosedWithPolicyViolation) {
  {
    std::lock_guard lock(g_close_reason_mutex);
    g_close_code.reset();
  }
  Frames stalled(/*held=*/true);
  auto id = connect(m_server.url(), stalled);
  ASSERT_TRUE(id.has_value()) << id.error();
  ASSERT_TRUE(send(*id, message("Text", "flood")).has_value());
  const auto got = stalled.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(json::dump(got[0]), std::string(R"({"type":"Close","data":{"code":1008,"reason":")") +
                                    WebSocketClients::kBacklogReason + "\"}}");
  // No more than the bound was handed over.
  EXPECT_GE(stalled.flood_frames(), 1u);
  EXPECT_LE(stalled.flood_frames() * flood_message().size(), kBacklog);
  EXPECT_TRUE(test::eventually([] {
    std::lock_guard lock(g_close_reason_mutex);
    return g_close_code.has_value();
  })) << "the server saw no close frame";
  {
    std::lock_guard lock(g_close_reason_mutex);
    EXPECT_EQ(g_close_code.value_or(0), 1008);
  }
  // Nothing follows the last message, and the socket is gone.
  const std::size_t frames_then = stalled.flood_frames();
  EXPECT_EQ(send(*id, message("Text", "late")).error(), "WebSocket connection not found");
  EXPECT_EQ(stalled.wait_for(1).size(), 1u);
  EXPECT_EQ(stalled.flood_frames(), frames_then);
}

TEST_F(WebSocketClientTest, APageThatKeepsUpTakesTheWholeFlood) {
  Frames reading;
  auto id = connect(m_server.url(), reading);
  ASSERT_TRUE(id.has_value()) << id.error();
  ASSERT_TRUE(send(*id, message("Text", "flood")).has_value());
  // More than twice the bound goes through while each message is taken. On
  // a loaded machine the flood can come slowly: what counts is that it keeps
  // coming, never that it is through within a given time.
  while (reading.flood_frames() < 40) {
    const std::size_t before = reading.flood_frames();
    ASSERT_TRUE(test::eventually([&] { return reading.flood_frames() > before; }))
        << "the flood stopped after " << before << " messages";
  }
  ASSERT_TRUE(send(*id, message("Close", Json{{"code", 1000}, {"reason", "enough"}})).has_value());
  const auto got = reading.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["type"], "Close");
  const Json& data = got[0]["data"];
  EXPECT_TRUE(data.is_null() || data.value("code", 0) != 1008) << got[0];
}

// A message the write loop could not send once stopped every later send.
TEST_F(WebSocketClientTest, AMessageWithANumberTypeIsAnsweredAndTheSocketKeepsSending) {
  Frames frames;
  auto id = connect(m_server.url(), frames);
  ASSERT_TRUE(id.has_value()) << id.error();
  auto refused = send(*id, Json{{"type", 5}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "unknown WebSocket message type integer `5`");
  ASSERT_TRUE(send(*id, message("Text", "b")).has_value());
  const auto got = frames.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(json::dump(got[0]), R"({"type":"Text","data":"b"})");
}

struct ConnectFailureRow {
  const char* name;
  const char* url;
  const char* starts;
};

using WebSocketClientConnectFailure = WebSocketClientRows<ConnectFailureRow>;

TEST_P(WebSocketClientConnectFailure, ConnectFailuresAreTexts) {
  const ConnectFailureRow& row = GetParam();
  Frames frames;
  auto answer = connect(row.url, frames);
  ASSERT_FALSE(answer.has_value()) << row.url;
  EXPECT_TRUE(answer.error().starts_with(row.starts)) << answer.error();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WebSocketClientConnectFailure,
    testing::Values(ConnectFailureRow{"NothingListens", "ws://127.0.0.1:1/", "cannot connect to 127.0.0.1:1: "},
                    ConnectFailureRow{"AnotherScheme", "http://127.0.0.1/",
                                      "invalid WebSocket URL http://127.0.0.1/: the scheme must be ws or wss"},
                    ConnectFailureRow{"NoHost", "ws:///nohost", "invalid WebSocket URL ws:///nohost: no host"}),
    test::RowName{});

TEST_F(WebSocketClientTest, WssChecksTheServerCertificate) {
  // A certificate for 127.0.0.1 from an authority the system trust store does not know.
  test::TestCa ca;
  auto tls = ca.server_context("127.0.0.1");
  boost::asio::io_context io;
  tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const auto port = acceptor.local_endpoint().port();
  std::thread server([&] {
    tcp::socket socket(io);
    acceptor.accept(socket);
    boost::asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
    boost::system::error_code ec;
    stream.handshake(boost::asio::ssl::stream_base::server, ec);
  });
  Frames frames;
  auto answer = connect("wss://127.0.0.1:" + std::to_string(port) + "/", frames);
  server.join();
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().starts_with("TLS handshake failed: ")) << answer.error();
  EXPECT_NE(answer.error().find("certificate verify failed"), std::string::npos) << answer.error();
}

}  // namespace
}  // namespace lumisk::framework
