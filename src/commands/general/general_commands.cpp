#include "commands/general/general_commands.h"

namespace lumisk {
namespace {

CommandResult get_platform() { return Json("linux"); }

}  // namespace

std::vector<CommandRow> general_commands() {
  std::vector<CommandRow> rows;
  rows.push_back(inline_command("get_platform", &get_platform));
  return rows;
}

}  // namespace lumisk
