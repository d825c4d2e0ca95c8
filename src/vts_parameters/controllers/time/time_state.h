#pragma once

#include <cstdint>

namespace lumisk {

struct TimeState {
  bool running = false;
  std::uint64_t update_interval_ms = 500;
};

}  // namespace lumisk
