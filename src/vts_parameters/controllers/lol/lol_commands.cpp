#include "vts_parameters/controllers/lol/lol_commands.h"

#include <optional>

#include "vts_parameters/controllers/lol/lol_manager.h"
#include "vts_parameters/controllers/lol/lol_parameters.h"
#include "vts_parameters/core/batch_operations.h"

namespace lumisk {
namespace {

constexpr const char* kLoLTag = "LoL";
using Slot = AsyncShared<std::optional<LoLManager>>;

// A new manager replaces a stopped one; a running one is left alone. The
// new one starts under the slot's lock, so that two starts at once cannot
// both find the slot stopped and leave two pollers.
CommandTask start_lol_monitoring(AppHandle app, Slot slot) {
  auto manager = LoLManager::create(std::move(app));
  if (!manager) co_return command_error(std::move(manager.error()));
  auto lock = co_await slot->mutex().lock();
  auto& registered = slot->value();
  if (registered && registered->is_monitoring()) co_return ok_null();
  registered = std::move(*manager);
  registered->start_monitoring();
  co_return ok_null();
}

CommandTask stop_lol_monitoring(Slot slot) {
  auto lock = co_await slot->mutex().lock_shared();
  if (const auto& registered = slot->value()) registered->stop_monitoring();
  co_return ok_null();
}

CommandTask get_lol_status(Slot slot) {
  auto lock = co_await slot->mutex().lock_shared();
  const auto& registered = slot->value();
  co_return Json(registered && registered->is_monitoring());
}

CommandTask create_lol_parameters(AppHandle app, Shared<VTSParameterManager> manager) {
  return create_parameters_command(std::move(app), std::move(manager), LoLParameterDefinitions::get_all_parameters(),
                                   std::string(kLoLTag));
}

CommandTask delete_lol_parameters(AppHandle app, Shared<VTSParameterManager> manager) {
  return delete_parameters_command(std::move(app), std::move(manager), LoLParameterDefinitions::parameter_names(),
                                   std::string(kLoLTag));
}

CommandResult get_lol_parameters() { return json::write(LoLParameterDefinitions::get_all_parameters()); }

}  // namespace

std::vector<CommandRow> lol_commands() {
  std::vector<CommandRow> rows;
  rows.push_back(task_command("start_lol_monitoring", &start_lol_monitoring));
  rows.push_back(task_command("stop_lol_monitoring", &stop_lol_monitoring));
  rows.push_back(task_command("get_lol_status", &get_lol_status));
  rows.push_back(task_command("create_lol_parameters", &create_lol_parameters));
  rows.push_back(task_command("delete_lol_parameters", &delete_lol_parameters));
  rows.push_back(inline_command("get_lol_parameters", &get_lol_parameters));
  return rows;
}

}  // namespace lumisk
