// What the EventSub tests share: a timer the test drives, a fake Helix that
// answers subscription requests, and builders of EventSub messages.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "json/json.h"
#include "support/eventually.h"
#include "support/http_server.h"
#include "support/test_ca.h"
#include "twitch/eventsub/eventsub_manager.h"

namespace lumisk::test {

using Header = std::pair<std::string, std::string>;

// Standard output of the whole process, while it lives: the back end's log
// lines, as they come.
class StdoutCapture {
 public:
  StdoutCapture() {
    std::fflush(stdout);
    m_saved = ::dup(1);
    int ends[2] = {-1, -1};
    if (::pipe(ends) != 0) throw std::runtime_error("pipe failed");
    m_read_end = ends[0];
    ::dup2(ends[1], 1);
    ::close(ends[1]);
    m_reader = std::thread([this] {
      char buffer[4096];
      for (;;) {
        const auto n = ::read(m_read_end, buffer, sizeof buffer);
        if (n <= 0) return;
        {
          std::lock_guard lock(m_mutex);
          m_text.append(buffer, static_cast<std::size_t>(n));
        }
        m_changed.notify_all();
      }
    });
  }
  ~StdoutCapture() {
    std::fflush(stdout);
    ::dup2(m_saved, 1);
    ::close(m_saved);
    m_reader.join();
    ::close(m_read_end);
    // What the test printed shows up in its own output all the same.
    std::fwrite(m_text.data(), 1, m_text.size(), stdout);
  }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  std::vector<std::string> lines() const {
    sync();
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = m_text.find('\n', start)) != std::string::npos; start = end + 1) {
      out.push_back(m_text.substr(start, end - start));
    }
    return out;
  }
  // Everything written to standard output before this call has been read:
  // a marker goes down the pipe after it and is waited for, then dropped.
  void sync() const {
    std::fflush(stdout);
    static std::atomic<int> next{0};
    const std::string marker = "\x01sync " + std::to_string(next++) + "\n";
    if (::write(1, marker.data(), marker.size()) != static_cast<ssize_t>(marker.size())) return;
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, kEventually, [&] { return m_text.find(marker) != std::string::npos; });
    if (const auto at = m_text.find(marker); at != std::string::npos) m_text.erase(at, marker.size());
  }
  // The lines that begin with `prefix`, in order.
  std::vector<std::string> starting(std::string_view prefix) const {
    std::vector<std::string> out;
    for (auto& line : lines()) {
      if (line.starts_with(prefix)) out.push_back(std::move(line));
    }
    return out;
  }
  std::size_t count(std::string_view line) const {
    const auto all = lines();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), line));
  }
  bool wait_line(std::string_view line, std::size_t times = 1) const {
    return eventually([&] { return count(line) >= times; });
  }
  // The index of the first line equal to `line` at or after `from`, or -1.
  long index_of(std::string_view line, long from = 0) const {
    const auto all = lines();
    for (auto i = static_cast<std::size_t>(std::max(from, 0L)); i < all.size(); ++i) {
      if (all[i] == line) return static_cast<long>(i);
    }
    return -1;
  }

 private:
  int m_saved = -1;
  int m_read_end = -1;
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  mutable std::string m_text;
  std::thread m_reader;
};

// Pauses, back-offs and the waits before a subscription's next try run out
// at once unless told otherwise; a silence wait and the wait for a reconnect
// connection's welcome run out only when the test says so. Every wait is
// recorded, and the session's clock moves on by each wait that runs out.
class ScriptedTimer : public EventSubTimer {
 public:
  struct Wait {
    EventSubWait kind;
    std::chrono::milliseconds duration;
  };

  std::chrono::steady_clock::time_point now() const override {
    const auto base = m_still.load(std::memory_order_acquire) ? m_still_at : std::chrono::steady_clock::now();
    return base + std::chrono::milliseconds(m_advanced.load());
  }
  // From now on the session's clock moves only by the waits that run out, so
  // a wait can be checked against the delay planned for it to the
  // millisecond, however slowly the machine runs the work in between. Call it
  // before the session starts.
  void stand_still() {
    m_still_at = std::chrono::steady_clock::now();
    m_still.store(true, std::memory_order_release);
  }
  // The time the waits that ran out took, as the session saw it.
  std::chrono::milliseconds advanced() const { return std::chrono::milliseconds(m_advanced.load()); }

