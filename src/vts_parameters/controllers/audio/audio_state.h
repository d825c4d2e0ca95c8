// The audio level source's shared state, registered once at start-up behind
// one blocking lock, held only for short copy-in and copy-out.
#pragma once

#include <memory>

#include "json/time_stamps.h"
#include "runtime/polling_thread.h"
#include "vts_parameters/controllers/audio/types.h"

namespace lumisk {

// Whether a monitor injects into VTube Studio.
enum class AudioInjection { Off, On };

struct AudioState {
  AudioConfig config;
  AudioData current_data{0.0f, 0.0f, unix_millis_now()};  // the latest levels
  // The monitor thread. Its run is begun by a start and ended by a stop, a
  // device change, or the monitor's own failure; the monitor ends at the
  // first look that finds its run over, and a stop cuts its pause short.
  // The thread of a start right after a stop waits for the old one, so two
  // monitors never measure at once. Shared by copies of the state; `end()`
  // waits for the thread.
  std::shared_ptr<PollingThread> monitor = std::make_shared<PollingThread>();
  // The monitor ended by a failure: a device change starts it again.
  bool failed = false;
  // Whether the latest monitor injects into VTube Studio: a device change
  // restarts it the same way.
  AudioInjection vts_integration = AudioInjection::Off;
};

}  // namespace lumisk
