#include "twitch/oauth/twitch_redirect_listener.h"
#include "runtime/kept_thread.h"
#include "runtime/thread_name.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/unique_fd.h"

namespace lumisk::redirect_listener {

namespace {

// A browser sends its request at once; a connection that sends nothing
// complete within this time is dropped so that it cannot hold the listener.
constexpr std::chrono::milliseconds kRequestTimeout{10000};
// A request head larger than this is no browser's request for our page.
constexpr std::size_t kMaxRequestBytes = 16 * 1024;
constexpr int kBacklog = 16;
// Local connections served at once.
constexpr std::size_t kMaxConnections = 64;

constexpr std::string_view kPage =
    "<!DOCTYPE html>\n"
    "<html><head><meta charset=\"utf-8\"><title>Lumisk</title></head>\n"
    "<body><p>Please return to the app.</p>\n"
    "<script>fetch('/cb', {headers: {'Full-Url': window.location.href}}).catch(() => {});</script>\n"
    "</body></html>\n";

using Fd = UniqueFd;

std::string os_error_text(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

std::expected<Fd, int> bind_loopback(int family, std::uint16_t port) {
  Fd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::unexpected(errno);
  // Lets a port whose last sign-in connection lingers in TIME_WAIT be bound
  // again; a port with a live listener stays refused.
  const int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  int bound = -1;
  if (family == AF_INET6) {
    ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_loopback;
    bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  if (bound != 0 || ::listen(fd.get(), kBacklog) != 0) return std::unexpected(errno);
  return fd;
}

bool has_ipv6_loopback() { return bind_loopback(AF_INET6, 0).has_value(); }

struct Listener {
  std::uint16_t port = 0;
  std::vector<Fd> sockets;
  Fd wake_read, wake_write;
  std::mutex mutex;
  std::condition_variable changed;
  bool closed = false;

  void mark_closed() {
    // A program started meanwhile may hold a copy of a listening socket
    // until it has closed its inherited descriptors; the shutdown takes the
    // socket itself out of listening, so the port is free for the next
    // sign-in at once.
    for (const auto& socket : sockets) ::shutdown(socket.get(), SHUT_RDWR);
    sockets.clear();
    std::lock_guard lock(mutex);
    closed = true;
    changed.notify_all();
  }
};

// The listeners that still wait, by port. Never destroyed: a listener's
// thread, let go, may still reach it while the process exits.
struct Registry {
  std::mutex mutex;
  std::map<std::uint16_t, std::shared_ptr<Listener>> waiting;
};

Registry& registry() {
  static auto* the_registry = new Registry;
  return *the_registry;
}

void forget(const std::shared_ptr<Listener>& listener) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.waiting.find(listener->port);
  if (it != r.waiting.end() && it->second == listener) r.waiting.erase(it);
}

struct Request {
  std::string method;
  std::string target;
  std::optional<std::string> full_url;
};

bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

std::optional<Request> parse_head(std::string_view head) {
  Request request;
  auto line_end = head.find("\r\n");
  const std::string_view request_line = head.substr(0, line_end);
  const auto first = request_line.find(' ');
  const auto second = request_line.find(' ', first == std::string_view::npos ? first : first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos) return std::nullopt;
  request.method = request_line.substr(0, first);
  request.target = request_line.substr(first + 1, second - first - 1);
  while (line_end != std::string_view::npos) {
    const auto start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, line_end == std::string_view::npos ? line_end : line_end - start);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (iequals(trim(line.substr(0, colon)), "Full-Url")) request.full_url = std::string(trim(line.substr(colon + 1)));
  }
  return request;
}

// Connections are non-blocking: an answer that does not fit the socket's
// buffer at once (no browser's) is cut short rather than waited for.
void send_all(int connection, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto sent = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

void answer(int connection, std::string_view content_type, std::string_view body) {
  send_all(connection, fmt::format("HTTP/1.1 200 OK\r\nContent-Type: {}\r\nContent-Length: {}\r\n"
                                   "Cache-Control: no-store\r\nConnection: close\r\n\r\n{}",
                                   content_type, body.size(), body));
  ::shutdown(connection, SHUT_WR);
}

// One local connection whose request head is still arriving.
struct PendingConnection {
  Fd fd;
  std::string head;
  std::chrono::steady_clock::time_point deadline;
  bool done = false;
};

enum class HeadOutcome { Waiting, Dropped, Answered, Ends };

// Reads what `connection` has sent so far; answers it once its head is
// complete. Ends: the head carried the sign-in's answer, `full_url` holds it.
HeadOutcome read_head(PendingConnection& connection, const EndsSignIn& ends, std::string& full_url) {
  char buffer[4096];
  while (true) {
    const auto got = ::recv(connection.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (got <= 0) return HeadOutcome::Dropped;
    connection.head.append(buffer, static_cast<std::size_t>(got));
    if (connection.head.find("\r\n\r\n") != std::string::npos) break;
    if (connection.head.size() > kMaxRequestBytes) return HeadOutcome::Dropped;
  }
  const auto end = connection.head.find("\r\n\r\n");
  if (end == std::string::npos) {
    return connection.head.size() > kMaxRequestBytes ? HeadOutcome::Dropped : HeadOutcome::Waiting;
  }
  auto request = parse_head(std::string_view(connection.head).substr(0, end + 2));
  if (!request) return HeadOutcome::Dropped;
  if (request->method == "GET" && request->target == "/cb" && request->full_url && ends(*request->full_url)) {
    answer(connection.fd.get(), "text/plain; charset=utf-8", "OK");
    full_url = std::move(*request->full_url);
    return HeadOutcome::Ends;
  }
  // Anything else, such as the site icon or another page that opens this
  // address, gets the page again.
  answer(connection.fd.get(), "text/html; charset=utf-8", kPage);
  return HeadOutcome::Answered;
}

int poll_timeout(const std::vector<PendingConnection>& connections) {
  if (connections.empty()) return -1;
  auto first = connections.front().deadline;
  for (const auto& connection : connections) first = std::min(first, connection.deadline);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(first - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count() + 1, 0, 60000));
}

void run(const std::shared_ptr<Listener>& listener, const EndsSignIn& ends, const Callback& callback) {
  // Every local connection is served beside the others: one that sends
  // nothing cannot hold back the browser's.
  std::vector<PendingConnection> connections;
  std::vector<pollfd> fds;
  std::optional<std::string> delivered;
  while (!delivered) {
    fds.clear();
    for (const auto& socket : listener->sockets) fds.push_back({socket.get(), POLLIN, 0});
    fds.push_back({listener->wake_read.get(), POLLIN, 0});
    const std::size_t first_connection = fds.size();
    for (const auto& connection : connections) fds.push_back({connection.fd.get(), POLLIN, 0});
    const int ready = ::poll(fds.data(), fds.size(), poll_timeout(connections));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || fds[first_connection - 1].revents != 0) break;
    const auto now = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < connections.size() && !delivered; ++i) {
      auto& connection = connections[i];
      if (fds[first_connection + i].revents != 0) {
        std::string full_url;
        const auto outcome = read_head(connection, ends, full_url);
        if (outcome == HeadOutcome::Ends) delivered = std::move(full_url);
        connection.done = outcome != HeadOutcome::Waiting;
      }
      // A head that trickles in byte by byte has the same time limit.
      if (now >= connection.deadline) connection.done = true;
    }
    std::erase_if(connections, [](const PendingConnection& c) { return c.done; });
    if (delivered) break;
    for (std::size_t i = 0; i + 1 < first_connection; ++i) {
      if (fds[i].revents == 0) continue;
      Fd accepted(::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (accepted.get() < 0) continue;
      // More idle connections than any browser opens: the oldest makes room.
      if (connections.size() >= kMaxConnections) connections.erase(connections.begin());
      connections.push_back({std::move(accepted), {}, now + kRequestTimeout});
    }
  }
  connections.clear();
  forget(listener);
  listener->mark_closed();
  if (delivered) callback(std::move(*delivered));
}

}  // namespace

std::expected<std::uint16_t, std::string> start(std::span<const std::uint16_t> ports, EndsSignIn ends,
                                                Callback callback) {
  const bool ipv6 = has_ipv6_loopback();
  int last_error = EADDRINUSE;
  auto listener = std::make_shared<Listener>();
  for (const auto port : ports) {
    auto v4 = bind_loopback(AF_INET, port);
    if (!v4) {
      last_error = v4.error();
      continue;
    }
    std::vector<Fd> sockets;
    sockets.push_back(std::move(*v4));
    if (ipv6) {
      auto v6 = bind_loopback(AF_INET6, port);
      if (!v6) {
        last_error = v6.error();
        continue;
      }
      sockets.push_back(std::move(*v6));
    }
    listener->port = port;
    listener->sockets = std::move(sockets);
    break;
  }
  if (listener->sockets.empty()) return std::unexpected(os_error_text(last_error));

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
  listener->wake_read = Fd(pipe_fds[0]);
  listener->wake_write = Fd(pipe_fds[1]);
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.waiting[listener->port] = listener;
  }
  start_let_go([listener, ends = std::move(ends), callback = std::move(callback)] {
    name_this_thread("lumisk-redirect");
    run(listener, ends, callback);
  });
  return listener->port;
}

bool cancel(std::uint16_t port) {
  std::shared_ptr<Listener> listener;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.waiting.find(port);
    if (it == r.waiting.end()) return false;
    listener = std::move(it->second);
    r.waiting.erase(it);
  }
  const char byte = 0;
  while (::write(listener->wake_write.get(), &byte, 1) < 0 && errno == EINTR) {
  }
  std::unique_lock lock(listener->mutex);
  listener->changed.wait(lock, [&] { return listener->closed; });
  return true;
}

void cancel_all() {
  std::vector<std::uint16_t> ports;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    for (const auto& [port, listener] : r.waiting) ports.push_back(port);
  }
  for (const auto port : ports) cancel(port);
}

}  // namespace lumisk::redirect_listener
