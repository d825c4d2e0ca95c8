// Start-up of the window program: registers the framework facilities, the
// shared states, the command table and the setup hook, then runs the window
// until it closes.
#pragma once

namespace lumisk {

// Returns the process's exit status.
int run(int argc, char** argv);

}  // namespace lumisk
