// CPU of the League of Legends source polling a live stand-in game at 10
// polls a second, beside a minimal kept-alive client of our own polling the
// same stand-in at the same rate, both at the same time. Target: the source
// within 3x the reference.
//
// The stand-in is the tests' fake game (TLS on 127.0.0.1:2999, kept-alive
// connections, a certificate of a test authority), answering a recorded
// game sample (a small answer of our own without the samples), inside a
// private network namespace. The source is the application as the program
// makes it (one runtime worker per CPU, the manager started as the command
// starts it, its events counted and dropped); the reference is one thread
// with one blocking OpenSSL connection that writes the request and reads
// the whole answer, without reading the game data. Each runs in a process of
// its own, which measures its user and system time, its context switches
// (one a wake-up) and its polls over the same window after a warm-up.
//
//   build/bench_lol_polling [SECONDS [SAMPLE...]]
// SECONDS is each window (default 20); the samples are fixture names, by
// default the recorded match and the official sample, one window each.
#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lol/lol_samples.h"
#include "runtime/app_handle.h"
#include "support/fake_lol_game.h"
#include "support/net_namespace.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "vts_parameters/controllers/lol/lol_manager.h"

namespace lumisk {
namespace {

constexpr std::chrono::seconds kWarmUp{3};
constexpr std::chrono::seconds kDefaultWindow{20};
// The recorded ten-player match and the official one-player sample.
constexpr const char* kSamples[] = {"allgamedata.json", "liveclientdata_sample.riot-official.json"};
constexpr const char* kSmallAnswer =
    R"({"activePlayer":{"championName":"Lux","level":9},"gameData":{"gameTime":61.5}})";
constexpr std::chrono::milliseconds kPeriod{100};
constexpr int kReportFd = 3;
constexpr const char* kRequest = "GET /liveclientdata/allgamedata HTTP/1.1\r\nHost: 127.0.0.1:2999\r\n\r\n";

std::int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

void sleep_until_ns(std::int64_t at) {
  const timespec when{static_cast<time_t>(at / 1'000'000'000), static_cast<long>(at % 1'000'000'000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) == EINTR) {
  }
}

struct Sample {
  double cpu_seconds = 0;
  long switches = 0;
  std::uint64_t polls = 0;
};

Sample sample(const std::atomic<std::uint64_t>& polls) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return {seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_nvcsw + usage.ru_nivcsw, polls.load()};
}

// Measures the window [start, end] on a thread of its own, writes the
// report and ends the process without its teardown.
[[noreturn]] void measure(std::int64_t start, std::int64_t end, const std::atomic<std::uint64_t>& polls) {
  sleep_until_ns(start);
  const Sample from = sample(polls);
  sleep_until_ns(end);
  const Sample to = sample(polls);
  const auto line =
      fmt::format("{} {} {}\n", to.cpu_seconds - from.cpu_seconds, to.switches - from.switches, to.polls - from.polls);
  (void)!::write(kReportFd, line.data(), line.size());
  std::_Exit(0);
}

// Counts the answered polls ("lol-data") and drops every event.
class PollCounter : public EventSink {
 public:
  explicit PollCounter(std::atomic<std::uint64_t>& polls) : m_polls(polls) {}
  std::expected<void, std::string> deliver(std::string_view event, std::string) override {
    if (event == kLoLDataEvent) m_polls.fetch_add(1, std::memory_order_relaxed);
    return {};
  }

 private:
  std::atomic<std::uint64_t>& m_polls;
};

[[noreturn]] void run_source(const std::string& data_dir, std::int64_t start, std::int64_t end) {
  std::atomic<std::uint64_t> polls{0};
  AppHandle app({data_dir, std::make_shared<PollCounter>(polls), 0});
  auto manager = LoLManager::create(app);
  if (!manager) {
    std::fprintf(stderr, "source: %s\n", manager.error().c_str());
    std::_Exit(1);
  }
  manager->start_monitoring();
  measure(start, end, polls);
}

// The minimal client: one connection, a request and its whole answer per
// tick, read by its Content-Length; a new connection only after a failure.
class ReferenceClient {
 public:
  explicit ReferenceClient(const std::string& ca_file) : m_context(SSL_CTX_new(TLS_client_method())) {
    SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER, nullptr);
    // As the source: the game's root alone, no name or date check.
    X509_VERIFY_PARAM_set_flags(SSL_CTX_get0_param(m_context), X509_V_FLAG_NO_CHECK_TIME);
    if (SSL_CTX_load_verify_locations(m_context, ca_file.c_str(), nullptr) != 1) {
      std::fprintf(stderr, "reference: cannot load %s\n", ca_file.c_str());
      std::_Exit(1);
    }
  }

