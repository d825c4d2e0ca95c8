#include "vts_parameters/controllers/manual/hotkey_manager.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "json/text_forms.h"
#include "runtime/background.h"
#include "runtime/log.h"
#include "runtime/polling_thread.h"
#include "runtime/thread_name.h"
#include "vts_parameters/controllers/manual/conditions.h"
#include "vts_parameters/controllers/manual/controller_polling.h"
#include "vts_parameters/core/parameter_request.h"

namespace lumisk {
namespace {

struct KeyName {
  std::string_view name;  // empty: not a key the hotkeys know
  bool modifier = false;
};

// X key code -> name on the usual layout (Linux input code + 8). Num Lock,
// Scroll Lock, Print, Pause, the Menu key, the extra ISO key and the media
// keys have none and never appear in a combination.
constexpr std::array<KeyName, 256> make_key_names() {
  std::array<KeyName, 256> t{};
  auto main = [&](int code, std::string_view name) { t[static_cast<std::size_t>(code)] = KeyName{name, false}; };
  auto modifier = [&](int code, std::string_view name) { t[static_cast<std::size_t>(code)] = KeyName{name, true}; };
  auto run = [&](int first, std::initializer_list<std::string_view> names) {
    for (auto name : names) main(first++, name);
  };
  main(9, "Escape");
  run(10, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "-", "=", "Backspace", "Tab"});
  run(24, {"q", "w", "e", "r", "t", "y", "u", "i", "o", "p", "[", "]", "Enter"});
  modifier(37, "Ctrl");
  run(38, {"a", "s", "d", "f", "g", "h", "j", "k", "l", ";", "'", "`"});
  modifier(50, "Shift");
  run(51, {"\\", "z", "x", "c", "v", "b", "n", "m", ",", ".", "/"});
  modifier(62, "Shift");
  main(63, "NumpadMultiply");
  modifier(64, "Alt");
  main(65, " ");
  run(66, {"CapsLock", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10"});
  run(79, {"Numpad7", "Numpad8", "Numpad9", "NumpadSubtract", "Numpad4", "Numpad5", "Numpad6", "NumpadAdd", "Numpad1",
           "Numpad2", "Numpad3", "Numpad0", "NumpadDecimal"});
  run(95, {"F11", "F12"});
  main(104, "NumpadEnter");
  modifier(105, "Ctrl");
  main(106, "NumpadDivide");
  modifier(108, "Alt");
  run(110,
      {"Home", "ArrowUp", "PageUp", "ArrowLeft", "ArrowRight", "End", "ArrowDown", "PageDown", "Insert", "Delete"});
  main(125, "NumpadEquals");
  modifier(133, "Meta");
  modifier(134, "Meta");
  run(191, {"F13", "F14", "F15", "F16", "F17", "F18", "F19", "F20"});
  return t;
}

constexpr std::array<KeyName, 256> kKeyNames = make_key_names();

std::optional<KeyId> first_main_key(const std::vector<KeyId>& keys) {
  for (const KeyId key : keys) {
    if (!kKeyNames[key].name.empty() && !kKeyNames[key].modifier) return key;
  }
  return std::nullopt;
}

struct PendingValueChange {
  std::string controller_id;
  std::string parameter_name;
  double new_value = 0.0;
  std::string action;
};

// The changes `combination` makes, under one hold of the controller state.
std::vector<PendingValueChange> collect_changes(const ControllerMap& controllers, const std::string& combination,
                                                bool new_press) {
  std::vector<PendingValueChange> changes;
  for (const auto& [id, c] : controllers) {
    if (!c.is_active) continue;
    if (!new_press && c.control_mode == ControlMode::Step) continue;
    const auto& bindings = c.keyboard_bindings;
    if (new_press && bindings.value_bindings) {
      const auto& values = *bindings.value_bindings;
      const auto bound =
          std::find_if(values.begin(), values.end(), [&](const ValueBinding& b) { return b.key == combination; });
      if (bound != values.end()) {
        const double value = hold_in_range(bound->value, c.min_value, c.max_value);
        changes.push_back({id, c.parameter_name, value, "set to " + json::display_f64(value)});
        continue;
      }
    }
    if (bindings.increase_key == combination) {
      changes.push_back({id, c.parameter_name, std::min(c.current_value + c.step_size, c.max_value), "increase"});
    }
    if (bindings.decrease_key == combination) {
      changes.push_back({id, c.parameter_name, std::max(c.current_value - c.step_size, c.min_value), "decrease"});
    }
  }
  return changes;
}

}  // namespace

struct HotkeyManager::Inner {
  AppHandle app;
  Shared<CustomParameterControllerState> controllers;
  PollingThread poller;  // one polling thread at most, across stop and start

