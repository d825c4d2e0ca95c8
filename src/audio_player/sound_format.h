// Recognising a sound file by its first bytes. Only the four formats the
// player accepts are recognised; the file name never counts.
//
// Thread safety: pure functions, callable from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace lumisk::audio {

enum class SoundFormat { Wav, Flac, OggVorbis, Mp3 };

// How far into a file an MP3's first frame may start: encoders and editors
// leave a few stray bytes in front of it (padding, a damaged tag), which
// decoders skip.
inline constexpr std::size_t kMpegSyncSearchBytes = 4096;

// Enough of the file's start for every check below: an Ogg page header with
// its longest segment table and the first packet's signature, or an MPEG
// frame of the longest kind (2881 bytes) that starts within the search span,
// followed by the next frame's header.
inline constexpr std::size_t kSniffBytes = 8192;

struct RecognisedSound {
  SoundFormat format;
  // Where the sound starts in the file: 0, or for an MP3 with bytes before
  // its first frame, that frame's offset.
  std::size_t offset = 0;
  friend bool operator==(const RecognisedSound&, const RecognisedSound&) = default;
};

// Tries WAV, FLAC, Ogg Vorbis and MP3 in that order on the file's first
// bytes (up to kSniffBytes of them). An MP3 is an ID3v2 tag at the start,
// or an MPEG audio frame starting within the first kMpegSyncSearchBytes
// bytes whose successor starts with a valid frame header too (a frame at the
// very start of a file shorter than two frames is taken on its own).
std::optional<RecognisedSound> recognise_sound(std::span<const unsigned char> head);

inline std::optional<SoundFormat> recognise_sound_format(std::span<const unsigned char> head) {
  const auto sound = recognise_sound(head);
  if (!sound) return std::nullopt;
  return sound->format;
}

std::string_view format_name(SoundFormat format);

}  // namespace lumisk::audio
