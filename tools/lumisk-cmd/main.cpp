// lumisk-cmd: the headless command driver. It links the back end with a
// recording event sink, reads requests as JSON lines on standard input and
// writes answers and events as JSON lines to --out-fd (default: stdout).
//
//   {"cmd": NAME, "args": ARGS, "id": ID}      a call (args and id optional)
//   {"wait_ms": N}                             pause reading for N ms
//   {"wait_event": NAME, "timeout_ms": N}      pause until NAME is emitted
//
// Answers: {"id":ID,"ok":VALUE} or {"id":ID,"err":VALUE}, ID being the
// request's own id or its 0-based line number. A line that is not JSON is
// answered with the reader's message ("invalid request: expected value at
// line 1 column 2"), JSON that is not an object with "invalid request: not a
// JSON object". Events: {"event":NAME, "payload":VALUE}. With --serial each
// answer is awaited before the next line is read. --event-fd N writes the
// events to N instead, through a writer of their own (their order against
// the answers is then lost). --list prints the command names. At end of input the driver waits for every pending call,
// then exits 0.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "app/command_table.h"
#include "json/json.h"
#include "json/parse.h"
#include "runtime/app_handle.h"

namespace {

using lumisk::Json;

// Writes whole lines to one file descriptor from its own thread, so that no
// emitter ever blocks on a slow reader.
class LineWriter {
 public:
  explicit LineWriter(int fd) : m_fd(fd), m_thread([this] { loop(); }) {}
  ~LineWriter() { close(); }

  void push(std::string line) {
    line.push_back('\n');
    {
      std::lock_guard lock(m_mutex);
      m_lines.push_back(std::move(line));
    }
    m_wake.notify_one();
  }

  void close() {
    {
      std::lock_guard lock(m_mutex);
      if (m_closed) return;
      m_closed = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable()) m_thread.join();
  }

 private:
  void loop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
      m_wake.wait(lock, [this] { return m_closed || !m_lines.empty(); });
      if (m_lines.empty() && m_closed) return;
      auto line = std::move(m_lines.front());
      m_lines.pop_front();
      lock.unlock();
      write_all(line);
      lock.lock();
    }
  }

  void write_all(const std::string& line) const {
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
      const ssize_t n = ::write(m_fd, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }

  int m_fd;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::string> m_lines;
  bool m_closed = false;
  std::thread m_thread;
};

class RecordingSink : public lumisk::EventSink {
 public:
  explicit RecordingSink(LineWriter& out) : m_out(out) {}

  std::expected<void, std::string> deliver(std::string_view event, std::string payload_json) override {
    std::string line;
    append_line(line, event, payload_json);
    lumisk::EventText text{event, {}};
    record(std::move(line), std::span(&text, 1));
    return {};
  }

  // The events' lines go to the writer as one piece: one wake-up of its
  // thread and one write for all of them.
  std::expected<void, std::string> deliver_all(std::span<lumisk::EventText> events) override {
    if (events.empty()) return {};
    std::string lines;
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (i > 0) lines += '\n';
      append_line(lines, events[i].event, events[i].payload_json);
    }
    record(std::move(lines), events);
    return {};
  }

  // Waits until one more event `name` has been seen than earlier waits used up.
  bool wait_for(const std::string& name, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    auto& used = m_used[name];
    const bool seen = m_wake.wait_for(lock, timeout, [&] { return m_seen[name] > used; });
    if (seen) ++used;
    return seen;
  }

 private:
  static void append_line(std::string& out, std::string_view event, std::string_view payload_json) {
    out += R"({"event":)";
    lumisk::json::dump_string_to(out, event);
    out += R"(,"payload":)";
    out += payload_json;
    out += '}';
  }

  // Hands the lines of `events` to the writer and counts the events.
  void record(std::string lines, std::span<const lumisk::EventText> events) {
    {
      std::lock_guard lock(m_mutex);
      m_out.push(std::move(lines));
      for (const auto& text : events) {
        const auto seen = m_seen.find(text.event);
        if (seen != m_seen.end()) {
          ++seen->second;
        } else {
          m_seen.emplace(std::string(text.event), 1);
        }
      }
    }
    m_wake.notify_all();
  }

  LineWriter& m_out;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::map<std::string, std::size_t, std::less<>> m_seen;
  std::map<std::string, std::size_t> m_used;
};