  // For a held key that is not a modifier: when it last acted. Kept across
  // stop and start; a released key's entry goes.
  std::mutex key_times_mutex;
  std::map<KeyId, Clock::time_point> last_key_times;

  Inner(AppHandle a, Shared<CustomParameterControllerState> c) : app(std::move(a)), controllers(std::move(c)) {}

  void poll_loop(const PollingThread::Run& run) {
    name_this_thread("lumisk-hotkeys");
    log("[HotkeyManager] Starting global hotkey monitoring");
    auto reader = KeyStateReader::open();
    if (!reader) {
      log_error("[HotkeyManager] Cannot open the X display: global hotkeys are off");
      // Never leave the flag set without a thread polling.
      run.give_up();
    } else {
      // Each thread begins with nothing held: keys already down act as a
      // new press at its first poll.
      std::vector<KeyId> previous;
      // A pause after each pass, the first pass at once; a stop ends the
      // pause at once.
      TickSchedule passes(std::chrono::milliseconds(kPollIntervalMs), CatchUp::Pause);
      while (run.wait_until(passes.next())) {
        const auto snapshot = reader->snapshot();
        if (!snapshot) {
          // A display that went away ends this thread only; a later start
          // connects afresh.
          log_error("[HotkeyManager] {}: global hotkeys are off", snapshot.error());
          run.give_up();
          break;
        }
        std::vector<KeyId> current = known_keys(*snapshot);
        handle_combo_keys(current, previous, Clock::now(), kRepeatInterval);
        forget_released(current, previous);
        previous = std::move(current);
      }
    }
    log("[HotkeyManager] Global hotkey monitoring stopped");
  }

  void forget_released(const std::vector<KeyId>& current, const std::vector<KeyId>& previous) {
    std::lock_guard lock(key_times_mutex);
    for (const KeyId key : previous) {
      if (std::find(current.begin(), current.end(), key) == current.end()) last_key_times.erase(key);
    }
  }

  void handle_combo_keys(const std::vector<KeyId>& current, const std::vector<KeyId>& previous, Clock::time_point now,
                         std::chrono::milliseconds repeat) {
    if (current.empty()) return;
    const std::string combination = build_key_combo_string(current);
    if (combination != build_key_combo_string(previous)) {
      if (auto done = handle_key_combo_action(combination, true); !done)
        log_error("[HotkeyManager] Error handling key combo press '{}': {}", combination, done.error());
      if (const auto key = first_main_key(current)) {
        std::lock_guard lock(key_times_mutex);
        last_key_times[*key] = now;
      }
      return;
    }
    {
      std::lock_guard lock(key_times_mutex);
      const auto key = first_main_key(current);
      if (!key) return;
      const auto last = last_key_times.find(*key);
      if (last == last_key_times.end() || now - last->second < repeat) return;
      last->second = now;
    }
    if (auto done = handle_key_combo_action(combination, false); !done)
      log_error("[HotkeyManager] Error handling continuous key combo '{}': {}", combination, done.error());
  }

