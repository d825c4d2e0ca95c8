/*
 * Holds the commands through which the page creates, injects, groups, lists and deletes
 * parameters. The bodies reach the manager's shared state in short with_parameter_state callbacks
 * and emit their requests outside them. Two collections matter: active_parameters, replaced
 * whenever the page hands over VTube Studio's list, and custom_parameters, the registry of this
 * program's own definitions. No body suspends, so each runs in one go once started. The table at
 * the end binds command names and argument keys to the bodies.
 */
#include "vts_parameters/core/parameter_commands.h"

#include <fmt/format.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vts_parameters/core/parameter_manager.h"
#include "vts_parameters/core/parameter_operations.h"
#include "vts_parameters/core/parameter_request.h"
#include "vts_parameters/core/parameter_types.h"
#include "vts_parameters/core/parameter_validation.h"

namespace lumisk {
namespace {

using Manager = Shared<VTSParameterManager>;

// Gives commands without a result value one common answer: null on success, the error text
// otherwise.
CommandResult unit_result(std::expected<void, std::string> outcome) {
  if (!outcome) return command_error(std::move(outcome.error()));
  return ok_null();
}

// A template because the state's maps hold different item types. The keys are dropped, so an item
// has to carry its own name; the order is the map's iteration order, and an empty map gives an
// empty array.
template <class Map>
Json values_to_array(const Map& map) {
  Json out = Json::array();
  for (const auto& [name, item] : map) out.push_back(item.write_json());
  return out;
}

// Creation and injection.

CommandTask create_custom_parameter_cmd(AppHandle app, Manager manager, CustomParameter parameter) {
  co_return unit_result(create_custom_parameter(app, manager, parameter));
}

CommandTask create_multiple_custom_parameters(AppHandle app, Manager manager, std::vector<CustomParameter> parameters) {
  // One after the other, so a name given twice is created once and refused
  // the second time.
  Json failures = Json::array();
  for (std::size_t index = 0; index < parameters.size(); ++index) {
    // A refused definition does not stop the rest, and the command itself still succeeds: the
    // caller has to look for an empty array. Indexes count from 0, so a failure of only the second
    // of three gives one entry starting with "Parameter 1: ".
    if (auto created = create_custom_parameter(app, manager, parameters[index]); !created)
      failures.push_back(fmt::format("Parameter {}: {}", index, created.error()));
  }
  co_return failures;
}

CommandTask validate_custom_parameter_cmd(CustomParameter parameter) {
  // An invalid definition is answered as a command error with the reason, so the page never
  // receives false. Nothing is registered or emitted.
  if (auto valid = validate_custom_parameter(parameter); !valid) co_return command_error(valid.error().to_string());
  co_return Json(true);
}

CommandTask inject_parameter_values_cmd(AppHandle app, std::vector<ParameterValue> parameters, bool face_found) {
  co_return unit_result(inject_parameter_values(app, parameters, face_found));
}

// Despite its name it creates nothing: the pairs are injected with weight 1.
CommandTask create_parameter_batch(AppHandle app, std::vector<std::pair<std::string, double>> updates,
                                   bool face_found) {
  std::vector<ParameterValue> values;
  values.reserve(updates.size());
  // The names can be moved out because updates is the coroutine's own copy. The face flag goes
  // into each value as well as into the request.
  for (auto& [name, value] : updates) values.push_back({std::move(name), value, std::nullopt, face_found});
  co_return unit_result(inject_parameter_values(app, values, face_found));
}

// Groups.

CommandTask create_parameter_group(Manager manager, std::string name, std::vector<std::string> parameter_names) {
  // Replaces an existing group of the same name as a whole. The member names are not checked
  // against the registry, so a group may list parameters that do not exist yet.
  with_parameter_state(manager, [&](ParameterManagerState& state) {
    ParameterGroup group{name, std::move(parameter_names), true};
    // The group took its copy of the name in the statement before; only after that may the name be
    // moved into the key, or the group would be stored with an empty name.
    state.parameter_groups.insert_or_assign(std::move(name), std::move(group));
  });
  co_return ok_null();
}

CommandTask inject_parameter_group(AppHandle app, Manager manager, std::string group_name,
                                   std::map<std::string, double> values, bool face_found) {
  // Copies the members out so that the injection below runs outside the state callback. The
  // optional keeps an unknown group, which is an error, apart from a known group without members,
  // which succeeds and sends nothing.
  auto members = with_parameter_state(manager, [&](const ParameterManagerState& state) {
    std::optional<std::vector<std::string>> out;
    if (auto it = state.parameter_groups.find(group_name); it != state.parameter_groups.end())
      out = it->second.parameters;
    return out;
  });
  if (!members) co_return command_error(fmt::format("Parameter group '{}' not found", group_name));

  // The group's order decides the order sent; keys outside the group are ignored.
  std::vector<ParameterValue> entries;
  // For a group A, B, C and the values C=3, A=1, X=9 this sends A=1, then C=3: B has no value and
  // is left out, X is no member.
  for (const auto& member : *members) {
    if (auto it = values.find(member); it != values.end())
      entries.push_back({member, it->second, std::nullopt, face_found});
  }
  // No match between group and values counts as success, and no request is emitted.
  if (entries.empty()) co_return ok_null();
  co_return unit_result(inject_parameter_values(app, entries, face_found));
}

CommandTask get_parameter_groups(Manager manager) {
  co_return with_parameter_state(
      manager, [](const ParameterManagerState& state) { return values_to_array(state.parameter_groups); });
}

// Registry synchronisation and queries.

CommandTask initialize_parameter_manager(Manager manager, std::optional<ParameterManagerConfig> config) {
  // The manager stays locked to the end of the body, so no other holder of this lock sees the new
  // configuration beside the old registry. Without a config the stored one remains; the groups and
  // the connection flag are not touched.
  auto locked = manager->lock();
  if (config) locked->config()->with([&](ParameterManagerConfig& stored) { stored = *config; });
  locked->state()->with([](ParameterManagerState& state) {
    state.active_parameters.clear();
    state.custom_parameters.clear();
    state.last_sync.reset();
  });
  co_return ok_null();
}

CommandTask set_parameter_connection_status(Manager manager, bool connected) {
  // Only records the flag; none of the bodies here tests it before emitting.
  with_parameter_state(manager, [&](ParameterManagerState& state) { state.is_connected = connected; });
  co_return ok_null();
}

CommandTask update_parameter_list_from_vts(Manager manager, std::vector<VTSParameter> parameters) {
  // The new list replaces the old one within a single callback, so readers do not meet a
  // half-filled map. Names missing from it disappear, while custom_parameters stays as it is.
  with_parameter_state(manager, [&](ParameterManagerState& state) {
    state.active_parameters.clear();
    // Later entries of the same name replace earlier ones.
    for (auto& parameter : parameters) {
      // The key needs its own copy, since the parameter that holds the name is moved away in the
      // next call.
      std::string name = parameter.name;
      state.active_parameters.insert_or_assign(std::move(name), std::move(parameter));
    }
    state.last_sync = SystemTime::now();
  });
  co_return ok_null();
}

CommandTask parameter_exists_cmd(Manager manager, std::string parameter_name) {
  co_return Json(parameter_exists(manager, parameter_name));
}

// Answers the list as it stands; VTube Studio's answer to the request arrives
// later through update_parameter_list_from_vts.
CommandTask get_parameter_list(AppHandle app, Manager manager) {
  // When the request cannot be emitted the command fails, even if a stored list could have been
  // answered.
  if (auto sent = emit_parameter_request(app, parameter_list_request()); !sent)
    co_return command_error(std::move(sent.error()));
  co_return with_parameter_state(
      manager, [](const ParameterManagerState& state) { return values_to_array(state.active_parameters); });
}

CommandTask get_custom_parameters(Manager manager) {
  co_return with_parameter_state(
      manager, [](const ParameterManagerState& state) { return values_to_array(state.custom_parameters); });
}

CommandTask get_parameter_info(Manager manager, std::string parameter_name) {
  co_return with_parameter_state(manager, [&](const ParameterManagerState& state) {
    // Looks in active_parameters only: a name found just in custom_parameters gives null, as does
    // an unknown one, and neither is an error.
    auto it = state.active_parameters.find(parameter_name);
    return it == state.active_parameters.end() ? Json(nullptr) : it->second.write_json();
  });
}

CommandTask delete_custom_parameter(AppHandle app, Manager manager, std::string parameter_name) {
  // Check, emit and erase are separate steps, so the state is free during the emit. Should another
  // command remove the name in between, the erase finds nothing and does no harm.
  const bool registered = with_parameter_state(
      manager, [&](const ParameterManagerState& state) { return state.custom_parameters.contains(parameter_name); });
  if (!registered) co_return command_error(fmt::format("Parameter '{}' not found", parameter_name));
  // A failed emit leaves the parameter registered, so the command can be repeated; the batch
  // deletion, by contrast, unregisters regardless.
  if (auto sent = emit_parameter_request(app, delete_parameter_request(parameter_name)); !sent)
    co_return command_error(std::move(sent.error()));
  with_parameter_state(manager, [&](ParameterManagerState& state) {
    state.custom_parameters.erase(parameter_name);
    state.last_sync = SystemTime::now();
  });
  co_return ok_null();
}

CommandTask get_parameter_manager_state(Manager manager) {
  // Serialises inside one callback, so all fields in the answer belong to the same moment.
  co_return with_parameter_state(manager, [](const ParameterManagerState& state) { return state.write_json(); });
}

// The defaults, not the stored configuration.
CommandTask get_parameter_manager_config() { co_return ParameterManagerConfig{}.write_json(); }

CommandTask clear_parameter_cache(Manager manager) {
  // Forgets only what VTube Studio reported; unlike initialize_parameter_manager it keeps
  // custom_parameters. Until the next update_parameter_list_from_vts, get_parameter_info answers
  // null for every name.
  with_parameter_state(manager, [](ParameterManagerState& state) {
    state.active_parameters.clear();
    state.last_sync.reset();
  });
  co_return ok_null();
}

}  // namespace

// The strings in braces name the page's arguments in the order of the body's parameters; the app
// handle and the manager are not listed. For inject_parameter_group, "groupName", "values" and
// "faceFound" fill group_name, values and face_found, so a changed signature needs the same change
// in its row.
std::vector<CommandRow> parameter_core_commands() {
  std::vector<CommandRow> rows;
  rows.push_back(task_command("create_custom_parameter", &create_custom_parameter_cmd, {"parameter"}));
  rows.push_back(task_command("create_multiple_custom_parameters", &create_multiple_custom_parameters, {"parameters"}));
  rows.push_back(task_command("validate_custom_parameter_cmd", &validate_custom_parameter_cmd, {"parameter"}));
  rows.push_back(task_command("inject_parameter_values", &inject_parameter_values_cmd, {"parameters", "faceFound"}));
  rows.push_back(task_command("create_parameter_batch", &create_parameter_batch, {"parameterUpdates", "faceFound"}));

  rows.push_back(task_command("create_parameter_group", &create_parameter_group, {"name", "parameterNames"}));
  rows.push_back(task_command("inject_parameter_group", &inject_parameter_group, {"groupName", "values", "faceFound"}));
  rows.push_back(task_command("get_parameter_groups", &get_parameter_groups));

  rows.push_back(task_command("initialize_parameter_manager", &initialize_parameter_manager, {"config"}));
  rows.push_back(task_command("set_parameter_connection_status", &set_parameter_connection_status, {"connected"}));
  rows.push_back(task_command("update_parameter_list_from_vts", &update_parameter_list_from_vts, {"parameters"}));
  // The command name is what the page calls and may differ from the function's: the suffix here
  // keeps the body apart from the parameter_exists it calls.
  rows.push_back(task_command("parameter_exists", &parameter_exists_cmd, {"parameterName"}));
  rows.push_back(task_command("get_parameter_list", &get_parameter_list));
  rows.push_back(task_command("get_custom_parameters", &get_custom_parameters));
  rows.push_back(task_command("get_parameter_info", &get_parameter_info, {"parameterName"}));
  rows.push_back(task_command("delete_custom_parameter", &delete_custom_parameter, {"parameterName"}));
  rows.push_back(task_command("get_parameter_manager_state", &get_parameter_manager_state));
  rows.push_back(task_command("get_parameter_manager_config", &get_parameter_manager_config));
  rows.push_back(task_command("clear_parameter_cache", &clear_parameter_cache));
  return rows;
}

}  // namespace lumisk
