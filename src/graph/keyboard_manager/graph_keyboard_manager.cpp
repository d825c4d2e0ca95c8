#include "graph/keyboard_manager/graph_keyboard_manager.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "runtime/background.h"
#include "runtime/log.h"
#include "runtime/polling_thread.h"
#include "runtime/thread_name.h"

namespace lumisk {

struct KeyboardManagerInner {
  // The listener thread: a stop followed at once by a start never leaves
  // two listeners.
  PollingThread poller;

  mutable std::mutex shortcuts_mutex;
  std::map<std::string, GraphKeyboardManager::Binding> shortcuts;

  GraphKeyboardManager::ProcessorSlot processor_state;

  // Only the listener reads or writes these; they outlive stop and start.
  std::mutex continuous_mutex;
  std::map<std::string, GraphKeyboardManager::Clock::time_point> active_continuous;

  // Posts the node's event to the current processor: nullopt when none is
  // installed, else whether it was posted.
  std::optional<std::expected<void, std::string>> post(const GraphKeyboardManager::Binding& binding) const {
    auto slot = processor_state->lock();
    if (!slot->has_value()) return std::nullopt;
    auto sent = (*slot)->post(KeyboardShortcutPressed{binding.node_id, binding.instance_id});
    if (!sent) return std::unexpected(fmt::format("Failed to send keyboard shortcut event: {}", sent.error()));
    return std::expected<void, std::string>{};
  }

