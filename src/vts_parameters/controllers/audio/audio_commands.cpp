/*
 * Turns frontend commands into work on the shared AudioState and on AudioManager. Starts hand the
 * app handle, the state and an injection mode to the manager, whose monitor thread then writes
 * levels into the same state that the read commands copy from. Config changes go through the
 * state's lock, and a device change also stops the monitor and begins it again. The parameter
 * commands pass the audio definitions on to the shared batch helpers.
 */
#include "vts_parameters/controllers/audio/audio_commands.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "runtime/runtime.h"
#include "vts_parameters/controllers/audio/audio_parameters.h"
#include "vts_parameters/controllers/audio/manager.h"
#include "vts_parameters/core/batch_operations.h"

namespace lumisk {
namespace {

constexpr const char* kAudioTag = "Audio";
// Time for the replaced monitor to close its streams before the new one opens.
constexpr std::chrono::milliseconds kRestartPause{200};

CommandResult started(std::expected<void, std::string> result) {
  if (!result) return command_error(std::move(result.error()));
  return ok_null();
}

// Success means the monitor thread was begun or one was already running. A missing server or input
// shows up later, on that thread, as a log line and the state's failed flag.
CommandTask start_audio_monitoring(AppHandle app, Shared<AudioState> state) {
  co_return started(AudioManager::start_monitoring({std::move(app), std::move(state), AudioInjection::Off}));
}

// A monitor already running without injection keeps that mode, since a start does nothing then;
// stop it first to switch.
CommandTask start_audio_monitoring_with_vts(AppHandle app, Shared<AudioState> state) {
  co_return started(AudioManager::start_monitoring({std::move(app), std::move(state), AudioInjection::On}));
}

CommandTask stop_audio_monitoring(Shared<AudioState> state) {
  state->with([](AudioState& s) {
    s.monitor->stop();
    // With the flag cleared, a device change after a stop only stores the name and does not bring
    // the monitor back.
    s.failed = false;
  });
  co_return ok_null();
}

CommandTask get_audio_devices(AppHandle app) {
  // Asking the sound server can block for seconds, so it runs off the runtime's workers.
  auto devices = co_await app.runtime().run_blocking([] { return AudioManager::get_available_devices(); });
  co_return json::write(devices);
}

enum class DeviceSide { Input, Output };

// Stores the name; a running (or failed) monitor is stopped and, after a
// pause without the lock, started again in the mode it had.
CommandTask set_device(AppHandle app, Shared<AudioState> state, std::string name, DeviceSide side) {
  bool restart = false;
  AudioInjection injection = AudioInjection::Off;
  state->with([&](AudioState& s) {
    (side == DeviceSide::Input ? s.config.input_device : s.config.output_device) = std::move(name);
    // Read before stop() and the reset below, which would both make this false. A name matching no
    // device is accepted here; the monitor then falls back to the default device.
    restart = s.monitor->is_running() || s.failed;
    injection = s.vts_integration;
    s.monitor->stop();
    s.failed = false;
  });
  if (!restart) co_return ok_null();
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, kRestartPause);
  co_await timer.async_wait(boost::asio::use_awaitable);
  // If another start came in during the pause, this one finds its monitor running, changes nothing
  // and reports success.
  co_return started(AudioManager::start_monitoring({std::move(app), std::move(state), injection}));
}

CommandTask set_audio_input_device(AppHandle app, Shared<AudioState> state, std::string device_name) {
  return set_device(std::move(app), std::move(state), std::move(device_name), DeviceSide::Input);
}

CommandTask set_audio_output_device(AppHandle app, Shared<AudioState> state, std::string device_name) {
  return set_device(std::move(app), std::move(state), std::move(device_name), DeviceSide::Output);
}

CommandTask get_audio_config(Shared<AudioState> state) {
  co_return state->with([](AudioState& s) { return s.config; }).write_json();
}

CommandTask update_audio_config(Shared<AudioState> state, AudioConfig config) {
  // Replaces the whole config without a restart. A running monitor takes the flags and interval on
  // its next pass, but device names only when it next opens a session.
  state->with([&](AudioState& s) { s.config = std::move(config); });
  co_return ok_null();
}

CommandTask get_audio_data(Shared<AudioState> state) {
  // A stop leaves the last levels in place, so the timestamp tells how old they are.
  co_return state->with([](AudioState& s) { return s.current_data; }).write_json();
}

CommandTask create_audio_parameters(AppHandle app, Shared<VTSParameterManager> manager) {
  return create_parameters_command(std::move(app), std::move(manager), AudioParameterDefinitions::get_all_parameters(),
                                   std::string(kAudioTag));
}

CommandTask delete_audio_parameters(AppHandle app, Shared<VTSParameterManager> manager) {
  return delete_parameters_command(std::move(app), std::move(manager), AudioParameterDefinitions::parameter_names(),
                                   std::string(kAudioTag));
}

}  // namespace

std::vector<CommandRow> audio_level_commands() {
  std::vector<CommandRow> rows;
  rows.push_back(task_command("start_audio_monitoring", &start_audio_monitoring));
  rows.push_back(task_command("start_audio_monitoring_with_vts", &start_audio_monitoring_with_vts));
  rows.push_back(task_command("stop_audio_monitoring", &stop_audio_monitoring));
  rows.push_back(task_command("get_audio_devices", &get_audio_devices));
  // Only arguments sent by the caller are named; the handle and shared state are not.
  rows.push_back(task_command("set_audio_input_device", &set_audio_input_device, {"deviceName"}));
  rows.push_back(task_command("set_audio_output_device", &set_audio_output_device, {"deviceName"}));
  rows.push_back(task_command("get_audio_config", &get_audio_config));
  rows.push_back(task_command("update_audio_config", &update_audio_config, {"config"}));
  rows.push_back(task_command("get_audio_data", &get_audio_data));
  rows.push_back(task_command("create_audio_parameters", &create_audio_parameters));
  rows.push_back(task_command("delete_audio_parameters", &delete_audio_parameters));
  return rows;
}

}  // namespace lumisk
