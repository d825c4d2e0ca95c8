// The audio level source's pure parts: sample conversions, the level curve,
// device naming, its records and the mapping to parameter values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "json/json.h"
#include "json/parse.h"
#include "support/row_name.h"
#include "vts_parameters/controllers/audio/audio_level.h"
#include "vts_parameters/controllers/audio/audio_parameters.h"
#include "vts_parameters/controllers/audio/pulse_input.h"
#include "vts_parameters/controllers/audio/types.h"

namespace lumisk {
namespace {

// Follows audio from raw sample bytes to the JSON sent on as parameter values, checking one stage
// at a time: sample to float, RMS to level, whole buffer to level, then records and the mapping
// that turns levels into values. Tables of named rows drive the parameterised tests, while plain
// tests cover the range sweep and fixed JSON output. Levels are compared within a tolerance, but
// conversions and JSON or error text must match exactly. The tests share only constants, so they
// can run in any order; the NaN below goes through the curve, a buffer and a written record.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Lays the samples out as raw bytes in the machine's own byte order, the form `buffer_level`
// takes. A non-zero `offset` leaves that many zero bytes in front of the first sample. T must be
// trivially copyable, because the bytes are copied directly.
template <class T>
std::vector<std::byte> bytes_of(const std::vector<T>& samples, std::size_t offset = 0) {
  std::vector<std::byte> out(offset + samples.size() * sizeof(T));
  // An empty vector's `data()` may be null, and `memcpy` must not be given a null pointer even for
  // zero bytes.
  if (!samples.empty()) std::memcpy(out.data() + offset, samples.data(), samples.size() * sizeof(T));
  return out;
}

// ---- sample conversions ----

struct ConversionCase {
  std::string name;
  // Already the result: `sample_to_f32` runs while the table is built, and its argument type picks
  // the overload. The rows therefore spell out types such as `std::int16_t{32767}`.
  float converted;
  float expected;
};

class SampleConversion : public ::testing::TestWithParam<ConversionCase> {};

// Exact equality works because the expected values are floats too. A fraction such as 16384.0f /
// 32767.0f is rounded just as a float division of the sample would be.
TEST_P(SampleConversion, ConvertsExactly) { EXPECT_EQ(GetParam().converted, GetParam().expected); }

// The scale differs by format. I16 divides by 32767, so its maximum is exactly 1 and its minimum
// falls slightly below -1. I32 divides by 2^31: 2^30 gives 0.5. U8 is centred on 128 and divided
// by 128, so 255 gives 127 / 128 = 0.9921875 and never reaches 1. U16 maps its two ends to exactly
// -1 and 1.
INSTANTIATE_TEST_SUITE_P(
    AudioLevels, SampleConversion,
    ::testing::Values(ConversionCase{"F32Unchanged", sample_to_f32(-0.25f), -0.25f},
                      ConversionCase{"I16Max", sample_to_f32(std::int16_t{32767}), 1.0f},
                      ConversionCase{"I16MinBelowMinusOne", sample_to_f32(std::int16_t{-32768}), -32768.0f / 32767.0f},
                      ConversionCase{"I16Half", sample_to_f32(std::int16_t{16384}), 16384.0f / 32767.0f},
                      ConversionCase{"I32MinIsMinusOne", sample_to_f32(std::numeric_limits<std::int32_t>::min()),
                                     -1.0f},
                      ConversionCase{"I32Half", sample_to_f32(std::int32_t{1} << 30), 0.5f},
                      ConversionCase{"U8Zero", sample_to_f32(std::uint8_t{0}), -1.0f},
                      ConversionCase{"U8Middle", sample_to_f32(std::uint8_t{128}), 0.0f},
                      ConversionCase{"U8Max", sample_to_f32(std::uint8_t{255}), 0.9921875f},
                      ConversionCase{"U16Zero", sample_to_f32(std::uint16_t{0}), -1.0f},
                      ConversionCase{"U16Max", sample_to_f32(std::uint16_t{65535}), 1.0f}),
    test::RowName{});

// ---- the level curve ----

struct CurveCase {
  std::string name;
  float rms;
  float expected;
};

class LevelCurve : public ::testing::TestWithParam<CurveCase> {};

// The expected levels are rounded to three decimals, which the tolerance of 0.0015 allows for. A
// NaN result would fail, since it is not near any number.
TEST_P(LevelCurve, GivesTheLevel) { EXPECT_NEAR(level_from_rms(GetParam().rms), GetParam().expected, 0.0015); }

// Up to the top, the rows fit (3 * (rms - 0.01))^0.3: an RMS of 0.1 gives 0.27^0.3, about 0.675.
// Past it they fit x / (1 + x) raised to the same power, with x = 3 * (rms - 0.01): full scale has
// x = 2.97, so 0.748^0.3 is about 0.917. The curve is therefore not monotonic, and the two rows
// around 0.3433 pin the jump.
INSTANTIATE_TEST_SUITE_P(AudioLevels, LevelCurve,
                         ::testing::Values(CurveCase{"Silence", 0.0f, 0.0f}, CurveCase{"BelowTheFloor", 0.005f, 0.0f},
                                           CurveCase{"AtTheFloor", 0.01f, 0.0f}, CurveCase{"Quiet", 0.02f, 0.349f},
                                           CurveCase{"Speech", 0.1f, 0.675f}, CurveCase{"Loud", 0.3f, 0.959f},
                                           CurveCase{"TopOfTheRise", 0.3433f, 1.0f},
                                           // Just past the top the curve drops to 0.5^0.3.
                                           CurveCase{"PastTheTop", 0.3434f, 0.812f},
                                           CurveCase{"FullScale", 1.0f, 0.917f}, CurveCase{"NaNIsSilence", kNaN, 0.0f}),
                         test::RowName{});

// Sweeps in small steps through the floor, the rise and the drop, and on past full scale to an RMS
// of 4, where an unbounded curve would exceed 1.
TEST(AudioLevels, TheLevelNeverLeavesZeroToOne) {
  for (float rms = 0.0f; rms < 4.0f; rms += 0.001f) {
    const float level = level_from_rms(rms);
    // ASSERT stops at the first bad RMS and prints it, instead of reporting thousands of failures.
    // A NaN level fails here as well, because comparisons with NaN are false.
    ASSERT_GE(level, 0.0f) << rms;
    ASSERT_LE(level, 1.0f) << rms;
  }
}

// ---- whole buffers ----

struct BufferCase {
  std::string name;
  AudioSampleFormat format;
  // Raw bytes whose length need not be a multiple of the sample size; `format` alone decides how
  // they are cut into samples.
  std::vector<std::byte> bytes;
  float expected;
};

class BufferLevel : public ::testing::TestWithParam<BufferCase> {};

TEST_P(BufferLevel, GivesTheLevel) {
  const auto& c = GetParam();
  EXPECT_NEAR(buffer_level(c.format, c.bytes), c.expected, 0.0015);
}

// Takes its argument by value, so the caller's bytes stay intact. The input must not be empty, as
// `pop_back` on an empty vector is undefined.
std::vector<std::byte> without_last_byte(std::vector<std::byte> bytes) {
  bytes.pop_back();
  return bytes;
}

std::vector<std::byte> unaligned_i16(const std::vector<std::int16_t>& samples) {
  auto bytes = bytes_of(samples, 1);
  bytes.erase(bytes.begin());
  return bytes;
}

// Each sample has the same magnitude, so the RMS is about 0.5 however many whole samples are read.
// Dropping the last one leaves the expected level at 0.856.
const std::vector<std::int16_t> kSquareI16{16384, -16384, 16384, -16384};

// The square waves all swing about 0.5 either side of their format's middle (U8 uses 192 and 64
// around 128), so every format must give 0.856: x = 3 * 0.49 = 1.47, and (1.47 / 2.47)^0.3.
// ConstantF32 shows that a steady offset counts as level and is not subtracted. A single NaN
// sample silences the whole buffer. Seven bytes of I16 hold three whole samples, and one byte
// holds none, which gives 0 just like an empty buffer.
INSTANTIATE_TEST_SUITE_P(
    AudioLevels, BufferLevel,
    ::testing::Values(
        BufferCase{"EmptyF32", AudioSampleFormat::F32, {}, 0.0f},
        BufferCase{"SilentI16", AudioSampleFormat::I16, bytes_of(std::vector<std::int16_t>(64, 0)), 0.0f},
        BufferCase{"SquareI16", AudioSampleFormat::I16, bytes_of(kSquareI16), 0.856f},
        BufferCase{"SquareU8", AudioSampleFormat::U8, bytes_of(std::vector<std::uint8_t>{192, 64, 192, 64}), 0.856f},
        BufferCase{"SquareI32", AudioSampleFormat::I32, bytes_of(std::vector<std::int32_t>{1 << 30, -(1 << 30)}),
                   0.856f},
        BufferCase{"SquareU16", AudioSampleFormat::U16,
                   bytes_of(std::vector<std::uint16_t>{49151, 16384, 49151, 16384}), 0.856f},
        BufferCase{"ConstantF32", AudioSampleFormat::F32, bytes_of(std::vector<float>(32, 0.1f)), 0.675f},
        BufferCase{"QuietF32", AudioSampleFormat::F32, bytes_of(std::vector<float>{0.02f, -0.02f}), 0.349f},
        BufferCase{"NaNF32IsSilence", AudioSampleFormat::F32, bytes_of(std::vector<float>{0.5f, kNaN, 0.5f}), 0.0f},
        BufferCase{"PartialSampleIgnored", AudioSampleFormat::I16, without_last_byte(bytes_of(kSquareI16)), 0.856f},
        BufferCase{"UnalignedBuffer", AudioSampleFormat::I16, unaligned_i16(kSquareI16), 0.856f},
        BufferCase{"LoneByteOfI16IsEmpty", AudioSampleFormat::I16, std::vector<std::byte>{std::byte{7}}, 0.0f}),
    test::RowName{});

// ---- device names ----

struct NamesCase {
  std::string name;
  std::vector<std::string> descriptions;
  // In the same order as `descriptions`, one name for each, so a position still identifies the
  // device.
  std::vector<std::string> expected;
};

class DeviceNames : public ::testing::TestWithParam<NamesCase> {};

TEST_P(DeviceNames, AreUnique) { EXPECT_EQ(unique_device_names(GetParam().descriptions), GetParam().expected); }

// The first use of a name stays bare and later repeats are numbered from 2, even when other
// devices stand between them, as Y does in Triplets.
INSTANTIATE_TEST_SUITE_P(AudioLevels, DeviceNames,
                         ::testing::Values(NamesCase{"Distinct", {"Mic", "Speakers"}, {"Mic", "Speakers"}},
                                           NamesCase{"Twins", {"Headset", "Headset"}, {"Headset", "Headset (2)"}},
                                           NamesCase{"Triplets", {"X", "Y", "X", "X"}, {"X", "Y", "X (2)", "X (3)"}},
                                           // A device really called "X (2)" keeps its name; the twin of "X" moves on.
                                           NamesCase{
                                               "SuffixAlreadyTaken", {"X", "X (2)", "X"}, {"X", "X (2)", "X (3)"}}),
                         test::RowName{});

// ---- records ----

TEST(AudioRecords, WriteTheirKeysInOrder) {
  // A default config has both levels enabled, no chosen devices and an interval of 33. Unset
  // devices are written as null rather than left out.
  EXPECT_EQ(json::dump(AudioConfig{}.write_json()),
            R"({"enabled_parameters":{"input_level":true,"output_level":true},)"
            R"("input_device":null,"output_device":null,"update_interval_ms":33})");
  EXPECT_EQ(json::dump(AudioData{0.25f, 0.5f, 1000}.write_json()),
            R"({"input_level":0.25,"output_level":0.5,"timestamp":1000})");
  // JSON has no NaN, so that level becomes null. The 0.9f is written in its short float form, 0.9,
  // unlike in the parameter values further down, where it is widened to double first.
  EXPECT_EQ(json::dump(AudioData{0.9f, kNaN, 0}.write_json()),
            R"({"input_level":0.9,"output_level":null,"timestamp":0})");
  // The raw string needs the `j` delimiter because the text itself contains `)"` after the 2,
  // which would end a plain `R"(` literal early.
  EXPECT_EQ(json::dump(AudioDevice{"Mic (2)", false, true}.write_json()),
            R"j({"name":"Mic (2)","is_default":false,"is_input":true})j");
}

// Sets every field the reader fills in, so no expected value in the table depends on the defaults
// of `AudioConfig`.
AudioConfig config(bool input, bool output, std::optional<std::string> in_device, std::optional<std::string> out_device,
                   std::uint64_t interval) {
  AudioConfig c;
  c.enabled_parameters.input_level = input;
  c.enabled_parameters.output_level = output;
  c.input_device = std::move(in_device);
  c.output_device = std::move(out_device);
  c.update_interval_ms = interval;
  return c;
}

struct ReadCase {
  std::string name;
  std::string text;
  std::optional<AudioConfig> expected;  // nullopt: refused with `error`
  // Compared only when `expected` is nullopt; rows that should succeed leave it empty.
  std::string error;
};

class AudioConfigRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(AudioConfigRead, ReadsOrRefuses) {
  const auto& c = GetParam();
  const auto read = AudioConfig::read_json_text(c.text);
  if (c.expected) {
    // Must be an ASSERT, since the next line dereferences the result. The message is evaluated
    // only on failure, when there is an error to show.
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, *c.expected);
  } else {
    ASSERT_FALSE(read.has_value());
    // The whole message is compared, including line and column, so rewording an error or changing
    // where it is raised breaks these rows.
    EXPECT_EQ(read.error(), c.error);
  }
}

// Devices may be absent or null in the object form, but the array form needs all four elements in
// field order. The nested flags accept an array too. Columns count from 1 and show when the reader
// gives up: a missing field is reported at the closing brace of its own object (42 for the inner
// one, 63 for the outer), a bad value at its last character, and a duplicate at the end of the
// repeated key, before its value is read. Intervals cover the full u64 range, including 0.
INSTANTIATE_TEST_SUITE_P(
    AudioRecords, AudioConfigRead,
    ::testing::Values(
        ReadCase{"DevicesLeftOut",
                 R"({"enabled_parameters":{"input_level":true,"output_level":false},"update_interval_ms":50})",
                 config(true, false, std::nullopt, std::nullopt, 50), ""},
        ReadCase{"EverythingGiven",
                 R"({"enabled_parameters":{"input_level":false,"output_level":true},"input_device":"Mic",)"
                 R"j("output_device":"Speakers (2)","update_interval_ms":10})j",
                 config(false, true, "Mic", "Speakers (2)", 10), ""},
        ReadCase{"NullDevices",
                 R"({"enabled_parameters":{"input_level":true,"output_level":true},"input_device":null,)"
                 R"("output_device":null,"update_interval_ms":33})",
                 config(true, true, std::nullopt, std::nullopt, 33), ""},
        ReadCase{"ZeroInterval",
                 R"({"enabled_parameters":{"input_level":true,"output_level":true},"update_interval_ms":0})",
                 config(true, true, std::nullopt, std::nullopt, 0), ""},
        ReadCase{"LargestInterval", R"({"enabled_parameters":[true,true],"update_interval_ms":18446744073709551615})",
                 config(true, true, std::nullopt, std::nullopt, 18446744073709551615ull), ""},
        ReadCase{
            "UnknownKeyIgnored",
            R"({"sample_rate":48000,"enabled_parameters":{"input_level":true,"output_level":true},"update_interval_ms":33})",
            config(true, true, std::nullopt, std::nullopt, 33), ""},
        ReadCase{"ArrayForm", R"([[true,false],"Mic",null,20])", config(true, false, "Mic", std::nullopt, 20), ""},
        ReadCase{"MissingInterval", R"({"enabled_parameters":{"input_level":true,"output_level":true}})", std::nullopt,
                 "missing field `update_interval_ms` at line 1 column 63"},
        ReadCase{"MissingEnabled", R"({"update_interval_ms":33})", std::nullopt,
                 "missing field `enabled_parameters` at line 1 column 25"},
        ReadCase{"EnabledLacksOutput", R"({"enabled_parameters":{"input_level":true},"update_interval_ms":33})",
                 std::nullopt, "missing field `output_level` at line 1 column 42"},
        ReadCase{"NegativeInterval", R"({"enabled_parameters":[true,true],"update_interval_ms":-5})", std::nullopt,
                 "invalid value: integer `-5`, expected u64 at line 1 column 57"},
        ReadCase{"FractionalInterval", R"({"enabled_parameters":[true,true],"update_interval_ms":33.5})", std::nullopt,
                 "invalid type: floating point `33.5`, expected u64 at line 1 column 59"},
        ReadCase{"DeviceNotText", R"({"enabled_parameters":[true,true],"input_device":5,"update_interval_ms":1})",
                 std::nullopt, "invalid type: integer `5`, expected a string at line 1 column 50"},
        ReadCase{"FlagNotBoolean",
                 R"({"enabled_parameters":{"input_level":1,"output_level":true},"update_interval_ms":1})", std::nullopt,
                 "invalid type: integer `1`, expected a boolean at line 1 column 38"},
        ReadCase{"DuplicateKey", R"({"enabled_parameters":[true,true],"update_interval_ms":1,"update_interval_ms":2})",
                 std::nullopt, "duplicate field `update_interval_ms` at line 1 column 77"},
        ReadCase{"ShortArray", R"([[true,true],null,null])", std::nullopt,
                 "invalid length 3, expected struct AudioConfig with 4 elements at line 1 column 23"},
        ReadCase{"NotAnObject", R"("config")", std::nullopt,
                 "invalid type: string \"config\", expected struct AudioConfig at line 1 column 8"}),
    test::RowName{});

// ---- parameters and the mapping ----

TEST(AudioParameters, AreTheTwoLevelsInputFirst) {
  // Pins names, explanations and order together, as the array is compared as one text. Pieces
  // where a closing parenthesis meets a quote use the `j` delimiter.
  EXPECT_EQ(json::dump(json::write(AudioParameterDefinitions::get_all_parameters())),
            R"j([{"parameter_name":"LMSK_Audio_Input_Level","explanation":"Real-time audio input level (microphone)",)j"
            R"("min":0.0,"max":1.0,"default_value":0.0},)"
            R"({"parameter_name":"LMSK_Audio_Output_Level",)"
            R"j("explanation":"Real-time audio output level (speakers/headphones)","min":0.0,"max":1.0,)j"
            R"("default_value":0.0}])");
  // The names must come in the same order as the definitions above.
  EXPECT_EQ(AudioParameterDefinitions::parameter_names(),
            (std::vector<std::string>{"LMSK_Audio_Input_Level", "LMSK_Audio_Output_Level"}));
}

struct MappingCase {
  std::string name;
  AudioData data;
  AudioEnabledParameters enabled;
  // The JSON text of the resulting values, input before output; a disabled level has no entry at
  // all.
  std::string expected;
};

class AudioMapping : public ::testing::TestWithParam<MappingCase> {};

TEST_P(AudioMapping, GivesTheValues) {
  AudioConfig c;
  // Only the enabled flags vary between rows; the rest of the config keeps its defaults.
  c.enabled_parameters = GetParam().enabled;
  const auto values = AudioParameterDefinitions::audio_data_to_parameter_values(GetParam().data, c);
  EXPECT_EQ(json::dump(parameter_values_to_json(values)), GetParam().expected);
}

// Levels are limited to 0 to 1 here, whatever the data holds: 1.7 becomes 1.0 and -0.2 becomes
// 0.0. Widening 0.9f to double exposes its rounding, hence 0.8999999761581421. The timestamp, 5 in
// each row, does not appear in the values, and weight and face_found are null. With both levels
// disabled the result is an empty array, not null.
INSTANTIATE_TEST_SUITE_P(
    AudioParameters, AudioMapping,
    ::testing::Values(
        MappingCase{"BothLimited", AudioData{1.7f, -0.2f, 5}, AudioEnabledParameters{true, true},
                    R"([{"id":"LMSK_Audio_Input_Level","value":1.0,"weight":null,"face_found":null},)"
                    R"({"id":"LMSK_Audio_Output_Level","value":0.0,"weight":null,"face_found":null}])"},
        MappingCase{"OnlyOutput", AudioData{0.5f, 0.25f, 5}, AudioEnabledParameters{false, true},
                    R"([{"id":"LMSK_Audio_Output_Level","value":0.25,"weight":null,"face_found":null}])"},
        MappingCase{"OnlyInputWidened", AudioData{0.9f, 0.25f, 5}, AudioEnabledParameters{true, false},
                    R"([{"id":"LMSK_Audio_Input_Level","value":0.8999999761581421,"weight":null,"face_found":null}])"},
        MappingCase{"NoneEnabled", AudioData{0.5f, 0.5f, 5}, AudioEnabledParameters{false, false}, "[]"}),
    test::RowName{});

}  // namespace
}  // namespace lumisk
