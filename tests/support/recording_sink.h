// An in-process event sink for tests: records every emitted event (name and
// compact payload text) in order, and can be told to refuse emits.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.h"
#include "runtime/app_handle.h"
#include "runtime/command_table.h"
#include "runtime/runtime.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace lumisk::test {

class RecordingSink : public EventSink {
 public:
  struct Event {
    std::string name;
    std::string payload;                         // compact JSON text as delivered
    std::chrono::steady_clock::time_point at{};  // when it was emitted
    Json json() const { return Json::parse(payload); }
  };

  std::expected<void, std::string> deliver(std::string_view event, std::string payload_json) override;

  std::vector<Event> all() const;
  std::vector<Event> named(std::string_view name) const;
  // Waits until `count` events `name` were recorded; returns them all.
  std::vector<Event> wait_for(std::string_view name, std::size_t count,
                              std::chrono::milliseconds timeout = kEventually) const;
  // Adds a marker to the timeline (for order checks against emits).
  void mark(std::string text);

  // While set, every emit fails with this text.
  void refuse(std::string error);
  void accept();

 private:
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::vector<Event> m_events;
  std::string m_refusal;
};

// A headless application with the shared states registered and a recorder.
struct TestApp {
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  TempDir data;  // the application's own data folder
  AppHandle app;
  // `workers`: the runtime's worker threads; one makes the order in which
  // queued work runs exact.
  explicit TestApp(std::size_t workers = 4);
  // The same with a recorder of the test's own (one that also holds or
  // checks what it is given).
  TestApp(std::shared_ptr<RecordingSink> own_sink, std::size_t workers);
  // Ends the hotkey manager as the window's close request does and the
  // controllers' polling tasks, which hold the application, then stops the
  // runtime: tasks still holding the application must not release its last
  // copy on a runtime worker, which cannot join itself.
  ~TestApp();
  TestApp(const TestApp&) = delete;
  TestApp& operator=(const TestApp&) = delete;
};

// Runs `task` on the application's runtime and waits for it.
template <class T>
T run_sync(const AppHandle& app, boost::asio::awaitable<T> task) {
  auto future = boost::asio::co_spawn(app.runtime().executor(), std::move(task), boost::asio::use_future);
  return future.get();
}

inline void run_sync(const AppHandle& app, boost::asio::awaitable<void> task) {
  auto future = boost::asio::co_spawn(app.runtime().executor(), std::move(task), boost::asio::use_future);
  future.get();
}

// Calls a command of the program's table as the page would and waits for
// its answer. A command that drops its call without answering fails the wait
// (a broken promise) instead of hanging it.
CommandAnswer call_command(const AppHandle& app, const std::string& name, Json args = Json::object());

}  // namespace lumisk::test
