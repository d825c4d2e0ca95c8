/*
 * Exposes the focus monitor as five commands that share one lockable slot, which may hold no
 * monitor. A handler locks the slot first and holds it until it has built its answer, with no
 * await in between. An empty slot is an error for start and stop, but a plain false, null or empty
 * list for the queries.
 */
#include "windows_focus/commands/windows_focus_commands.h"

#include "runtime/log.h"
#include "windows_focus/windows_focus_monitor.h"

namespace lumisk {
namespace {

using FocusState = Shared<std::optional<WindowsFocusMonitor>>;

CommandTask start_windows_focus_monitoring(AppHandle app, FocusState state) {
  auto slot = state->lock();
  if (!slot->has_value()) co_return command_error("Windows focus monitoring is not supported on this platform");
  // Checked under the same slot lock as the start below, so two start commands cannot both pass.
  // The monitor's own start would merely log a repeat, and the caller would not hear of it.
  if ((*slot)->is_monitoring()) co_return command_error("Windows focus monitoring is already running");
  (*slot)->start(app);
  log("[WindowsFocus] Started monitoring");
  co_return ok_null();
}

CommandTask stop_windows_focus_monitoring(FocusState state) {
  auto slot = state->lock();
  if (!slot->has_value()) co_return command_error("Windows focus monitor not initialized");
  (*slot)->stop();
  log("[WindowsFocus] Stopped monitoring");
  co_return ok_null();
}

CommandTask is_windows_focus_monitoring(FocusState state) {
  auto slot = state->lock();
  // The short circuit keeps an empty slot from being dereferenced.
  co_return Json(slot->has_value() && (*slot)->is_monitoring());
}

CommandTask get_current_focused_application(FocusState state) {
  auto slot = state->lock();
  if (!slot->has_value()) co_return Json(nullptr);
  auto window = (*slot)->get_current_focused_application_with_icon();
  co_return window ? window->to_json() : Json(nullptr);
}

CommandTask get_running_applications(FocusState state) {
  auto slot = state->lock();
  // Made an array up front, so no monitor or no applications answers [] and not null.
  Json list = Json::array();
  if (slot->has_value()) {
    for (const auto& window : (*slot)->get_running_applications_with_icons()) list.push_back(window.to_json());
  }
  co_return list;
}

}  // namespace

std::vector<CommandRow> windows_focus_commands() {
  std::vector<CommandRow> rows;
  rows.push_back(task_command("start_windows_focus_monitoring", &start_windows_focus_monitoring));
  rows.push_back(task_command("stop_windows_focus_monitoring", &stop_windows_focus_monitoring));
  rows.push_back(task_command("is_windows_focus_monitoring", &is_windows_focus_monitoring));
  rows.push_back(task_command("get_current_focused_application", &get_current_focused_application));
  rows.push_back(task_command("get_running_applications", &get_running_applications));
  return rows;
}

}  // namespace lumisk
