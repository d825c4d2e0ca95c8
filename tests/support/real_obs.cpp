#include "support/real_obs.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <thread>

#include "support/child_process.h"

namespace lumisk::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kObs = "/usr/bin/obs";
constexpr const char* kUnshare = "/usr/bin/unshare";
constexpr const char* kNsenter = "/usr/bin/nsenter";
constexpr const char* kShell = "/bin/sh";

std::optional<std::string> ip_tool() {
  for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
    if (::access(p, X_OK) == 0) return p;
  }
  return std::nullopt;
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// LastVersion is 29.0.2 as OBS stores it, so that no "what's new" or
// migration step runs; FirstRun=true keeps the auto-configuration wizard away.
constexpr const char* kGlobalIni = R"([General]
FirstRun=true
LastVersion=486539266

[OBSWebSocket]
FirstLoad=false
ServerEnabled=true
ServerPort=4455
AuthRequired=false
AlertsEnabled=false
)";

// A small canvas and frame rate: the machine is shared with builds.
std::string profile_ini(const fs::path& recordings) {
  return "[General]\nName=Untitled\n\n"
         "[Video]\nBaseCX=320\nBaseCY=240\nOutputCX=320\nOutputCY=240\nFPSType=0\nFPSCommon=10\n\n"
         "[Output]\nMode=Simple\n\n"
         "[SimpleOutput]\nFilePath=" +
         recordings.string() + "\nRecFormat=mkv\nRecQuality=Stream\nRecEncoder=x264\n";
}

// A stream to an RTMP address inside OBS's namespace, where nothing listens.
constexpr const char* kStreamService =
    R"({"type": "rtmp_custom", "settings": {"server": "rtmp://127.0.0.1:1935/live", "key": "lumisk"}})";

constexpr const char* kSceneCollection = R"({
 "name": "Untitled",
 "current_scene": "Main",
 "current_program_scene": "Main",
 "scene_order": [{"name": "Main"}, {"name": "BRB"}],
 "sources": [
  {"id": "scene", "versioned_id": "scene", "name": "Main", "settings": {"id_counter": 2, "items": [
   {"name": "Cam", "id": 1, "visible": true, "pos": {"x": 0, "y": 0}, "scale": {"x": 1, "y": 1}, "align": 5},
   {"name": "Mic", "id": 2, "visible": true, "pos": {"x": 0, "y": 0}, "scale": {"x": 1, "y": 1}, "align": 5}]}},
  {"id": "scene", "versioned_id": "scene", "name": "BRB", "settings": {"id_counter": 0, "items": []}},
  {"id": "color_source", "versioned_id": "color_source_v3", "name": "Cam",
   "settings": {"color": 4278255360, "width": 320, "height": 240}},
  {"id": "pulse_input_capture", "versioned_id": "pulse_input_capture", "name": "Mic", "settings": {}}
 ]
}
)";