  asio::awaitable<bool> wait(EventSubWait kind, std::chrono::milliseconds duration,
                             std::shared_ptr<Wakeup> wakeup) override {
    {
      std::lock_guard lock(m_mutex);
      m_waits.push_back({kind, duration});
    }
    const bool held = kind == EventSubWait::Silence || kind == EventSubWait::SuccessorWelcome || m_hold_backoff;
    if (!held) {
      const bool ran_out = !wakeup->notified();
      if (ran_out) m_advanced += duration.count();
      co_return ran_out;
    }
    auto executor = co_await asio::this_coro::executor;
    auto pending = std::make_shared<Pending>(executor, kind);
    {
      std::lock_guard lock(m_mutex);
      m_pending.push_back(pending);
    }
    if (!wakeup->hook([pending] { pending->end(false); })) pending->end(false);
    co_await pending->timer.async_wait(asio::as_tuple(asio::use_awaitable));
    wakeup->unhook();
    {
      std::lock_guard lock(m_mutex);
      std::erase(m_pending, pending);
    }
    if (pending->ran_out.load()) m_advanced += duration.count();
    co_return pending->ran_out.load();
  }

  // Ends every wait of `kind` now under way as if its time ran out.
  void run_out(EventSubWait kind) {
    std::vector<std::shared_ptr<Pending>> pending;
    {
      std::lock_guard lock(m_mutex);
      pending = m_pending;
    }
    for (auto& p : pending) {
      if (p->kind == kind) p->end(true);
    }
  }
  std::size_t waiting(EventSubWait kind) const {
    std::lock_guard lock(m_mutex);
    return static_cast<std::size_t>(
        std::count_if(m_pending.begin(), m_pending.end(), [&](const auto& p) { return p->kind == kind; }));
  }
  std::vector<Wait> waits() const {
    std::lock_guard lock(m_mutex);
    return m_waits;
  }
  std::vector<std::chrono::milliseconds> durations(EventSubWait kind) const {
    std::vector<std::chrono::milliseconds> out;
    for (const auto& w : waits()) {
      if (w.kind == kind) out.push_back(w.duration);
    }
    return out;
  }
  // Back-offs (and pauses) then wait for run_out() too.
  void hold_backoff() { m_hold_backoff = true; }

 private:
  struct Pending {
    Pending(asio::any_io_executor executor, EventSubWait k)
        : executor(executor), timer(executor, asio::steady_timer::time_point::max()), kind(k) {}
    void end(bool out) {
      bool expected = false;
      if (!done.compare_exchange_strong(expected, true)) return;
      ran_out = out;
      asio::post(executor, [self = this] { self->timer.cancel(); });
    }
    asio::any_io_executor executor;
    asio::steady_timer timer;
    EventSubWait kind;
    std::atomic<bool> done{false};
    std::atomic<bool> ran_out{false};
  };

  mutable std::mutex m_mutex;
  std::vector<Wait> m_waits;
  std::vector<std::shared_ptr<Pending>> m_pending;
  std::atomic<bool> m_hold_backoff{false};
  std::atomic<std::int64_t> m_advanced{0};
  std::chrono::steady_clock::time_point m_still_at;
  std::atomic<bool> m_still{false};
};

// Helix on loopback, keeping connections alive as Twitch does: every POST
// creates "sub-N" (N counting from 1), every DELETE answers 204 unless its id
// is in `refused` (404).
class FakeHelix {
 public:
  // The raw answer to one POST, or none for the usual one.
  using PostScript = std::function<std::optional<std::string>(const HttpServer::Received&)>;

  // `port` 0: any free one with a certificate for 127.0.0.1; otherwise that
  // port with one for the Helix host name.
  explicit FakeHelix(const TestCa& ca, std::vector<std::string> refused = {}, std::uint16_t port = 0)
      : m_refused(std::move(refused)),
        m_server([this](const HttpServer::Received& r, HttpServer::Reply& reply) { answer(r, reply); },
                 ca.server_context(port == 0 ? "127.0.0.1" : "api.twitch.tv"), port,
                 HttpServer::Connections::KeepAlive) {}
  // Connections taken so far.
  std::size_t connections() const { return m_server.connections(); }
  // Each POST asks `script` first.
  void script_posts(PostScript script) {
    std::lock_guard lock(m_mutex);
    m_script = std::move(script);
  }

  std::string url() const { return "https://127.0.0.1:" + std::to_string(m_server.port()); }
  std::vector<HttpServer::Received> journal() const { return m_server.journal(); }
  std::vector<HttpServer::Received> requests(std::string_view method) const {
    std::vector<HttpServer::Received> out;
    for (auto& r : journal()) {
      if (r.method == method) out.push_back(r);
    }
    return out;
  }
  // The next POSTs answer this status and body instead.
  void refuse_posts(int status, std::string reason, std::string body) {
    std::lock_guard lock(m_mutex);
    m_post_refusal = {status, std::move(reason), std::move(body)};
  }
  // The next POSTs create these ids, one each, before "sub-N" again.
  void use_ids(std::vector<std::string> ids) {
    std::lock_guard lock(m_mutex);
    m_next_ids = std::move(ids);
  }
  // The first POST gets no answer for `hold`.
  void hold_first_post(std::chrono::milliseconds hold) { m_hold_first = hold; }

