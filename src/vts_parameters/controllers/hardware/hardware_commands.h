// The ten commands of the hardware load source.
#pragma once

#include <vector>

#include "runtime/command_table.h"

namespace lumisk {

std::vector<CommandRow> hardware_commands();

}  // namespace lumisk