class Pending {
 public:
  void add() {
    std::lock_guard lock(m_mutex);
    ++m_count;
  }
  void done() {
    {
      std::lock_guard lock(m_mutex);
      --m_count;
    }
    m_wake.notify_all();
  }
  void wait_all() {
    std::unique_lock lock(m_mutex);
    m_wake.wait(lock, [this] { return m_count == 0; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::size_t m_count = 0;
};

// A request's duration in milliseconds from any JSON number. Negative ones
// count as zero, huge ones are capped (casting an out-of-range float to an
// integer is undefined).
std::chrono::milliseconds duration_ms(const Json& value) {
  constexpr double kLongest = 1e12;  // about 31 years
  const double ms = value.get<double>();
  if (!(ms > 0)) return std::chrono::milliseconds(0);
  return std::chrono::milliseconds(static_cast<long long>(std::min(ms, kLongest)));
}

int usage() {
  std::fprintf(stderr, "usage: lumisk-cmd [--out-fd N] [--event-fd N] [--serial] [--list]\n");
  return 2;
}

}  // namespace

static int run_driver(int argc, char** argv) {
  int out_fd = STDOUT_FILENO;
  int event_fd = -1;
  bool serial = false;
  bool list = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--serial") {
      serial = true;
    } else if (arg == "--list") {
      list = true;
    } else if ((arg == "--out-fd" || arg == "--event-fd") && i + 1 < argc) {
      char* end = nullptr;
      const long fd = std::strtol(argv[++i], &end, 10);
      if (end == nullptr || *end != '\0' || fd < 0 || fd > INT_MAX) return usage();
      (arg == "--out-fd" ? out_fd : event_fd) = static_cast<int>(fd);
    } else {
      return usage();
    }
  }

  const auto& table = lumisk::command_table();
  if (list) {
    for (const auto& name : table.names()) std::cout << name << '\n';
    return 0;
  }

  LineWriter out(out_fd);
  std::unique_ptr<LineWriter> events;
  if (event_fd >= 0) events = std::make_unique<LineWriter>(event_fd);
  auto sink = std::make_shared<RecordingSink>(events ? *events : out);
  auto app = lumisk::make_application({lumisk::default_data_dir(), sink, 0});
  Pending pending;

  std::string text;
  for (std::size_t line_no = 0; std::getline(std::cin, text); ++line_no) {
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto parsed = lumisk::json::parse(text);
    Json request = parsed ? std::move(*parsed) : Json();
    Json id = Json(line_no);
    if (request.is_object() && request.contains("id")) id = request["id"];
    auto write_answer = [&out, id](const lumisk::CommandAnswer& answer) {
      Json line = Json::object();
      line["id"] = id;
      line[answer.ok ? "ok" : "err"] = answer.value;
      out.push(lumisk::json::dump(line));
    };
    if (!parsed) {
      // The reader's own words say what is wrong and where.
      write_answer({false, Json("invalid request: " + parsed.error())});
      continue;
    }
    if (!request.is_object()) {
      write_answer({false, Json("invalid request: not a JSON object")});
      continue;
    }
    if (auto it = request.find("wait_ms"); it != request.end() && it->is_number()) {
      std::this_thread::sleep_for(duration_ms(*it));
      continue;
    }
    if (auto it = request.find("wait_event"); it != request.end() && it->is_string()) {
      std::chrono::milliseconds timeout(10000);
      if (auto t = request.find("timeout_ms"); t != request.end() && t->is_number()) timeout = duration_ms(*t);
      if (!sink->wait_for(it->get<std::string>(), timeout)) {
        Json line = Json::object();
        line["wait_event"] = *it;
        line["timeout"] = true;
        out.push(lumisk::json::dump(line));
      }
      continue;
    }
    auto cmd = request.find("cmd");
    if (cmd == request.end() || !cmd->is_string()) {
      write_answer({false, Json("invalid request: missing \"cmd\"")});
      continue;
    }
    lumisk::Call call;
    call.name = cmd->get<std::string>();
    // Read from the line's own text, as the window reads a call: a key given
    // twice is still there to be refused.
    if (const auto args_text = lumisk::json::member_text(text, "args")) {
      auto read = lumisk::read_call_args(std::string(*args_text));
      if (!read) {
        write_answer({false, Json(std::move(read.error()))});
        continue;
      }
      call.args = std::move(read->args);
      call.args_text = std::move(read->text);
    }
    pending.add();
    auto answered = std::make_shared<std::atomic<bool>>(false);
    call.reply = [write_answer, &pending, answered](lumisk::CommandAnswer answer) {
      write_answer(answer);
      answered->store(true);
      pending.done();
    };
    table.dispatch_or_reject(app, call);
    if (serial) pending.wait_all();
  }
  pending.wait_all();
  out.close();
  if (events) events->close();
  std::fflush(stdout);
  std::fflush(stderr);
  // Background work started by commands (monitors, players) ends with the
  // process, as it does in the window.
  std::_Exit(0);
}

// An exception that escapes the driver ends it with its message and status 1,
// not with an abort; like the normal end, without tearing down the background
// work that may still be running.
int main(int argc, char** argv) {
  try {
    return run_driver(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lumisk-cmd: %s\n", e.what());
    std::fflush(nullptr);
    std::_Exit(1);
  }
}
