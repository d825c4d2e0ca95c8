#include "support/recording_sink.h"

#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "app/command_table.h"
#include "vts_parameters/controllers/manual/hotkey_manager.h"

namespace lumisk::test {

std::expected<void, std::string> RecordingSink::deliver(std::string_view event, std::string payload_json) {
  {
    std::lock_guard lock(m_mutex);
    if (!m_refusal.empty()) return std::unexpected(m_refusal);
    m_events.push_back(Event{std::string(event), std::move(payload_json), std::chrono::steady_clock::now()});
  }
  m_changed.notify_all();
  return {};
}

std::vector<RecordingSink::Event> RecordingSink::all() const {
  std::lock_guard lock(m_mutex);
  return m_events;
}

std::vector<RecordingSink::Event> RecordingSink::named(std::string_view name) const {
  std::vector<Event> out;
  for (auto& e : all()) {
    if (e.name == name) out.push_back(std::move(e));
  }
  return out;
}

std::vector<RecordingSink::Event> RecordingSink::wait_for(std::string_view name, std::size_t count,
                                                          std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_mutex);
  m_changed.wait_for(lock, timeout, [&] {
    std::size_t n = 0;
    for (const auto& e : m_events) n += e.name == name ? 1 : 0;
    return n >= count;
  });
  std::vector<Event> out;
  for (const auto& e : m_events) {
    if (e.name == name) out.push_back(e);
  }
  return out;
}

void RecordingSink::mark(std::string text) {
  {
    std::lock_guard lock(m_mutex);
    m_events.push_back(Event{"#mark", std::move(text), std::chrono::steady_clock::now()});
  }
  m_changed.notify_all();
}

void RecordingSink::refuse(std::string error) {
  std::lock_guard lock(m_mutex);
  m_refusal = std::move(error);
}

void RecordingSink::accept() {
  std::lock_guard lock(m_mutex);
  m_refusal.clear();
}

TestApp::~TestApp() {
  // The hotkey manager leaves its slot and ends, as on the window's close
  // request, joining its key threads. It holds the application, whose states
  // hold its slot: left there, the two would keep each other alive for good.
  std::optional<HotkeyManager> hotkeys;
  {
    auto slot = app.state<Shared<std::optional<HotkeyManager>>>()->lock();
    if (slot->has_value()) hotkeys.emplace(std::move(**slot));
    slot->reset();
  }
  hotkeys.reset();
  // The controllers' polling tasks hold the application as well: with no
  // controller left, each ends at its next tick.
  auto controllers = app.state<Shared<CustomParameterControllerState>>();
  controllers->with([](CustomParameterControllerState& state) { state.controllers.clear(); });
  eventually(
      [&] { return controllers->with([](const CustomParameterControllerState& s) { return s.polled.empty(); }); });
  // Short detached tasks (monitoring updates, clean-ups) finish first.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  app.runtime().io_context().stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

CommandAnswer call_command(const AppHandle& app, const std::string& name, Json args) {
  auto answered = std::make_shared<std::promise<CommandAnswer>>();
  auto future = answered->get_future();
  Call c;
  c.name = name;
  c.args = std::move(args);
  c.reply = [answered](CommandAnswer answer) { answered->set_value(std::move(answer)); };
  command_table().dispatch_or_reject(app, c);
  return future.get();
}

TestApp::TestApp(std::size_t workers) : app(make_application({data.path(), sink, workers})) {}

TestApp::TestApp(std::shared_ptr<RecordingSink> own_sink, std::size_t workers)
    : sink(std::move(own_sink)), app(make_application({data.path(), sink, workers})) {}

}  // namespace lumisk::test