// Runs `argv` with no input or output and waits for it: its exit code, or -1.
int run_quietly(const std::vector<std::string>& argv_text, std::chrono::milliseconds timeout) {
  std::vector<std::string> copy = argv_text;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      reap(pid, std::chrono::seconds(5));
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

ino_t net_namespace_of(const std::string& proc) {
  struct stat st {};
  if (::stat(("/proc/" + proc + "/ns/net").c_str(), &st) != 0) return 0;
  return st.st_ino;
}

// True once 127.0.0.1:port accepts a connection inside the network namespace
// of `pid`, checked from a thread that joins it (a namespace belongs to one
// thread); false when `pid` ended or `timeout` passed. The process only has
// its namespace once unshare has run: before, it still shares ours.
bool accepts_inside(pid_t pid, std::uint16_t port, std::chrono::milliseconds timeout) {
  bool accepted = false;
  std::thread probe([&] {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Looks without waiting for it: the owner reaps it.
    const auto alive = [pid] {
      siginfo_t info{};
      return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    };
    const ino_t ours = net_namespace_of("self");
    const std::string proc = std::to_string(pid);
    int ns = -1;
    while (std::chrono::steady_clock::now() < deadline && alive()) {
      const ino_t theirs = net_namespace_of(proc);
      if (theirs != 0 && theirs != ours) {
        ns = ::open(("/proc/" + proc + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (ns < 0) return;
    const bool joined = ::setns(ns, CLONE_NEWNET) == 0;
    ::close(ns);
    if (!joined) return;
    while (std::chrono::steady_clock::now() < deadline && alive()) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return;
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
      ::close(fd);
      if (connected) {
        accepted = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  probe.join();
  return accepted;
}

}  // namespace

std::optional<std::string> RealObs::unavailable() {
  if (::access(kObs, X_OK) != 0) return std::string("OBS Studio is not installed (") + kObs + ")";
  if (!Xvfb::installed()) return std::string("Xvfb is not installed");
  for (const char* tool : {kUnshare, kNsenter, kShell}) {
    if (::access(tool, X_OK) != 0) return std::string(tool) + " is missing";
  }
  const auto ip = ip_tool();
  if (!ip) return std::string("the ip tool (iproute2) is missing");
  if (run_quietly({kUnshare, "--net", "--", *ip, "link", "set", "lo", "up"}, std::chrono::seconds(30)) != 0) {
    return std::string("a private network namespace (unshare --net) is not permitted here");
  }
  return std::nullopt;
}

RealObs::RealObs() {
  const auto ip = ip_tool();
  if (!ip) throw std::runtime_error("the ip tool (iproute2) is missing");
  const fs::path config = home() / ".config";
  write_file(config / "obs-studio" / "global.ini", kGlobalIni);
  write_file(config / "obs-studio" / "basic" / "profiles" / "Untitled" / "basic.ini", profile_ini(recordings_dir()));
  write_file(config / "obs-studio" / "basic" / "scenes" / "Untitled.json", kSceneCollection);
  write_file(config / "obs-studio" / "basic" / "profiles" / "Untitled" / "service.json", kStreamService);
  fs::create_directories(recordings_dir());
  const fs::path runtime = home() / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);

  // Nothing of the user's: every folder OBS reads or writes is ours, and it
  // finds no session bus or sound server of the machine.
  auto env_text = environment_with({
      {"HOME", home().string()},
      {"XDG_CONFIG_HOME", config.string()},
      {"XDG_DATA_HOME", (home() / ".local" / "share").string()},
      {"XDG_CACHE_HOME", (home() / ".cache").string()},
      {"XDG_STATE_HOME", (home() / ".local" / "state").string()},
      {"XDG_RUNTIME_DIR", runtime.string()},
      {"DISPLAY", m_display.display()},
      {"WAYLAND_DISPLAY", std::nullopt},
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (runtime / "no-bus").string()},
      {"PULSE_SERVER", "unix:" + (runtime / "no-pulse").string()},
      {"QT_QPA_PLATFORM", "xcb"},
  });
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  // unshare makes the namespace, the shell brings its loopback up and
  // becomes OBS: one process id from fork to OBS, which SIGINT reaches.
  std::vector<std::string> argv_text{kUnshare,
                                     "--net",
                                     "--",
                                     kShell,
                                     "-c",
                                     "\"$0\" link set lo up && exec \"$@\"",
                                     *ip,
                                     kObs,
                                     "--multi",
                                     "--disable-updater",
                                     "--disable-shutdown-check"};
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string log_path = (home() / "obs.log").string();
  const std::string cwd = home().string();
  const pid_t parent = ::getpid();

  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec. OBS must not
    // outlive a test process that dies before its teardown.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, 0);
    const int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (log >= 0) {
      ::dup2(log, 1);
      ::dup2(log, 2);
    }
    ::closefrom(3);
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::execve(kUnshare, argv.data(), envp.data());
    ::_exit(127);
  }
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  m_pid = pid;
  if (!accepts_inside(m_pid, kPort, kStartTimeout)) {
    stop();
    throw std::runtime_error("OBS did not listen on port " + std::to_string(kPort) + " within " +
                             std::to_string(kStartTimeout.count()) + " s; its log:\n" + read_text(log_path));
  }
}

RealObs::~RealObs() { stop(); }

void RealObs::stop() {
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGINT);
  if (!reap(m_pid, kStopTimeout)) {
    ::kill(m_pid, SIGKILL);
    reap(m_pid, kStopTimeout);
  }
  m_pid = -1;
}

std::vector<std::string> RealObs::launcher() const {
  return {kNsenter, "--net=/proc/" + std::to_string(m_pid) + "/ns/net", "--"};
}

fs::path RealObs::recordings_dir() const { return home() / "recordings"; }

std::string RealObs::log() const { return read_text(home() / "obs.log"); }

}  // namespace lumisk::test