  void listen(const std::shared_ptr<KeyboardManagerInner>& self, const PollingThread::Run& run) {
    name_this_thread("lumisk-shortcut");
    log("[GraphKeyboardManager] Starting keyboard shortcut monitoring");
    auto reader = KeyStateReader::open();
    if (!reader) {
      log_error("[GraphKeyboardManager] {}: keyboard shortcuts of the graphs are off", reader.error());
      // Never report a listener that does not poll.
      run.give_up();
    } else {
      GraphKeyboardManager::Listener listener(self, GraphKeyboardManager::Clock::now());
      // A pause after each pass, the first pass at once; a stop ends the
      // pause at once.
      TickSchedule passes(GraphKeyboardManager::kPollInterval, CatchUp::Pause);
      while (run.wait_until(passes.next())) {
        const auto snapshot = reader->snapshot();
        if (!snapshot) {
          // A display that went away ends this listener only; a later start
          // connects afresh.
          log_error("[GraphKeyboardManager] {}: keyboard shortcuts of the graphs are off", snapshot.error());
          run.give_up();
          break;
        }
        listener.pass(named_keys(*snapshot), GraphKeyboardManager::Clock::now());
      }
    }
    log("[GraphKeyboardManager] Keyboard shortcut monitoring stopped");
  }
};

// ---- The listener's decisions ----

GraphKeyboardManager::Listener::Listener(const GraphKeyboardManager& manager, Clock::time_point started)
    : Listener(manager.m_inner, started) {}

GraphKeyboardManager::Listener::Listener(std::shared_ptr<KeyboardManagerInner> inner, Clock::time_point started)
    : m_inner(std::move(inner)), m_last_change(started) {}

void GraphKeyboardManager::Listener::pass(const KeySnapshot& snapshot, Clock::time_point now) {
  if (snapshot != m_previous && now - m_last_change >= kSettle) {
    const auto absent_from = [](const KeySnapshot& keys) {
      return [&keys](KeyCode code) { return std::find(keys.begin(), keys.end(), code) == keys.end(); };
    };
    const bool pressed = std::any_of(snapshot.begin(), snapshot.end(), absent_from(m_previous));
    const bool released = std::any_of(m_previous.begin(), m_previous.end(), absent_from(snapshot));
    if (pressed) press(build_shortcut_string(snapshot), now);
    if (released) release(snapshot);
    m_previous = snapshot;
    m_last_change = now;
  }
  repeat(snapshot, now);
}

void GraphKeyboardManager::Listener::press(const std::string& shortcut, Clock::time_point now) {
  std::lock_guard shortcuts(m_inner->shortcuts_mutex);
  const auto found = m_inner->shortcuts.find(shortcut);
  if (found == m_inner->shortcuts.end()) return;
  const Binding& binding = found->second;
  log("Shortcut triggered: {} (continuous: {})", shortcut, binding.continuous ? "true" : "false");
  const auto posted = m_inner->post(binding);
  if (!posted) return;  // no processor: nothing to run the node
  if (!*posted) {
    log_error("[GraphKeyboardManager] Failed to trigger node: {}", posted->error());
    return;
  }
  if (binding.continuous) {
    std::lock_guard continuous(m_inner->continuous_mutex);
    m_inner->active_continuous.insert_or_assign(shortcut, now);
  }
}

void GraphKeyboardManager::Listener::release(const KeySnapshot& snapshot) {
  const std::string held = build_shortcut_string(snapshot);
  std::lock_guard continuous(m_inner->continuous_mutex);
  for (auto it = m_inner->active_continuous.begin(); it != m_inner->active_continuous.end();) {
    if (it->first == held) {
      ++it;
      continue;
    }
    log("[GraphKeyboardManager] Stopped continuous trigger: {}", it->first);
    it = m_inner->active_continuous.erase(it);
  }
}

void GraphKeyboardManager::Listener::repeat(const KeySnapshot& snapshot, Clock::time_point now) {
  std::lock_guard shortcuts(m_inner->shortcuts_mutex);
  std::lock_guard continuous(m_inner->continuous_mutex);
  if (m_inner->active_continuous.empty()) return;
  const std::string held = build_shortcut_string(snapshot);
  std::vector<std::string> posted;
  for (const auto& [shortcut, last] : m_inner->active_continuous) {
    if (now - last < kRepeat || shortcut != held) continue;
    const auto found = m_inner->shortcuts.find(shortcut);
    if (found == m_inner->shortcuts.end() || !found->second.continuous) continue;
    const auto sent = m_inner->post(found->second);
    if (!sent) continue;
    if (!*sent) {
      // The entry keeps its time: the next pass tries again.
      log_error("[GraphKeyboardManager] Failed to trigger continuous node: {}", sent->error());
      continue;
    }
    posted.push_back(shortcut);
  }
  for (const auto& shortcut : posted) m_inner->active_continuous[shortcut] = now;
}

// ---- The manager ----

GraphKeyboardManager::GraphKeyboardManager(ProcessorSlot processor_state)
    : m_inner(std::make_shared<KeyboardManagerInner>()) {
  m_inner->processor_state = std::move(processor_state);
}

GraphKeyboardManager::~GraphKeyboardManager() {
  if (m_inner) m_inner->poller.end();
}

GraphKeyboardManager::GraphKeyboardManager(GraphKeyboardManager&&) noexcept = default;
GraphKeyboardManager& GraphKeyboardManager::operator=(GraphKeyboardManager&& other) noexcept {
  if (this != &other) {
    GraphKeyboardManager old(std::move(*this));
    m_inner = std::move(other.m_inner);
  }
  return *this;
}

std::expected<void, std::string> GraphKeyboardManager::start() {
  auto started = m_inner->poller.start([inner = m_inner](const PollingThread::Run& run) { inner->listen(inner, run); });
  if (!started) {
    log_error("[GraphKeyboardManager] failed to spawn thread: {}", started.error());
    return std::unexpected(std::string("failed to spawn thread"));
  }
  if (*started == PollingThread::Started::New) log("[GraphKeyboardManager] Started keyboard shortcut monitoring");
  return {};
}

void GraphKeyboardManager::stop() {
  m_inner->poller.stop();
  log("[GraphKeyboardManager] Stopping keyboard shortcut monitoring");
}

bool GraphKeyboardManager::is_running() const { return m_inner && m_inner->poller.is_running(); }

void GraphKeyboardManager::register_shortcut(const std::string& node_id, const std::string& instance_id,
                                             const std::string& shortcut, bool continuous) {
  {
    std::lock_guard lock(m_inner->shortcuts_mutex);
    m_inner->shortcuts.insert_or_assign(shortcut, Binding{node_id, instance_id, continuous});
  }
  log("[GraphKeyboardManager] Registered shortcut: {} for node: {} (continuous: {})", shortcut, node_id,
      continuous ? "true" : "false");
}

void GraphKeyboardManager::unregister_shortcut(const std::string& node_id, const std::string& instance_id) {
  std::vector<std::string> removed;
  {
    std::lock_guard lock(m_inner->shortcuts_mutex);
    for (auto it = m_inner->shortcuts.begin(); it != m_inner->shortcuts.end();) {
      if (it->second.node_id == node_id && it->second.instance_id == instance_id) {
        removed.push_back(it->first);
        it = m_inner->shortcuts.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& shortcut : removed) {
    log("[GraphKeyboardManager] Unregistered shortcut: {} for node: {}", shortcut, node_id);
  }
}

void GraphKeyboardManager::clear_all_shortcuts() {
  std::size_t count = 0;
  {
    std::lock_guard lock(m_inner->shortcuts_mutex);
    count = m_inner->shortcuts.size();
    m_inner->shortcuts.clear();
  }
  log("[GraphKeyboardManager] Cleared {} keyboard shortcuts", count);
}

std::map<std::string, GraphKeyboardManager::Binding> GraphKeyboardManager::shortcuts() const {
  std::lock_guard lock(m_inner->shortcuts_mutex);
  return m_inner->shortcuts;
}

}  // namespace lumisk
