#include "twitch/oauth/twitch_redirect_listener.h"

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
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace lumisk::redirect_listener {

namespace {

// A browser sends its request at once; a connection that sends nothing
// complete within this time is dropped so that it cannot hold the listener.
constexpr std::chrono::milliseconds kRequestTimeout{10000};
// A request head larger than this is no browser's request for our page.
constexpr std::size_t kMaxRequestBytes = 16 * 1024;
constexpr int kBacklog = 16;

constexpr std::string_view kPage =
    "<!DOCTYPE html>\n"
    "<html><head><meta charset=\"utf-8\"><title>Lumisk</title></head>\n"
    "<body><p>Please return to the app.</p>\n"
    "<script>fetch('/cb', {headers: {'Full-Url': window.location.href}}).catch(() => {});</script>\n"
    "</body></html>\n";

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : m_fd(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return m_fd; }
  void reset() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd = -1;
};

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
    sockets.clear();
    std::lock_guard lock(mutex);
    closed = true;
    changed.notify_all();
  }
};

// The listeners that still wait, by port. Never destroyed: detached
// listener threads may still reach it while the process exits.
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

enum class ReadOutcome { Request, Failed, Cancelled };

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

// Reads one request head from `connection`, giving up on a cancel, a
// connection failure, a head too large or the time limit.
std::pair<ReadOutcome, std::optional<Request>> read_request(int connection, int wake) {
  const auto deadline = std::chrono::steady_clock::now() + kRequestTimeout;
  std::string head;
  char buffer[4096];
  while (true) {
    const auto end = head.find("\r\n\r\n");
    if (end != std::string::npos) {
      auto request = parse_head(std::string_view(head).substr(0, end + 2));
      return {request ? ReadOutcome::Request : ReadOutcome::Failed, std::move(request)};
    }
    if (head.size() > kMaxRequestBytes) return {ReadOutcome::Failed, std::nullopt};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {ReadOutcome::Failed, std::nullopt};
    pollfd fds[2] = {{connection, POLLIN, 0}, {wake, POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return {ReadOutcome::Failed, std::nullopt};
    if (fds[1].revents != 0) return {ReadOutcome::Cancelled, std::nullopt};
    if (fds[0].revents == 0) continue;
    const auto got = ::recv(connection, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return {ReadOutcome::Failed, std::nullopt};
    head.append(buffer, static_cast<std::size_t>(got));
  }
}

void send_all(int connection, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto sent = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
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

void run(const std::shared_ptr<Listener>& listener, const Callback& callback) {
  std::vector<pollfd> fds;
  for (const auto& socket : listener->sockets) fds.push_back({socket.get(), POLLIN, 0});
  fds.push_back({listener->wake_read.get(), POLLIN, 0});
  while (true) {
    for (auto& fd : fds) fd.revents = 0;
    const int ready = ::poll(fds.data(), fds.size(), -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || fds.back().revents != 0) break;
    for (std::size_t i = 0; i + 1 < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      Fd connection(::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC));
      if (connection.get() < 0) continue;
      auto [outcome, request] = read_request(connection.get(), listener->wake_read.get());
      if (outcome == ReadOutcome::Cancelled) {
        forget(listener);
        listener->mark_closed();
        return;
      }
      if (outcome == ReadOutcome::Failed) continue;
      if (request->method == "GET" && request->target == "/cb" && request->full_url) {
        answer(connection.get(), "text/plain; charset=utf-8", "OK");
        connection.reset();
        forget(listener);
        listener->mark_closed();
        callback(std::move(*request->full_url));
        return;
      }
      // Anything else, such as the site icon, gets the page again.
      answer(connection.get(), "text/html; charset=utf-8", kPage);
    }
  }
  forget(listener);
  listener->mark_closed();
}

}  // namespace

std::expected<std::uint16_t, std::string> start(std::span<const std::uint16_t> ports, Callback callback) {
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
  std::thread([listener, callback = std::move(callback)] { run(listener, callback); }).detach();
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
