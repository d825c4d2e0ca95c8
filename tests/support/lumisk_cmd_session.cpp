#include "support/lumisk_cmd_session.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace lumisk::testing {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::filesystem::path fresh_dir() {
  static std::atomic<int> counter{0};
  auto dir = std::filesystem::temp_directory_path() /
             ("lumisk-cmd-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "data");
  return dir;
}

}  // namespace

std::filesystem::path lumisk_cmd_path() {
  if (const char* env = std::getenv("LUMISK_CMD"); env && *env) return env;
  return std::filesystem::path(LUMISK_BINARY_DIR) / "lumisk-cmd";
}

Json CmdTranscript::answer(const Json& id) const {
  for (const auto& line : lines) {
    if (line.contains("id") && line["id"] == id) return line;
  }
  return Json(nullptr);
}

std::vector<Json> CmdTranscript::events(const std::string& name) const {
  std::vector<Json> out;
  for (const auto& line : lines) {
    if (line.contains("event") && line["event"] == name) out.push_back(line["payload"]);
  }
  return out;
}

std::vector<std::string> CmdTranscript::raw_events(const std::string& name) const {
  // The driver writes {"event":NAME,"payload":PAYLOAD} with PAYLOAD as the back end wrote it.
  const std::string prefix = "{\"event\":" + json::dump(Json(name)) + ",\"payload\":";
  std::vector<std::string> out;
  for (const auto& line : raw_lines) {
    if (line.starts_with(prefix) && line.ends_with("}"))
      out.push_back(line.substr(prefix.size(), line.size() - prefix.size() - 1));
  }
  return out;
}

CmdTranscript run_lumisk_cmd(const std::vector<Json>& requests, const CmdOptions& options) {
  const auto dir = fresh_dir();
  const auto input = dir / "in.jsonl";
  const auto output = dir / "out.jsonl";
  const auto out_path = dir / "stdout.txt";
  const auto err_path = dir / "stderr.txt";
  {
    std::ofstream in(input, std::ios::binary);
    for (const auto& request : requests) in << json::dump(request) << '\n';
  }

  const std::string program = lumisk_cmd_path().string();
  std::vector<std::string> args{program, "--out-fd", "3"};
  if (options.serial) args.push_back("--serial");
  for (const auto& a : options.extra_args) args.push_back(a);
  const std::string data_home = (dir / "data").string();

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int in_fd = ::open(input.c_str(), O_RDONLY);
    const int answers_fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int stdout_fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int stderr_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in_fd < 0 || answers_fd < 0 || stdout_fd < 0 || stderr_fd < 0) ::_exit(126);
    ::dup2(in_fd, 0);
    ::dup2(stdout_fd, 1);
    ::dup2(stderr_fd, 2);
    ::dup2(answers_fd, 3);
    ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }

  CmdTranscript transcript;
  transcript.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  transcript.stdout_text = read_file(out_path);
  transcript.stderr_text = read_file(err_path);
  std::istringstream lines(read_file(output));
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    transcript.raw_lines.push_back(line);
    transcript.lines.push_back(Json::parse(line, nullptr, false));
  }
  std::filesystem::remove_all(dir);
  return transcript;
}

}  // namespace lumisk::testing
