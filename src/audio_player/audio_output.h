// The output stream a sound is played on: the lowest layer of the player.
// The player opens one per request; the default one is ALSA's "default" PCM.
//
// Thread safety: a stream is used by one thread at a time (the blocking
// worker of its request); its calls block.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace lumisk::audio {

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;

  // Prepares the stream for interleaved float frames at this rate and
  // channel count. The error is the output layer's description.
  virtual std::expected<void, std::string> start(int sample_rate, int channels) = 0;
  // Queues whole frames; blocks while the device's buffer is full.
  virtual std::expected<void, std::string> write(std::span<const float> interleaved) = 0;
  // Blocks until every queued frame has been played.
  virtual std::expected<void, std::string> drain() = 0;
};

using AudioOutputOpener = std::function<std::expected<std::unique_ptr<AudioOutput>, std::string>()>;

// Opens a playback stream on ALSA's default device. Blocking.
std::expected<std::unique_ptr<AudioOutput>, std::string> open_default_output();

}  // namespace lumisk::audio
