// The audio level monitor: one polling thread (AudioState::monitor) that
// captures the chosen input device and the sound of the chosen output device
// through the sound server, and on every pass stores the two levels in AudioState, emits them
// as "audio-data-update" and, when started with VTube Studio, injects the
// enabled ones. A monitor that cannot begin (no server, no input) writes
// "[Audio] Audio monitoring error: {}" to standard error, ends its run and
// marks the state failed, so a start or a device change can begin
// again. A monitor that loses its server or its input while it runs writes
// one such line, measures 0 from then on and reconnects by itself once the
// server is back. A stream that sends nothing for half a second (a server
// that hangs) measures 0 with one such line, until its data flows again. A
// monitor replaced by a newer start ends without a word.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "runtime/app_handle.h"
#include "runtime/guarded.h"
#include "runtime/polling_thread.h"
#include "vts_parameters/controllers/audio/audio_state.h"
#include "vts_parameters/controllers/audio/types.h"

namespace lumisk {

inline constexpr std::string_view kAudioDataEvent = "audio-data-update";

struct AudioManager {
  AppHandle app_handle;
  Shared<AudioState> state;
  AudioInjection vts_integration = AudioInjection::Off;

  // Starts the monitor on the state's polling thread, or does nothing while
  // a monitor runs. Never waits for the thread; callable from any thread, a
  // runtime worker included.
  static std::expected<void, std::string> start_monitoring(AudioManager manager);

  // The monitor thread's body, until its run ends (success) or it fails (the
  // text). Blocks its thread.
  static std::expected<void, std::string> run_audio_monitoring(const Shared<AudioState>& state, const AppHandle& app,
                                                               AudioInjection vts_integration,
                                                               const PollingThread::Run& run);

  // Inputs first, then outputs; empty when no sound server answers. Blocks
  // for at most a few seconds: call it off the runtime's workers.
  static std::vector<AudioDevice> get_available_devices();
};

}  // namespace lumisk
