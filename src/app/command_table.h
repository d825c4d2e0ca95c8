// The program's command table, assembled from each subsystem's rows.
#pragma once

#include "runtime/command_table.h"

namespace lumisk {

// Built once; immutable afterwards.
const CommandTable& command_table();

// The application as the window and the headless driver both start it: the
// handle with the fourteen states registered.
AppHandle make_application(AppHandle::Options options);

}  // namespace lumisk
