// The six commands of the League of Legends source; `get_lol_parameters` is
// answered inline, on the thread that receives the call.
#pragma once

#include <vector>

#include "runtime/command_table.h"

namespace lumisk {

std::vector<CommandRow> lol_commands();

}  // namespace lumisk
