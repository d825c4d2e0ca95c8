/*
 * Gathers the subsystems' command rows into one table and prepares the application handle that
 * commands run against. The table is built lazily: the first call to command_table() has
 * all_rows() concatenate the lists, and later calls get the same object. make_application() does
 * not touch the table; it registers the shared states before returning, so callers can look them
 * up straight away.
 */
#include "app/command_table.h"

#include "app/states.h"
#include "audio_player/audio_commands.h"
#include "commands/general/general_commands.h"
#include "graph/commands/graph_commands.h"
#include "obs/commands/obs_connection_commands.h"
#include "obs/commands/obs_control_commands.h"
#include "obs/commands/obs_graph_commands.h"
#include "twitch/commands/twitch_eventsub_commands.h"
#include "twitch/commands/twitch_graph_commands.h"
#include "twitch/commands/twitch_oauth_commands.h"
#include "vts_parameters/controllers/audio/audio_commands.h"
#include "vts_parameters/controllers/gamepad/gamepad_commands.h"
#include "vts_parameters/controllers/gamepad/ps5/ps5_commands.h"
#include "vts_parameters/controllers/hardware/hardware_commands.h"
#include "vts_parameters/controllers/lol/lol_commands.h"
#include "vts_parameters/controllers/manual/controller_commands.h"
#include "vts_parameters/controllers/time/time_source.h"
#include "vts_parameters/core/parameter_commands.h"
#include "windows_focus/commands/windows_focus_commands.h"

namespace lumisk {
namespace {

// Takes the list by value so that a subsystem's temporary vector is moved in and its rows can be
// moved on one by one; rows keep their order.
void append(std::vector<CommandRow>& rows, std::vector<CommandRow> more) {
  for (auto& row : more) rows.push_back(std::move(row));
}

std::vector<CommandRow> all_rows() {
  std::vector<CommandRow> rows;
  append(rows, general_commands());
  append(rows, audio_player_commands());
  append(rows, parameter_core_commands());
  append(rows, audio_level_commands());
  append(rows, gamepad_commands());
  append(rows, ps5_gyro_commands());
  append(rows, hardware_commands());
  append(rows, lol_commands());
  append(rows, graph_commands());
  append(rows, graph_keyboard_commands());
  append(rows, parameter_monitor_commands());
  append(rows, windows_focus_commands());
  append(rows, obs_connection_commands());
  append(rows, obs_control_commands());
  append(rows, obs_graph_commands());
  append(rows, twitch_graph_commands());
  append(rows, twitch_test_commands());
  append(rows, twitch_oauth_commands());
  append(rows, twitch_eventsub_commands());
  append(rows, manual_controller_commands());
  append(rows, time_commands());
  return rows;
}

}  // namespace

const CommandTable& command_table() {
  // A function-local static is initialised on first use while concurrent first callers wait, so
  // all_rows() runs once and the reference outlives the call.
  static const CommandTable table(all_rows());
  return table;
}

AppHandle make_application(AppHandle::Options options) {
  AppHandle app(std::move(options));
  // Done before the handle is given out: the hotkey set-up, for one, looks up two of these states
  // on it.
  register_shared_states(app.states());
  // The persisted folder grants are applied again, and their file written
  // anew, at start-up rather than on the first file access.
  app.fs_scope();
  return app;
}

}  // namespace lumisk
