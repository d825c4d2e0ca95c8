#include "vts_parameters/core/parameter_commands.h"

namespace lumisk {

std::vector<CommandRow> parameter_core_commands() { return {}; }

}  // namespace lumisk
