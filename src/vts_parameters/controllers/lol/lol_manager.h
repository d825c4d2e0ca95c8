#pragma once

namespace lumisk {

// The League of Legends live-data poller.
class LoLManager {
 public:
  LoLManager() = default;
  LoLManager(const LoLManager&) = delete;
  LoLManager& operator=(const LoLManager&) = delete;
};

}  // namespace lumisk
