#include "audio_player/sound_format.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace lumisk::audio {
namespace {

bool starts_with(std::span<const unsigned char> bytes, std::size_t offset, std::string_view text) {
  if (bytes.size() < offset + text.size()) return false;
  return std::memcmp(bytes.data() + offset, text.data(), text.size()) == 0;
}

// RIFF (little-endian), RIFX (big-endian) or RF64 container of form WAVE.
bool is_wav(std::span<const unsigned char> head) {
  const bool container = starts_with(head, 0, "RIFF") || starts_with(head, 0, "RIFX") || starts_with(head, 0, "RF64");
  return container && starts_with(head, 8, "WAVE");
}

bool is_flac(std::span<const unsigned char> head) { return starts_with(head, 0, "fLaC"); }

// An Ogg stream is only taken as Vorbis when its first page starts a logical
// stream whose first packet is the Vorbis identification header: Ogg also
// carries Opus, FLAC, Speex and video, which this player does not accept.
bool is_ogg_vorbis(std::span<const unsigned char> head) {
  constexpr std::size_t kPageHeaderSize = 27;
  constexpr unsigned char kBeginningOfStream = 0x02;
  if (!starts_with(head, 0, "OggS") || head.size() < kPageHeaderSize) return false;
  if (head[4] != 0) return false;  // stream structure version
  if ((head[5] & kBeginningOfStream) == 0) return false;
  const std::size_t segments = head[26];
  const std::size_t packet = kPageHeaderSize + segments;
  return starts_with(head, packet, std::string_view("\x01vorbis", 7));
}

// An ID3v2 tag: "ID3", a version below 0xFF and a size in four 7-bit bytes.
bool is_id3v2(std::span<const unsigned char> head) {
  if (!starts_with(head, 0, "ID3") || head.size() < 10) return false;
  if (head[3] == 0xFF || head[4] == 0xFF) return false;
  for (std::size_t i = 6; i < 10; ++i) {
    if (head[i] & 0x80) return false;
  }
  return true;
}

struct MpegFrame {
  std::size_t length;  // bytes, 0 for the free bit rate
};

// Decodes a 4-byte MPEG audio frame header (ISO 11172-3 / 13818-3, with the
// MPEG 2.5 extension); nullopt when any field holds a reserved value.
std::optional<MpegFrame> mpeg_frame_at(std::span<const unsigned char> bytes, std::size_t offset) {
  if (bytes.size() < offset + 4) return std::nullopt;
  const unsigned char* h = bytes.data() + offset;
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return std::nullopt;  // 11-bit frame sync
  const unsigned version = (h[1] >> 3) & 0x3;                      // 0: 2.5, 1: reserved, 2: 2, 3: 1
  const unsigned layer = (h[1] >> 1) & 0x3;                        // 0: reserved, 1: III, 2: II, 3: I
  const unsigned bitrate_index = (h[2] >> 4) & 0xF;
  const unsigned rate_index = (h[2] >> 2) & 0x3;
  const unsigned padding = (h[2] >> 1) & 0x1;
  const unsigned emphasis = h[3] & 0x3;
  if (version == 1 || layer == 0 || bitrate_index == 0xF || rate_index == 3 || emphasis == 2) return std::nullopt;

  // kbit/s by [table][bitrate index]; tables: MPEG 1 layer I, II, III;
  // MPEG 2/2.5 layer I; MPEG 2/2.5 layers II and III.
  static constexpr std::array<std::array<std::uint16_t, 15>, 5> kBitrates{{
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
  }};
  static constexpr std::array<std::array<std::uint32_t, 3>, 4> kRates{{
      {11025, 12000, 8000},   // MPEG 2.5
      {0, 0, 0},              // reserved
      {22050, 24000, 16000},  // MPEG 2
      {44100, 48000, 32000},  // MPEG 1
  }};
  const bool mpeg1 = version == 3;
  const unsigned layer_number = 4 - layer;  // 1, 2 or 3
  const std::size_t table = mpeg1 ? layer_number - 1 : (layer_number == 1 ? 3 : 4);
  const std::uint32_t kbps = kBitrates[table][bitrate_index];
  const std::uint32_t rate = kRates[version][rate_index];
  if (kbps == 0) return MpegFrame{0};

  std::size_t length = 0;
  if (layer_number == 1) {
    length = (12 * kbps * 1000 / rate + padding) * 4;
  } else {
    const std::uint32_t samples = (layer_number == 3 && !mpeg1) ? 576 : 1152;
    length = samples / 8 * kbps * 1000 / rate + padding;
  }
  return MpegFrame{length};
}

// The offset of the first MPEG audio frame within the search span whose
// successor also starts with a valid header: a single valid-looking header is
// too easy to meet by chance in other data. Only a frame at the very start
// may stand alone, when its successor would lie past the sniffed bytes (a
// file shorter than two frames) or its length is unknown (free bit rate).
std::optional<std::size_t> first_mpeg_frame(std::span<const unsigned char> head) {
  const std::size_t last_start = std::min(head.size(), kMpegSyncSearchBytes);
  for (std::size_t offset = 0; offset < last_start; ++offset) {
    const auto frame = mpeg_frame_at(head, offset);
    if (!frame) continue;
    const bool successor_unknown = frame->length == 0 || offset + frame->length + 4 > head.size();
    if (successor_unknown) {
      if (offset == 0) return offset;
      continue;
    }
    if (mpeg_frame_at(head, offset + frame->length)) return offset;
  }
  return std::nullopt;
}

}  // namespace

std::optional<RecognisedSound> recognise_sound(std::span<const unsigned char> head) {
  if (is_wav(head)) return RecognisedSound{SoundFormat::Wav};
  if (is_flac(head)) return RecognisedSound{SoundFormat::Flac};
  if (is_ogg_vorbis(head)) return RecognisedSound{SoundFormat::OggVorbis};
  if (is_id3v2(head)) return RecognisedSound{SoundFormat::Mp3};
  if (auto offset = first_mpeg_frame(head)) return RecognisedSound{SoundFormat::Mp3, *offset};
  return std::nullopt;
}

std::string_view format_name(SoundFormat format) {
  switch (format) {
    case SoundFormat::Wav:
      return "WAV";
    case SoundFormat::Flac:
      return "FLAC";
    case SoundFormat::OggVorbis:
      return "Ogg Vorbis";
    case SoundFormat::Mp3:
      return "MP3";
  }
  return "unknown";
}

}  // namespace lumisk::audio
