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

// Enough of the file's start for every check below: an Ogg page header with
// its longest segment table and the first packet's signature, or an MPEG
// frame of the highest bit rate followed by the next frame's header.
inline constexpr std::size_t kSniffBytes = 4096;

// Tries WAV, FLAC, Ogg Vorbis and MP3 in that order on the file's first
// bytes (up to kSniffBytes of them).
std::optional<SoundFormat> recognise_sound_format(std::span<const unsigned char> head);

std::string_view format_name(SoundFormat format);

}  // namespace lumisk::audio
