// Start-up of the window program: registers the framework facilities, the
// shared states, the command table and the setup hook, then runs the window
// until it closes.
#pragma once

#include <memory>
#include <vector>

#include "framework/config.h"
#include "framework/facility.h"

namespace lumisk {

// Returns the process's exit status.
int run(int argc, char** argv);

// The window's configuration: identity, window, policy and grant rule.
framework::AppConfig app_config();
// The program's own facilities, in registration order (the framework adds
// its built-ins after them).
std::vector<std::unique_ptr<framework::Facility>> program_facilities();

}  // namespace lumisk
