/*
 * Checks that sound data is recognised by its bytes and not by a file name. Three parameterised
 * suites do this: hand-built heads, where the format is compared; heads with stray bytes in front,
 * where the offset of the sound counts too; and the first kSniffBytes of files that sox, lame and
 * ffmpeg write during the test. Small builders put the Ogg and MPEG heads together byte by byte.
 * In all three suites std::nullopt is the expected answer for data that must be refused.
 */
#include "audio_player/sound_format.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "audio_player/sound_fixtures.h"
#include "support/row_name.h"
#include "support/temp_dir.h"

namespace lumisk::audio {
namespace {

using Format = std::optional<SoundFormat>;

std::optional<SoundFormat> recognise(const std::string& bytes) {
  // The span borrows the string's memory, so the string has to live until the call returns.
  return recognise_sound_format(
      std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

// Takes ints so that rows can write 0xFF without a cast. Zero bytes are kept, whereas a string
// built from a plain literal ends at the first one.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// An Ogg page that starts a stream whose first packet begins with `packet`.
std::string ogg_first_page(const std::string& packet, int header_type = 0x02) {
  std::string page = "OggS";
  page += bytes({0, header_type});
  // The checksum stays zero, and the ogg_vorbis row still expects such a page to be recognised.
  page += std::string(20, '\0');                        // granule, serial, sequence, checksum
  // The packet length is a single byte and must stay below 255, since 255 means that the packet
  // goes on in another segment. With 4 + 2 + 20 + 2 bytes before it, the packet starts at offset
  // 28.
  page += bytes({1, static_cast<int>(packet.size())});  // one segment
  return page + packet;
}

// MPEG 1 layer III, 128 kbit/s, 44.1 kHz, no padding: 417-byte frames.
const std::string kMpegHeader = bytes({0xFF, 0xFB, 0x90, 0x64});
// 144 * 128000 / 44100 = 417.96, cut to 417 because the header sets no padding.
constexpr std::size_t kMpegFrame = 417;

// The first frame is 4 header bytes and 413 filler bytes, so `second_header` lands at offset 417,
// where the first header says the next frame begins. The filler 0x55 can never look like a sync,
// which starts with 0xFF.
std::string mpeg_frames(const std::string& second_header) {
  std::string data = kMpegHeader + std::string(kMpegFrame - 4, '\x55');
  return data + second_header + std::string(64, '\x55');
}

// PrintTo makes gtest show a failing row by its name instead of dumping its raw bytes.
struct HeadCase {
  const char* name;
  friend void PrintTo(const HeadCase& row, std::ostream* os) { *os << row.name; }
  std::string head;
  Format expected;
};

class RecogniseHead : public ::testing::TestWithParam<HeadCase> {};

TEST_P(RecogniseHead, ByContentOnly) { EXPECT_EQ(recognise(GetParam().head), GetParam().expected); }

// Literals with zero bytes inside need the explicit length, or the string would end at the first
// zero. Some are split in two because a hex escape swallows any hex digits after it: "\x7f"
// followed by F would be read as one escape. The bad MPEG rows each spoil one header field: 0xF9
// the layer, 0xEB the version, 0xF0 the bitrate, 0x9C the sample rate. The single short frame has
// 104 bytes, so its second header would lie past the end, and it is still accepted at offset 0.
INSTANTIATE_TEST_SUITE_P(
    Heads, RecogniseHead,
    ::testing::Values(
        HeadCase{"riff_wave", std::string("RIFF\x24\0\0\0WAVEfmt ", 16), SoundFormat::Wav},
        HeadCase{"rf64_wave", std::string("RF64\xff\xff\xff\xffWAVEds64", 16), SoundFormat::Wav},
        HeadCase{"riff_avi", std::string("RIFF\x24\0\0\0AVI LIST", 16), std::nullopt},
        HeadCase{"flac", std::string("fLaC\0\0\0\x22", 8), SoundFormat::Flac},
        HeadCase{"ogg_vorbis", ogg_first_page(std::string("\x01vorbis\0\0\0\0", 11)), SoundFormat::OggVorbis},
        HeadCase{"ogg_opus", ogg_first_page("OpusHead\x01\x02"), std::nullopt},
        HeadCase{"ogg_flac",
                 ogg_first_page("\x7f"
                                "FLAC\x01\x00"),
                 std::nullopt},
        HeadCase{"ogg_vorbis_not_first_page", ogg_first_page(std::string("\x01vorbis\0\0", 9), 0x00), std::nullopt},
        HeadCase{"ogg_truncated", "OggS", std::nullopt},
        HeadCase{"id3_tag", std::string("ID3\x04\0\0\0\0\x10\x00", 10), SoundFormat::Mp3},
        HeadCase{"id3_size_not_syncsafe", std::string("ID3\x04\0\0\0\x80\0\0", 10), std::nullopt},
        HeadCase{"mpeg_two_frames", mpeg_frames(kMpegHeader), SoundFormat::Mp3},
        HeadCase{"mpeg_sync_then_garbage", mpeg_frames("abcd"), std::nullopt},
        HeadCase{"mpeg_single_short_frame", kMpegHeader + std::string(100, '\0'), SoundFormat::Mp3},
        HeadCase{"mpeg_reserved_layer", bytes({0xFF, 0xF9, 0x90, 0x64}), std::nullopt},
        HeadCase{"mpeg_reserved_version", bytes({0xFF, 0xEB, 0x90, 0x64}), std::nullopt},
        HeadCase{"mpeg_bad_bitrate", bytes({0xFF, 0xFB, 0xF0, 0x64}), std::nullopt},
        HeadCase{"mpeg_reserved_rate", bytes({0xFF, 0xFB, 0x9C, 0x64}), std::nullopt},
        HeadCase{"aiff",
                 std::string("FORM\0\0\0\x20"
                             "AIFFCOMM",
                             16),
                 std::nullopt},
        HeadCase{"text", "hello, this is not a sound\n", std::nullopt}, HeadCase{"empty", "", std::nullopt}),
    test::RowName{});

// Where the sound starts: an MP3 may have stray bytes before its first
// frame, which is then found within the first 4 KiB when a second frame
// header follows it.
struct StartCase {
  const char* name;
  friend void PrintTo(const StartCase& row, std::ostream* os) { *os << row.name; }
  std::string head;
  std::optional<RecognisedSound> expected;
};

class RecogniseStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(RecogniseStart, FindsTheFirstFrame) {
  const auto& head = GetParam().head;
  EXPECT_EQ(
      recognise_sound(std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(head.data()), head.size())),
      GetParam().expected);
}

// The offsets follow from the prefix: the text has 21 characters, and the false sync has 4 + 20 =
// 24 bytes before the real frames. That false header points to offset 417, which is filler inside
// the first real frame, so it is rejected. One lone frame is enough at offset 0 but not after
// stray bytes.
INSTANTIATE_TEST_SUITE_P(
    Starts, RecogniseStart,
    ::testing::Values(
        StartCase{"frames_at_the_start", mpeg_frames(kMpegHeader), RecognisedSound{SoundFormat::Mp3, 0}},
        StartCase{"eight_zero_bytes_first", std::string(8, '\0') + mpeg_frames(kMpegHeader),
                  RecognisedSound{SoundFormat::Mp3, 8}},
        StartCase{"text_first", "junk before the sound" + mpeg_frames(kMpegHeader),
                  RecognisedSound{SoundFormat::Mp3, 21}},
        StartCase{"last_offset_searched", std::string(kMpegSyncSearchBytes - 1, '\0') + mpeg_frames(kMpegHeader),
                  RecognisedSound{SoundFormat::Mp3, kMpegSyncSearchBytes - 1}},
        StartCase{"beyond_the_search", std::string(kMpegSyncSearchBytes, '\0') + mpeg_frames(kMpegHeader),
                  std::nullopt},
        StartCase{"stray_bytes_then_one_frame", std::string(8, '\0') + kMpegHeader + std::string(100, '\0'),
                  std::nullopt},
        StartCase{"stray_bytes_then_sync_and_garbage", std::string(8, '\0') + mpeg_frames("abcd"), std::nullopt},
        StartCase{"false_sync_then_real_frames",
                  bytes({0xFF, 0xFB, 0x90, 0x64}) + std::string(20, '\0') + mpeg_frames(kMpegHeader),
                  RecognisedSound{SoundFormat::Mp3, 24}},
        StartCase{"wav_is_never_searched", std::string("RIFF\x24\0\0\0WAVEfmt ", 16) + mpeg_frames(kMpegHeader),
                  RecognisedSound{SoundFormat::Wav, 0}}),
    test::RowName{});

// Files as the encoders write them: what the player must take and what it
// must refuse although libsndfile could read some of it.
struct FileCase {
  const char* name;
  friend void PrintTo(const FileCase& row, std::ostream* os) { *os << row.name; }
  const char* file;
  Format expected;
};

class RecogniseFile : public ::testing::TestWithParam<FileCase> {
 protected:
  // One directory serves all rows; they do not collide because each row names a different file.
  static void SetUpTestSuite() { s_dir = new test::TempDir(); }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }
  static test::TempDir* s_dir;
};
test::TempDir* RecogniseFile::s_dir = nullptr;

TEST_P(RecogniseFile, EncodedByTools) {
  const auto path = s_dir->path() / GetParam().file;
  test::make_tone(path, 22050, 0.3);
  const std::string content = test::read_file(path);
  // An ASSERT that fails inside make_tone leaves only that helper. This check stops the row when
  // no file was made, as read_file returns an empty string then.
  ASSERT_FALSE(content.empty());
  EXPECT_EQ(recognise(content.substr(0, kSniffBytes)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Encoders, RecogniseFile,
                         ::testing::Values(FileCase{"wav", "tone.wav", SoundFormat::Wav},
                                           FileCase{"flac", "tone.flac", SoundFormat::Flac},
                                           FileCase{"ogg_vorbis", "tone.ogg", SoundFormat::OggVorbis},
                                           FileCase{"mp3", "tone.mp3", SoundFormat::Mp3},
                                           FileCase{"mp3_with_id3v2", "tagged.mp3", SoundFormat::Mp3},
                                           FileCase{"ogg_opus", "tone.opus", std::nullopt},
                                           FileCase{"ogg_flac", "tone.oga", std::nullopt},
                                           FileCase{"aiff", "tone.aiff", std::nullopt}),
                         test::RowName{});

}  // namespace
}  // namespace lumisk::audio
