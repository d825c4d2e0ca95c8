// Decoding a recognised sound file to interleaved float frames with
// libsndfile, read a block at a time so that a long file is never held whole.
//
// Thread safety: one decoder per thread; the blocking calls belong on the
// blocking pool.
#pragma once

#include <sndfile.h>

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "audio_player/sound_format.h"

namespace lumisk::audio {

class SoundDecoder {
 public:
  // Starts decoding the file open on `fd` from `offset` (where the sound
  // starts; the descriptor's position is moved there), which must hold
  // `format`; the descriptor stays owned by the caller and must outlive the
  // decoder. The error is the decoder's description.
  static std::expected<SoundDecoder, std::string> open(int fd, SoundFormat format, std::size_t offset = 0);

  int sample_rate() const { return m_info.samplerate; }
  int channels() const { return m_info.channels; }

  // Fills `out` (a whole number of frames) with the next frames and returns
  // how many it read: 0 at the end of the sound, or once decoding has
  // stopped at damaged or missing data, which error() then describes. The
  // frames decoded before the damage are all returned first.
  std::size_t read(std::span<float> out);

  // The decoder's description of what stopped decoding early; empty while
  // it has not.
  const std::optional<std::string>& error() const { return m_error; }

 private:
  struct Close {
    void operator()(SNDFILE* file) const;
  };
  SoundDecoder(std::unique_ptr<SNDFILE, Close> file, SF_INFO info) : m_file(std::move(file)), m_info(info) {}

  std::unique_ptr<SNDFILE, Close> m_file;
  SF_INFO m_info;
  std::optional<std::string> m_error;
};

}  // namespace lumisk::audio
