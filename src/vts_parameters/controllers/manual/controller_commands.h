// The custom controllers' commands: create, list, restore, switch and delete
// (controller_commands.cpp); conditions, settings and direct value changes
// (controller_commands_values.cpp). Every row runs as its own task.
//
// Lock order: the controller state before the hotkey manager slot; the
// controller state and the parameter registry are never held together.
#pragma once

#include <vector>

#include "runtime/command_table.h"

namespace lumisk {

std::vector<CommandRow> manual_controller_commands();

// The rows of controller_commands_values.cpp.
std::vector<CommandRow> manual_controller_value_commands();

// The global-hotkey rows of hotkey_commands.cpp.
std::vector<CommandRow> hotkey_commands();

}  // namespace lumisk
