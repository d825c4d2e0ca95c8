/*
 * Exposes sound playback as the command play_audio_file and turns the player's result into a
 * reply: null on success, the error text otherwise.
 */
#include "audio_player/audio_commands.h"

#include "audio_player/audio_player.h"

namespace lumisk {
namespace {

CommandTask play_audio_file_command(AppHandle app, std::string node_id, std::string file_path, float volume) {
  auto played = co_await play_audio_file(std::move(app), std::move(node_id), std::move(file_path), volume);
  if (!played) co_return command_error(std::move(played.error()));
  co_return ok_null();
}

}  // namespace

std::vector<CommandRow> audio_player_commands() {
  std::vector<CommandRow> rows;
  // The names follow the order of the handler's parameters after app, so nodeId fills node_id.
  rows.push_back(task_command("play_audio_file", &play_audio_file_command, {"nodeId", "filePath", "volume"}));
  return rows;
}

}  // namespace lumisk
