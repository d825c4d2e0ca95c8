// The PS5 motion reader's seven commands. Each locks the one PS5GyroManager
// and calls one of its operations; the start and the stop, which open the
// controller or wait for the reader, run on the blocking pool.
#pragma once

#include <vector>

#include "runtime/command_table.h"

namespace lumisk {

std::vector<CommandRow> ps5_gyro_commands();

}  // namespace lumisk
