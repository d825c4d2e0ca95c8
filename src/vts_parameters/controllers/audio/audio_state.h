// The audio level source's shared state, registered once at start-up behind
// one blocking lock, held only for short copy-in and copy-out.
#pragma once

#include <cstdint>

#include "json/time_stamps.h"
#include "vts_parameters/controllers/audio/types.h"

namespace lumisk {

// Whether a monitor injects into VTube Studio.
enum class AudioInjection { Off, On };

struct AudioState {
  AudioConfig config;
  AudioData current_data{0.0f, 0.0f, unix_millis_now()};  // the latest levels
  // Set by a start, cleared by a stop, a device change, or the monitor's own
  // failure; the monitor ends at the first check that finds it cleared.
  bool is_monitoring = false;
  // The monitor ended by a failure: a device change starts it again.
  bool failed = false;
  // Whether the latest monitor injects into VTube Studio: a device change
  // restarts it the same way.
  AudioInjection vts_integration = AudioInjection::Off;
  // Counts the starts; a monitor measures only while its own number is the
  // current one, so a start right after a stop never leaves two monitors.
  std::uint64_t generation = 0;
};

}  // namespace lumisk
