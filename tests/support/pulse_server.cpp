#include "support/pulse_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>

#include "support/child_process.h"

namespace lumisk::test {
namespace {

constexpr const char* kServer = "/usr/bin/pulseaudio";
constexpr const char* kPlayer = "/usr/bin/pacat";
constexpr const char* kControl = "/usr/bin/pactl";
constexpr std::chrono::seconds kStartTimeout{30};
constexpr std::chrono::seconds kStopTimeout{10};
constexpr int kRate = 48000;
constexpr int kChannels = 2;

void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

void stop_process(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  if (!reap(pid, kStopTimeout)) {
    ::kill(pid, SIGKILL);
    reap(pid, kStopTimeout);
  }
}

// Starts `argv` with the test's environment changed by `env`, standard
// input from `stdin_fd` (or /dev/null) and both outputs into `log`.
pid_t spawn(std::vector<std::string> argv_text, const std::map<std::string, std::optional<std::string>>& env,
            int stdin_fd, const std::filesystem::path& log) {
  auto env_text = environment_with(env);
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (log_fd < 0) throw std::runtime_error("cannot create " + log.string() + ": " + std::strerror(errno));
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    const int in = stdin_fd >= 0 ? stdin_fd : ::open("/dev/null", O_RDONLY);
    if (in >= 0) ::dup2(in, 0);
    ::dup2(log_fd, 1);
    ::dup2(log_fd, 2);
    ::closefrom(3);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(log_fd);
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  return pid;
}

bool accepts_clients(const std::filesystem::path& socket) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket.string();
  if (path.size() >= sizeof address.sun_path) {
    ::close(fd);
    return false;
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes the bytes of `period` over and over to `fd` until `stop`, `paced`
// at the signal's own rate or as fast as the reader takes them.
void write_loop(int fd, const std::vector<std::int16_t>& period, const std::atomic<bool>& stop, bool paced) {
  const auto* bytes = reinterpret_cast<const char*>(period.data());
  const std::size_t size = period.size() * sizeof(std::int16_t);
  const auto period_time =
      std::chrono::microseconds(static_cast<long long>(period.size() / kChannels) * 1000000 / kRate);
  auto next = std::chrono::steady_clock::now();
  std::size_t offset = 0;
  while (!stop) {
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, 50);
    if (ready <= 0) continue;
    const ssize_t n = ::write(fd, bytes + offset, size - offset);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return;
    offset += static_cast<std::size_t>(n);
    if (offset < size) continue;
    offset = 0;
    if (paced) {
      next += period_time;
      std::this_thread::sleep_until(next);
    }
  }
}

}  // namespace

bool PulseServer::installed() {
  return ::access(kServer, X_OK) == 0 && ::access(kPlayer, X_OK) == 0 && ::access(kControl, X_OK) == 0;
}

PulseServer::PulseServer(const std::vector<std::string>& modules, std::optional<std::filesystem::path> socket)
    : m_socket(socket ? *socket : m_folder.path() / "native") {
  const auto script = m_folder.path() / "server.pa";
  {
    std::ofstream out(script);
    for (const auto& line : modules) out << line << "\n";
    // Last, so that a server that accepts clients has every device in place.
    out << "load-module module-native-protocol-unix socket=" << m_socket.string() << "\n";
  }
  const auto log = m_folder.path() / "server.log";
  auto env = client_env(m_socket, m_folder.path());
  env["PULSE_SERVER"] = std::nullopt;
  m_pid = spawn({kServer, "-n", "-F", script.string(), "--exit-idle-time=-1", "--daemonize=no", "--use-pid-file=no",
                 "--disable-shm=yes", "--log-target=stderr"},
                env, -1, log);
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (!accepts_clients(m_socket)) {
    if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
      m_pid = -1;
      throw std::runtime_error("pulseaudio ended at start:\n" + read_text(log));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      stop_process(m_pid);
      m_pid = -1;
      throw std::runtime_error("pulseaudio accepts no clients:\n" + read_text(log));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

PulseServer::~PulseServer() {
  // A stopped server would hold SIGTERM until it is continued.
  if (m_paused) resume();
  stop_process(m_pid);
}

void PulseServer::pause() {
  if (m_pid <= 0 || m_paused) return;
  ::kill(m_pid, SIGSTOP);
  // Back once the server has stopped: from here on it sends nothing.
  int status = 0;
  ::waitpid(m_pid, &status, WUNTRACED);
  m_paused = true;
}

void PulseServer::resume() {
  if (m_pid <= 0 || !m_paused) return;
  ::kill(m_pid, SIGCONT);
  int status = 0;
  ::waitpid(m_pid, &status, WCONTINUED);
  m_paused = false;
}

void PulseServer::kill() {
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGKILL);
  reap(m_pid, kStopTimeout);
  m_pid = -1;
  m_paused = false;
}

std::size_t PulseServer::record_streams() const {
  const auto listing = m_folder.path() / "source-outputs.txt";
  std::filesystem::remove(listing);
  const pid_t pid = spawn({kControl, "list", "short", "source-outputs"}, client_env(), -1, listing);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("pactl failed:\n" + read_text(listing));
  std::size_t streams = 0;
  std::ifstream in(listing);
  for (std::string line; std::getline(in, line);) streams += line.empty() ? 0 : 1;
  return streams;
}

std::map<std::string, std::optional<std::string>> PulseServer::client_env(const std::filesystem::path& socket,
                                                                          const std::filesystem::path& home) {
  return {{"PULSE_SERVER", "unix:" + socket.string()},
          {"XDG_RUNTIME_DIR", home.string()},
          {"HOME", home.string()},
          {"PULSE_RUNTIME_PATH", home.string()},
          {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}};
}

std::map<std::string, std::optional<std::string>> PulseServer::client_env() const {
  return client_env(m_socket, m_folder.path());
}

std::vector<std::int16_t> square_wave(std::int16_t amplitude, int frequency_hz) {
  const int half = kRate / frequency_hz / 2;
  std::vector<std::int16_t> period;
  for (int i = 0; i < 2 * half; ++i) {
    const std::int16_t v = i < half ? amplitude : static_cast<std::int16_t>(-amplitude);
    for (int c = 0; c < kChannels; ++c) period.push_back(v);
  }
  return period;
}

SignalPlayer::SignalPlayer(const PulseServer& server, const std::string& sink, std::vector<std::int16_t> period) {
  ignore_sigpipe();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
  m_pid = spawn({kPlayer, "--playback", "--raw", "--format=s16le", "--rate=" + std::to_string(kRate),
                 "--channels=" + std::to_string(kChannels), "--latency-msec=20", "-d", sink},
                server.client_env(), fds[0], server.folder() / ("pacat-" + sink + ".log"));
  ::close(fds[0]);
  m_pipe = fds[1];
  ::fcntl(m_pipe, F_SETFL, O_NONBLOCK);
  m_writer = std::thread([this, period = std::move(period)] { write_loop(m_pipe, period, m_stop, false); });
}

SignalPlayer::~SignalPlayer() {
  m_stop = true;
  if (m_writer.joinable()) m_writer.join();
  ::close(m_pipe);
  stop_process(m_pid);
}

FifoWriter::FifoWriter(const std::filesystem::path& fifo, std::vector<std::int16_t> period) {
  ignore_sigpipe();
  // Read-write, so the open never waits for a reader.
  const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("open " + fifo.string() + ": " + std::strerror(errno));
  m_writer = std::thread([this, fd, period = std::move(period)] {
    write_loop(fd, period, m_stop, true);
    ::close(fd);
  });
}

FifoWriter::~FifoWriter() {
  m_stop = true;
  if (m_writer.joinable()) m_writer.join();
}

}  // namespace lumisk::test
