// Commands that belong to no feature subsystem: the platform name, opening
// URLs and files, granting folders to the page's file access.
#pragma once

#include <vector>

#include "runtime/command_table.h"

namespace lumisk {

std::vector<CommandRow> general_commands();

}  // namespace lumisk