  std::expected<void, std::string> handle_key_combo_action(const std::string& combination, bool new_press) {
    if (combination.empty()) return {};
    const auto changes = controllers->with([&](const CustomParameterControllerState& state) {
      return collect_changes(state.controllers, combination, new_press);
    });
    for (const auto& change : changes) {
      const bool allowed = controllers->with([&](const CustomParameterControllerState& state) {
        return ConditionEvaluator::should_allow_value_change(change.controller_id, state.controllers);
      });
      double sent = change.new_value;
      if (allowed) {
        controllers->with([&](CustomParameterControllerState& state) {
          const auto it = state.controllers.find(change.controller_id);
          if (it == state.controllers.end()) return;
          it->second.current_value = change.new_value;
          it->second.last_update = std::chrono::system_clock::now();
          log("[HotkeyManager] {} '{}' -> {} (combo: {})", change.action, it->second.name,
              json::display_f64(change.new_value), combination);
        });
      } else {
        controllers->with([&](const CustomParameterControllerState& state) {
          const auto it = state.controllers.find(change.controller_id);
          if (it != state.controllers.end()) sent = it->second.current_value;
        });
        log("[HotkeyManager] Conditions not met for '{}' - ignoring {} request (combo: {})", change.controller_id,
            change.action, combination);
      }
      if (auto emitted = emit_parameter_request(app, controller_inject_request(change.parameter_name, sent)); !emitted)
        return std::unexpected(std::move(emitted.error()));
      (void)app.emit("custom_parameter_value_updated", Json{{"controller_id", change.controller_id},
                                                            {"new_value", sent},
                                                            {"parameter_name", change.parameter_name}});
    }
    return {};
  }
};

std::vector<KeyId> HotkeyManager::known_keys(const std::vector<KeyId>& keys) {
  std::vector<KeyId> known;
  for (const KeyId key : keys) {
    if (!kKeyNames[key].name.empty()) known.push_back(key);
  }
  return known;
}

std::string HotkeyManager::build_key_combo_string(const std::vector<KeyId>& keys) {
  std::vector<std::string_view> modifiers;
  std::vector<std::string_view> others;
  for (const KeyId key : keys) {
    const KeyName& k = kKeyNames[key];
    if (k.name.empty()) continue;
    auto& names = k.modifier ? modifiers : others;
    if (std::find(names.begin(), names.end(), k.name) == names.end()) names.push_back(k.name);
  }
  std::sort(modifiers.begin(), modifiers.end());
  std::string out;
  for (const auto& list : {modifiers, others}) {
    for (const auto name : list) {
      if (!out.empty()) out += '+';
      out += name;
    }
  }
  return out;
}

HotkeyManager::HotkeyManager(AppHandle app, Shared<CustomParameterControllerState> controllers)
    : m_inner(std::make_shared<Inner>(std::move(app), std::move(controllers))) {}

HotkeyManager::~HotkeyManager() {
  if (m_inner) m_inner->poller.end();
}

HotkeyManager::HotkeyManager(HotkeyManager&&) noexcept = default;
HotkeyManager& HotkeyManager::operator=(HotkeyManager&& other) noexcept {
  if (this != &other) {
    HotkeyManager old(std::move(*this));
    m_inner = std::move(other.m_inner);
  }
  return *this;
}

std::expected<void, std::string> HotkeyManager::start() {
  auto started = m_inner->poller.start([inner = m_inner](const PollingThread::Run& run) { inner->poll_loop(run); });
  if (!started) return std::unexpected("cannot start the key-polling thread: " + started.error());
  return {};
}

std::expected<void, std::string> HotkeyManager::stop() {
  m_inner->poller.stop();
  log("[HotkeyManager] Stopping global hotkey monitoring");
  return {};
}

bool HotkeyManager::is_running() const { return m_inner && m_inner->poller.is_running(); }

void HotkeyManager::handle_combo_keys(const std::vector<KeyId>& current, const std::vector<KeyId>& previous,
                                      Clock::time_point now, std::chrono::milliseconds repeat) {
  m_inner->handle_combo_keys(current, previous, now, repeat);
}

std::expected<void, std::string> HotkeyManager::handle_key_combo_action(const std::string& combination,
                                                                        bool new_press) {
  return m_inner->handle_key_combo_action(combination, new_press);
}

}  // namespace lumisk
