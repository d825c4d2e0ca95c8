/*
 * Answers focus queries from one shared block of cells. A query copies a cell under that cell's
 * mutex, releases it, and then looks up missing icons under the icon cache's mutex, so no two of
 * the mutexes are held together. Starting and stopping flip two atomic flags and take no lock.
 */
#include "windows_focus/windows_focus_monitor.h"

#include <thread>

#include "runtime/log.h"

namespace lumisk {
namespace {

// Polls with non-blocking attempts so that a query never hangs behind a
// stuck hook thread; gives up after `timeout`.
std::unique_lock<std::timed_mutex> try_lock_with_timeout(std::timed_mutex& mutex, std::chrono::milliseconds timeout) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    std::unique_lock lock(mutex, std::try_to_lock);
    if (lock.owns_lock()) return lock;
    // Tested after an attempt has failed, so the mutex is tried at least once, and the wait can
    // overrun the timeout by about one sleep.
    if (std::chrono::steady_clock::now() - start > timeout) {
      log_error("[WindowsFocusMonitor] Mutex lock timeout after {}ms", timeout.count());
      // The empty lock owns nothing: callers must check owns_lock() before they touch the cell.
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

constexpr std::chrono::milliseconds kCurrentWindowTimeout{200};
constexpr std::chrono::milliseconds kApplicationListTimeout{200};
constexpr std::chrono::milliseconds kStoreListTimeout{100};
constexpr std::chrono::milliseconds kIconCacheTimeout{100};

}  // namespace

WindowsFocusMonitor::WindowsFocusMonitor() : m_cells(std::make_shared<Cells>()) {}

void WindowsFocusMonitor::start(const AppHandle&) const {
  bool expected = false;
  // Test and set are one atomic step, so of two simultaneous starts exactly one gets past this
  // line.
  if (!m_cells->is_monitoring.compare_exchange_strong(expected, true)) {
    log("[WindowsFocusMonitor] Already monitoring");
    return;
  }
  m_cells->stop_requested.store(false);
  log("[WindowsFocusMonitor] Windows hooks not supported on this platform");
}

void WindowsFocusMonitor::stop() const {
  m_cells->is_monitoring.store(false);
  m_cells->stop_requested.store(true);
  log("[WindowsFocusMonitor] Monitoring stopped");
}

bool WindowsFocusMonitor::is_monitoring() const { return m_cells->is_monitoring.load(); }

std::optional<WindowInfo> WindowsFocusMonitor::get_current_focused_application_with_icon() const {
  std::optional<WindowInfo> copy;
  {
    auto lock = try_lock_with_timeout(m_cells->current_window_mutex, kCurrentWindowTimeout);
    if (!lock.owns_lock() || !m_cells->current_window) return std::nullopt;
    copy = m_cells->current_window;
  }
  // The window's lock is already released here. The icon goes into the copy alone, so the stored
  // window stays without it.
  if (!copy->icon_data) copy->icon_data = get_cached_icon(copy->executable_path);
  return copy;
}

std::vector<WindowInfo> WindowsFocusMonitor::get_running_applications_with_icons() const {
  std::vector<WindowInfo> copy;
  // On a timeout the copy stays empty and the code goes on as if the list were empty.
  if (auto lock = try_lock_with_timeout(m_cells->running_applications_mutex, kApplicationListTimeout);
      lock.owns_lock()) {
    copy = m_cells->running_applications;
  }
  if (!copy.empty()) {
    for (auto& w : copy) {
      if (!w.icon_data) w.icon_data = get_cached_icon(w.executable_path);
    }
    return copy;
  }
  // No platform list of applications exists here: the fresh list is empty.
  std::vector<WindowInfo> fresh;
  // Best effort: if this lock times out too, the stored list stays as it was and the caller still
  // gets an answer.
  if (auto lock = try_lock_with_timeout(m_cells->running_applications_mutex, kStoreListTimeout); lock.owns_lock()) {
    m_cells->running_applications = fresh;
  }
  return fresh;
}

std::optional<std::string> WindowsFocusMonitor::get_cached_icon(
    const std::optional<std::string>& executable_path) const {
  if (!executable_path) return std::nullopt;
  auto lock = try_lock_with_timeout(m_cells->icon_cache_mutex, kIconCacheTimeout);
  // A busy cache looks like a miss to the caller: the window is reported without its icon.
  if (!lock.owns_lock()) return std::nullopt;
  auto it = m_cells->icon_cache.find(*executable_path);
  if (it == m_cells->icon_cache.end()) return std::nullopt;
  return it->second;
}

}  // namespace lumisk
