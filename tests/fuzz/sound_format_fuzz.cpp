// The content check runs on the first bytes of any file the page names.
#include <cstddef>
#include <cstdint>
#include <span>

#include "audio_player/sound_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto format = lumisk::audio::recognise_sound_format(std::span<const unsigned char>(data, size));
  if (format) (void)lumisk::audio::format_name(*format);
  return 0;
}
