/*
 * Exposes one shared PS5GyroManager as named commands that answer in JSON. Each handler locks the
 * manager for a single call, so two commands never act on it at once. Starting and stopping go
 * through the runtime's run_blocking, while the others take the lock directly in the coroutine.
 * Start and calibrate can fail and then answer with a command error.
 */
#include "vts_parameters/controllers/gamepad/ps5/ps5_commands.h"

#include <utility>

#include "json/record.h"
#include "runtime/runtime.h"
#include "vts_parameters/controllers/gamepad/ps5/ps5_gyro_manager.h"

namespace lumisk {
namespace {

using GyroManager = Shared<PS5GyroManager>;

CommandTask start_ps5_gyro_monitoring(AppHandle app, GyroManager manager) {
  // The lambda may capture by reference because app and manager are by-value parameters kept in
  // the coroutine frame, which stays suspended until the call is done. The lock is taken and
  // released inside the lambda, so it is not held across the co_await.
  auto started = co_await app.runtime().run_blocking([&] { return manager->lock()->start_monitoring(app); });
  if (!started) co_return command_error(std::move(started.error()));
  co_return ok_null();
}

CommandTask stop_ps5_gyro_monitoring(AppHandle app, GyroManager manager) {
  co_await app.runtime().run_blocking([&] { manager->lock()->stop_monitoring(); });
  co_return ok_null();
}

CommandTask is_ps5_gyro_monitoring(GyroManager manager) { co_return Json(manager->lock()->is_running()); }

CommandTask get_ps5_gyro_data(GyroManager manager) { co_return json::write(manager->lock()->get_current_data()); }

CommandTask calibrate_ps5_gyro(GyroManager manager) {
  // The temporary guard ends with this statement, so the result is checked and written without the
  // lock.
  auto adjustment = manager->lock()->calibrate_current_position();
  if (!adjustment) co_return command_error(std::move(adjustment.error()));
  co_return json::write(*adjustment);
}

CommandTask get_ps5_gyro_calibration(GyroManager manager) {
  co_return json::write(manager->lock()->get_calibration_offsets());
}

CommandTask reset_ps5_gyro_calibration(GyroManager manager) {
  manager->lock()->reset_calibration();
  co_return ok_null();
}

}  // namespace

std::vector<CommandRow> ps5_gyro_commands() {
  std::vector<CommandRow> rows;
  rows.push_back(task_command("start_ps5_gyro_monitoring", &start_ps5_gyro_monitoring));
  rows.push_back(task_command("stop_ps5_gyro_monitoring", &stop_ps5_gyro_monitoring));
  rows.push_back(task_command("is_ps5_gyro_monitoring", &is_ps5_gyro_monitoring));
  rows.push_back(task_command("get_ps5_gyro_data", &get_ps5_gyro_data));
  rows.push_back(task_command("calibrate_ps5_gyro", &calibrate_ps5_gyro));
  rows.push_back(task_command("get_ps5_gyro_calibration", &get_ps5_gyro_calibration));
  rows.push_back(task_command("reset_ps5_gyro_calibration", &reset_ps5_gyro_calibration));
  return rows;
}

}  // namespace lumisk
