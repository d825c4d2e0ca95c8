// The sound-file player: plays one file from start to end on the default
// output device at a linear volume, and reports back when the sound is over.
// Every request opens its own output stream; nothing is kept between
// requests, and a sound that has started plays to its end.
//
// Thread safety: AudioPlayer blocks and belongs on the blocking pool, one per
// request. play_audio_file may be awaited from any runtime task.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "audio_player/audio_output.h"
#include "runtime/app_handle.h"

namespace lumisk {

namespace audio {

enum class AudioErrorKind { FileOpen, Decode, Stream, Play, InvalidVolume };

struct AudioError {
  AudioErrorKind kind;
  // The failing layer's description, or the volume's text for InvalidVolume.
  std::string detail;

  // "Failed to open audio file: …", "Failed to decode audio: …",
  // "Failed to create audio output stream: …", "Failed to play audio: …",
  // "Invalid volume level: 1.01. Must be between 0.0 and 1.0".
  std::string message() const;
};

class AudioPlayer {
 public:
  // Opens the output stream (the default device unless another opener is
  // given); fails with Stream.
  static std::expected<AudioPlayer, AudioError> create(const AudioOutputOpener& open_output = open_default_output);
  explicit AudioPlayer(std::unique_ptr<AudioOutput> output) : m_output(std::move(output)) {}

  // Plays the file at `volume` (0.0 to 1.0) and returns once it has played
  // out. Logs "[AudioPlayer] Playing: …" once the volume is accepted.
  std::expected<void, AudioError> play_file(const std::string& file_path, float volume);

 private:
  std::unique_ptr<AudioOutput> m_output;
};

// The last component of a path as the playing line shows it: invalid UTF-8
// replaced, empty for a path ending in "..", "." or "/".
std::string playing_file_name(std::string_view file_path);

}  // namespace audio

// The operation behind the command `play_audio_file` and the sound action
// node: plays on a thread of the runtime's sound threads and completes when
// the sound has ended, or with "Failed to create audio player: …", "Audio
// playback error: …" or "Task join error: …"; when every sound thread is
// playing, it fails at once with "Failed to create audio player: Failed to
// create audio output stream: 32 sounds are already playing". `app` and
// `node_id` are carried and not used.
boost::asio::awaitable<std::expected<void, std::string>> play_audio_file(AppHandle app, std::string node_id,
                                                                         std::string file_path, float volume);

// The same on an output stream of the caller's choosing.
boost::asio::awaitable<std::expected<void, std::string>> play_audio_file(AppHandle app, std::string node_id,
                                                                         std::string file_path, float volume,
                                                                         audio::AudioOutputOpener open_output);

}  // namespace lumisk
