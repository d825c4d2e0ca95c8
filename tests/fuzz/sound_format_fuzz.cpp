// Recognising a sound file by its first bytes: any bytes, any length, never
// read past what was given.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "audio_player/sound_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly the given length, so that AddressSanitizer sees any
  // read beyond it.
  const std::vector<unsigned char> head(data, data + size);
  (void)lumisk::audio::recognise_sound_format(std::span(head.data(), head.size()));
  return 0;
}
