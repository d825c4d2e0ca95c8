#pragma once

namespace lumisk {

// The Twitch EventSub session.
class TwitchEventSubManager {
 public:
  TwitchEventSubManager() = default;
  TwitchEventSubManager(const TwitchEventSubManager&) = delete;
  TwitchEventSubManager& operator=(const TwitchEventSubManager&) = delete;
};

}  // namespace lumisk
