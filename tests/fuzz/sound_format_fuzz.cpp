// Recognising a sound file by its first bytes: any bytes, any length, never
// read past what was given, and a sound found only where it can start.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "audio_player/sound_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly the given length, so that AddressSanitizer sees any
  // read beyond it.
  const std::vector<unsigned char> head(data, data + size);
  const auto sound = lumisk::audio::recognise_sound(std::span(head.data(), head.size()));
  if (sound && sound->offset != 0) {
    // Only an MP3 starts after stray bytes, within the search span, on a
    // frame sync.
    if (sound->format != lumisk::audio::SoundFormat::Mp3) __builtin_trap();
    if (sound->offset >= lumisk::audio::kMpegSyncSearchBytes || sound->offset + 4 > size) __builtin_trap();
    if (head[sound->offset] != 0xFF || (head[sound->offset + 1] & 0xE0) != 0xE0) __builtin_trap();
  }
  return 0;
}