 private:
  struct Refusal {
    int status = 0;
    std::string reason;
    std::string body;
  };

  void answer(const HttpServer::Received& r, HttpServer::Reply& reply) {
    if (r.method == "POST") {
      if (m_hold_first.count() > 0 && m_posts++ == 0) {
        std::this_thread::sleep_for(m_hold_first);
        return;
      }
      PostScript script;
      {
        std::lock_guard lock(m_mutex);
        script = m_script;
      }
      if (script) {
        if (auto scripted = script(r)) {
          reply.write(*scripted);
          return;
        }
      }
      Refusal refusal;
      std::string id = "sub-" + std::to_string(++m_created);
      {
        std::lock_guard lock(m_mutex);
        refusal = m_post_refusal;
        if (!m_next_ids.empty()) {
          id = m_next_ids.front();
          m_next_ids.erase(m_next_ids.begin());
        }
      }
      if (refusal.status != 0) {
        reply.write(HttpServer::answer(refusal.status, refusal.reason, refusal.body));
        return;
      }
      reply.write(HttpServer::answer(
          202, "Accepted", R"({"data":[{"id":")" + id + R"(","status":"enabled"}],"total":1,"max_total_cost":10})",
          "Content-Type: application/json\r\n"));
      return;
    }
    if (r.method == "DELETE") {
      for (const auto& id : m_refused) {
        if (r.target.ends_with("id=" + id)) {
          reply.write(HttpServer::answer(404, "Not Found", R"({"error":"Not Found","status":404})"));
          return;
        }
      }
      reply.write(HttpServer::answer(204, "No Content", ""));
      return;
    }
    reply.write(HttpServer::answer(405, "Method Not Allowed", ""));
  }

  std::vector<std::string> m_refused;
  std::mutex m_mutex;
  Refusal m_post_refusal;
  std::vector<std::string> m_next_ids;
  PostScript m_script;
  std::chrono::milliseconds m_hold_first{0};
  std::atomic<int> m_posts{0};
  std::atomic<int> m_created{0};
  HttpServer m_server;
};

inline std::string welcome_text(std::string_view session_id, std::uint32_t keepalive = 600) {
  Json message = {{"metadata",
                   {{"message_id", std::string("welcome-") + std::string(session_id)},
                    {"message_type", "session_welcome"},
                    {"message_timestamp", "2023-07-19T14:56:51.634234626Z"}}},
                  {"payload",
                   {{"session",
                     {{"id", session_id},
                      {"status", "connected"},
                      {"connected_at", "2023-07-19T14:56:51.616329898Z"},
                      {"keepalive_timeout_seconds", keepalive},
                      {"reconnect_url", nullptr}}}}}};
  return json::dump(message);
}

// As Twitch sends it: the session's keepalive time-out is null.
inline std::string reconnect_text(std::string_view session_id, const Json& reconnect_url) {
  Json message = {{"metadata",
                   {{"message_id", std::string("reconnect-") + std::string(session_id)},
                    {"message_type", "session_reconnect"},
                    {"message_timestamp", "2023-07-19T14:56:51.634234626Z"}}},
                  {"payload",
                   {{"session",
                     {{"id", session_id},
                      {"status", "reconnecting"},
                      {"keepalive_timeout_seconds", nullptr},
                      {"reconnect_url", reconnect_url},
                      {"connected_at", "2023-07-19T14:56:51.616329898Z"}}}}}};
  return json::dump(message);
}

inline std::string notification_text(std::string_view message_id, std::string_view type, const Json& event) {
  Json message = {{"metadata",
                   {{"message_id", message_id},
                    {"message_type", "notification"},
                    {"message_timestamp", "2023-07-19T10:11:12.123Z"},
                    {"subscription_type", type},
                    {"subscription_version", "1"}}},
                  {"payload",
                   {{"subscription",
                     {{"id", "f1c2a387-161a-49f9-a165-0f21d7a4e1c4"},
                      {"status", "enabled"},
                      {"type", type},
                      {"version", "1"},
                      {"cost", 0},
                      {"condition", {{"broadcaster_user_id", "U"}}},
                      {"transport", {{"method", "websocket"}, {"session_id", "S1"}}},
                      {"created_at", "2023-07-19T10:11:12.123Z"}}},
                    {"event", event}}}};
  return json::dump(message);
}

}  // namespace lumisk::test