  bool poll() {
    if (m_ssl == nullptr && !open()) return false;
    if (SSL_write(m_ssl, kRequest, static_cast<int>(std::strlen(kRequest))) <= 0 || !read_answer()) {
      close();
      return false;
    }
    return true;
  }

 private:
  bool open() {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(test::FakeLoLGame::kPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      close();
      return false;
    }
    m_ssl = SSL_new(m_context);
    SSL_set_fd(m_ssl, m_fd);
    if (SSL_connect(m_ssl) != 1) {
      close();
      return false;
    }
    return true;
  }

  void close() {
    if (m_ssl != nullptr) SSL_free(m_ssl);
    if (m_fd >= 0) ::close(m_fd);
    m_ssl = nullptr;
    m_fd = -1;
    m_buffer.clear();
  }

  bool fill() {
    char chunk[16384];
    const int got = SSL_read(m_ssl, chunk, sizeof chunk);
    if (got <= 0) return false;
    m_buffer.append(chunk, static_cast<std::size_t>(got));
    return true;
  }

  bool read_answer() {
    std::size_t head_end = 0;
    while ((head_end = m_buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return false;
    }
    std::size_t length = 0;
    constexpr std::string_view kLength = "\r\ncontent-length:";
    for (std::size_t at = 0; at < head_end; ++at) {
      if (strncasecmp(m_buffer.data() + at, kLength.data(), kLength.size()) != 0) continue;
      std::size_t from = at + kLength.size();
      while (m_buffer[from] == ' ') ++from;
      std::from_chars(m_buffer.data() + from, m_buffer.data() + head_end, length);
      break;
    }
    const std::size_t whole = head_end + 4 + length;
    while (m_buffer.size() < whole) {
      if (!fill()) return false;
    }
    m_buffer.erase(0, whole);
    return true;
  }

  SSL_CTX* m_context;
  SSL* m_ssl = nullptr;
  int m_fd = -1;
  std::string m_buffer;
};

[[noreturn]] void run_reference(const std::string& ca_file, std::int64_t start, std::int64_t end) {
  std::atomic<std::uint64_t> polls{0};
  std::thread([&] { measure(start, end, polls); }).detach();
  ReferenceClient client(ca_file);
  for (std::int64_t tick = monotonic_ns();; tick += std::chrono::nanoseconds(kPeriod).count()) {
    sleep_until_ns(tick);
    if (client.poll()) polls.fetch_add(1, std::memory_order_relaxed);
  }
}

struct Child {
  pid_t pid = -1;
  int report = -1;
};

// Starts this program again in `role`, from the calling thread (and so in
// its network namespace), its output silenced and its report on a pipe.
Child spawn(const std::vector<std::string>& args) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> argv_text{"/proc/self/exe"};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], kReportFd);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::execv("/proc/self/exe", argv.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  return {pid, pipe_fds[0]};
}

