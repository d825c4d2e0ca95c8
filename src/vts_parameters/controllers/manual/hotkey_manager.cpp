#include "vts_parameters/controllers/manual/hotkey_manager.h"

#include <X11/Xlib.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

#include "runtime/log.h"

namespace lumisk {

struct HotkeyManager::Inner {
  AppHandle app;
  Shared<CustomParameterControllerState> controllers;

  // `running` and `generation` under this lock; the thread polls while its
  // own generation is current and the flag is set, so a stop followed at
  // once by a start never leaves two pollers.
  mutable std::mutex running_mutex;
  bool running = false;
  std::uint64_t generation = 0;

  std::mutex thread_mutex;  // the thread handle, held across start and the join
  std::thread thread;

  Inner(AppHandle a, Shared<CustomParameterControllerState> c) : app(std::move(a)), controllers(std::move(c)) {}

  bool still_running(std::uint64_t mine) {
    std::lock_guard lock(running_mutex);
    return running && generation == mine;
  }

  void poll_loop(std::uint64_t mine) {
    log("[HotkeyManager] Starting global hotkey monitoring");
    static std::once_flag x_threads;
    std::call_once(x_threads, [] { XInitThreads(); });
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
      log_error("[HotkeyManager] Cannot open the X display: global hotkeys are off");
      // Never leave the flag set without a thread polling.
      std::lock_guard lock(running_mutex);
      if (generation == mine) running = false;
    } else {
      // The key map of the whole display, read once per poll; matching the
      // held keys against the controllers' bindings builds on this loop.
      std::array<char, 32> keys{};
      while (still_running(mine)) {
        XQueryKeymap(display, keys.data());
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollIntervalMs));
      }
      XCloseDisplay(display);
    }
    log("[HotkeyManager] Global hotkey monitoring stopped");
  }
};

HotkeyManager::HotkeyManager(AppHandle app, Shared<CustomParameterControllerState> controllers)
    : m_inner(std::make_shared<Inner>(std::move(app), std::move(controllers))) {}

HotkeyManager::~HotkeyManager() {
  if (!m_inner) return;
  {
    std::lock_guard lock(m_inner->running_mutex);
    m_inner->running = false;
    ++m_inner->generation;
  }
  std::lock_guard lock(m_inner->thread_mutex);
  if (m_inner->thread.joinable()) m_inner->thread.join();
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
  std::lock_guard thread_lock(m_inner->thread_mutex);
  std::uint64_t mine = 0;
  {
    std::lock_guard lock(m_inner->running_mutex);
    if (m_inner->running) return {};
    m_inner->running = true;
    mine = ++m_inner->generation;
  }
  // The previous thread, if any, has seen its generation end: it finishes its poll.
  if (m_inner->thread.joinable()) m_inner->thread.join();
  try {
    m_inner->thread = std::thread([inner = m_inner, mine] { inner->poll_loop(mine); });
  } catch (const std::system_error& e) {
    std::lock_guard lock(m_inner->running_mutex);
    m_inner->running = false;
    return std::unexpected(std::string("cannot start the key-polling thread: ") + e.what());
  }
  return {};
}

std::expected<void, std::string> HotkeyManager::stop() {
  {
    std::lock_guard lock(m_inner->running_mutex);
    m_inner->running = false;
  }
  log("[HotkeyManager] Stopping global hotkey monitoring");
  return {};
}

bool HotkeyManager::is_running() const {
  if (!m_inner) return false;
  std::lock_guard lock(m_inner->running_mutex);
  return m_inner->running;
}

}  // namespace lumisk
