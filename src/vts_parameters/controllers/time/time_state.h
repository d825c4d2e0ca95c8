// The shared state of the clock source: the last reading of the clock task
// and the run gate that says whether that task should tick.
//
// Threads: behind one blocking mutex (Shared<TimeState>), held only for one
// copy in or out; the clock task never holds it while it emits or waits.
#pragma once

#include <cstdint>
#include <string_view>
#include <tuple>

#include "json/record.h"
#include "runtime/background.h"

namespace lumisk {

// One reading of the local wall clock.
struct TimeData : json::Record<TimeData> {
  std::uint32_t seconds = 0;    // of the local minute
  std::uint32_t minutes = 0;    // of the local hour
  std::uint32_t hours = 0;      // of the local day
  std::uint64_t timestamp = 0;  // the same instant, whole ms since the Unix epoch (UTC)

  static constexpr std::string_view json_name = "TimeData";
  static constexpr auto json_fields() {
    return std::tuple{json::field("seconds", &TimeData::seconds), json::field("minutes", &TimeData::minutes),
                      json::field("hours", &TimeData::hours), json::field("timestamp", &TimeData::timestamp)};
  }
  bool operator==(const TimeData& other) const {
    return seconds == other.seconds && minutes == other.minutes && hours == other.hours && timestamp == other.timestamp;
  }
};

struct TimeState {
  // Begun by a start, ended by a stop, which wakes the task's pause at once;
  // a stop followed at once by a start begins a newer run, and the old task
  // ends at its next look, so two never tick.
  RunGate clock;
  std::uint64_t update_interval_ms = 500;
  TimeData current_time;  // kept after the task ends
};

}  // namespace lumisk