std::optional<Sample> collect(const Child& child) {
  std::string text;
  char buffer[256];
  ssize_t got = 0;
  while ((got = ::read(child.report, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
  ::close(child.report);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  Sample s;
  if (std::sscanf(text.c_str(), "%lf %ld %lu", &s.cpu_seconds, &s.switches, &s.polls) != 3) return std::nullopt;
  return s;
}

struct Setting {
  const test::NetNamespace& ns;
  const test::TestCa& ca;
  std::filesystem::path folder;
  std::filesystem::path anchor;
  int seconds;
};

// One window with both clients polling a stand-in that answers `body`.
bool run_round(const Setting& setting, const std::string& body, const std::string& label) {
  std::optional<Sample> source;
  std::optional<Sample> reference;
  std::size_t handshakes = 0;
  const auto start = monotonic_ns() + std::chrono::nanoseconds(kWarmUp).count();
  const auto end = start + std::chrono::nanoseconds(std::chrono::seconds(setting.seconds)).count();
  setting.ns.run_inside([&] {
    test::FakeLoLGame game(setting.ca, body);
    const Child source_child = spawn({"--source", setting.folder.string(), std::to_string(start), std::to_string(end)});
    const Child reference_child =
        spawn({"--reference", setting.anchor.string(), std::to_string(start), std::to_string(end)});
    source = collect(source_child);
    reference = collect(reference_child);
    handshakes = game.connections();
  });
  if (!source || !reference) {
    std::fprintf(stderr, "a client did not report\n");
    return false;
  }
  const auto percent = [&](const Sample& s) { return 100.0 * s.cpu_seconds / setting.seconds; };
  const auto per_poll = [](const Sample& s) {
    return s.polls == 0 ? 0.0 : static_cast<double>(s.switches) / static_cast<double>(s.polls);
  };
  fmt::print("\n{} s side by side at {} polls/s, answers of {} bytes ({})\n", setting.seconds, 1000 / kPeriod.count(),
             body.size(), label);
  fmt::print("{:<34}{:>14}{:>8}{:>16}\n", "", "CPU % of core", "polls", "switches/poll");
  fmt::print("{:<34}{:>14.3f}{:>8}{:>16.1f}\n", "source (LoLManager, runtime)", percent(*source), source->polls,
             per_poll(*source));
  fmt::print("{:<34}{:>14.3f}{:>8}{:>16.1f}\n", "reference (blocking, kept alive)", percent(*reference),
             reference->polls, per_poll(*reference));
  const double ratio = reference->cpu_seconds > 0 ? source->cpu_seconds / reference->cpu_seconds : 0.0;
  fmt::print("ratio source / reference: {:.2f} (target <= 3)\n", ratio);
  // One connection each, unless a poll failed.
  fmt::print("TLS handshakes the stand-in game saw: {}\n", handshakes);
  const auto expected = static_cast<std::uint64_t>(setting.seconds) * (1000 / kPeriod.count());
  for (const auto* client : {&*source, &*reference}) {
    if (client->polls * 10 < expected * 9) fmt::print("warning: {} polls where {} were due\n", client->polls, expected);
  }
  return true;
}

int run_bench(int seconds, const std::vector<std::string>& samples) {
  if (auto why = test::NetNamespace::unavailable()) {
    std::fprintf(stderr, "needs a private network namespace: %s\n", why->c_str());
    return 1;
  }
  const test::NetNamespace ns("127.0.0.1 localhost\n");
  const test::TestCa ca;
  const test::TempDir folder;
  const auto anchor = folder.path() / "game-ca.pem";
  std::ofstream(anchor) << ca.certificate_pem();
  ::setenv(kLoLCaFileVariable, anchor.c_str(), 1);
  const Setting setting{ns, ca, folder.path(), anchor, seconds};
  fmt::print("League of Legends polling: the source beside a minimal kept-alive client\n");
  bool ran = false;
  for (const auto& name : samples) {
    const auto body = test::lol_sample(name);
    if (!body) continue;
    if (!run_round(setting, *body, name)) return 1;
    ran = true;
  }
  if (!ran && !run_round(setting, kSmallAnswer, "a small answer of our own; the samples are not here")) return 1;
  return 0;
}

}  // namespace
}  // namespace lumisk

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "--source") {
    lumisk::run_source(args[1], std::stoll(args[2]), std::stoll(args[3]));
  }
  if (args.size() == 4 && args[0] == "--reference") {
    lumisk::run_reference(args[1], std::stoll(args[2]), std::stoll(args[3]));
  }
  const int seconds = args.empty() ? static_cast<int>(lumisk::kDefaultWindow.count()) : std::stoi(args[0]);
  std::vector<std::string> samples(args.size() > 1 ? args.begin() + 1 : args.end(), args.end());
  if (samples.empty()) samples.assign(std::begin(lumisk::kSamples), std::end(lumisk::kSamples));
  return lumisk::run_bench(seconds, samples);
}
