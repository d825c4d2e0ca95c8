// Damaged and hostile sound files: each one either plays or fails with the
// decode text, and never takes the process down.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <random>

#include "audio_player/audio_player.h"
#include "audio_player/recording_output.h"
#include "audio_player/sound_fixtures.h"
#include "support/row_name.h"
#include "support/temp_dir.h"

// libsndfile 1.2.0 does not free its Vorbis state when it refuses a
// truncated Ogg file (a few kilobytes per refusal, inside the library); the
// leak checker of the sanitizer build is told so, and only of that.
extern "C" const char* __lsan_default_suppressions() { return "leak:vorbis_info_init\n"; }

namespace lumisk {
namespace {

// The names mix two readings: TruncateTenth and TruncateHalf keep that share of the file, while
// TruncateMost keeps nine tenths of it.
enum class Damage { TruncateTenth, TruncateHalf, TruncateMost, FlipBytesAfterMagic, GarbageAfterMagic };

struct DamageCase {
  const char* name;
  const char* file;
  Damage damage;
  // GoogleTest finds this by argument-dependent lookup and prints the row's name in its messages
  // instead of the raw bytes of the struct.
  friend void PrintTo(const DamageCase& row, std::ostream* os) { *os << row.name; }
};

// The intact tones are made once per suite and only read afterwards; each row writes its damaged
// copy under a name of its own.
class DamagedFile : public ::testing::TestWithParam<DamageCase> {
 protected:
  static void SetUpTestSuite() {
    s_dir = new test::TempDir();
    for (const char* file : {"tone.wav", "tone.flac", "tone.ogg", "tone.mp3", "tagged.mp3"}) {
      test::make_tone(s_dir->path() / file, 11025, 0.4);
    }
  }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }
  static test::TempDir* s_dir;
};
test::TempDir* DamagedFile::s_dir = nullptr;

// The generator starts from the same seed on every call, so a row that fails meets the same bytes
// again on the next run.
std::string damaged(std::string bytes, Damage damage) {
  std::mt19937 random(20240607);
  // Past the first bytes that recognition looks at, so that the decoder
  // itself meets the damage.
  const std::size_t magic = std::min<std::size_t>(16, bytes.size());
  switch (damage) {
    case Damage::TruncateTenth:
      return bytes.substr(0, bytes.size() / 10);
    case Damage::TruncateHalf:
      return bytes.substr(0, bytes.size() / 2);
    case Damage::TruncateMost:
      return bytes.substr(0, bytes.size() * 9 / 10);
    case Damage::FlipBytesAfterMagic:
      // The step is 1 to 61 bytes, so on average about one byte in 31 is overwritten, and the cast
      // keeps the low eight bits of each random number.
      for (std::size_t i = magic; i < bytes.size(); i += 1 + random() % 61) bytes[i] = static_cast<char>(random());
      return bytes;
    case Damage::GarbageAfterMagic:
      for (std::size_t i = magic; i < bytes.size(); ++i) bytes[i] = static_cast<char>(random());
      return bytes;
  }
  return bytes;
}

TEST_P(DamagedFile, PlaysOrFailsToDecode) {
  const auto& row = GetParam();
  // The row name in front keeps rows that share a source apart, as in "wav_garbage-tone.wav", and
  // the extension stays at the end.
  const auto path = s_dir->path() / (std::string(row.name) + "-" + row.file);
  test::write_file(path, damaged(test::read_file(s_dir->path() / row.file), row.damage));

  auto record = std::make_shared<test::OutputRecord>();
  audio::AudioPlayer player(std::make_unique<test::RecordingOutput>(record, test::Pacing::None));
  ::testing::internal::CaptureStdout();
  auto played = player.play_file(path.string(), 1.0f);
  const std::string out = ::testing::internal::GetCapturedStdout();
  if (played) {
    // Damage need not stop a file from playing, so success is accepted too, provided the closing
    // line is the last thing printed.
    EXPECT_TRUE(out.ends_with("[AudioPlayer] Playback completed\n")) << out;
  } else {
    EXPECT_EQ(played.error().kind, audio::AudioErrorKind::Decode) << played.error().message();
  }
  // This runs after a failure as well: samples that reached the output before the decode error
  // must not be NaN or infinite either.
  for (float sample : record->samples) ASSERT_TRUE(std::isfinite(sample));
}

std::vector<DamageCase> damage_cases() {
  static const std::pair<const char*, const char*> kFiles[] = {
      {"wav", "tone.wav"}, {"flac", "tone.flac"}, {"ogg", "tone.ogg"}, {"mp3", "tone.mp3"}, {"id3", "tagged.mp3"}};
  static const std::pair<const char*, Damage> kDamages[] = {{"cut_to_a_tenth", Damage::TruncateTenth},
                                                            {"cut_in_half", Damage::TruncateHalf},
                                                            {"cut_short", Damage::TruncateMost},
                                                            {"bytes_flipped", Damage::FlipBytesAfterMagic},
                                                            {"garbage", Damage::GarbageAfterMagic}};
  // The rows keep bare pointers into these strings, so the vector is static to outlive the call.
  static std::vector<std::string> names;
  std::vector<DamageCase> rows;
  // Room for all 5 x 5 = 25 names is taken up front. Growing the vector would move the strings,
  // and a short one keeps its characters inside itself, so pointers already stored in rows would
  // dangle.
  names.reserve(std::size(kFiles) * std::size(kDamages));
  for (const auto& [format, file] : kFiles) {
    for (const auto& [label, damage] : kDamages) {
      names.push_back(std::string(format) + "_" + label);
      rows.push_back(DamageCase{names.back().c_str(), file, damage});
    }
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedFile, ::testing::ValuesIn(damage_cases()), test::RowName{});

}  // namespace
}  // namespace lumisk
