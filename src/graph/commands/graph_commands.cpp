#include "graph/commands/graph_commands.h"

namespace lumisk {

std::vector<CommandRow> graph_commands() { return {}; }
std::vector<CommandRow> graph_source_commands() { return {}; }

}  // namespace lumisk
