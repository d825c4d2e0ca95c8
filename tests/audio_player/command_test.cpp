// play_audio_file through the headless driver, on an ALSA default device
// that this test configures: a `file` PCM over `null` that keeps what it is
// given, a FIFO behind it read at the sound's own pace, or no device at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <thread>

#include "audio_player/sound_fixtures.h"
#include "support/driver.h"
#include "support/row_name.h"

namespace lumisk::test {
namespace {

namespace fs = std::filesystem;
// With half a second of sound this makes 22050 * 0.5 = 11025 mono frames, or 22050 bytes of 16-bit
// samples, the length the tests below expect.
constexpr int kRate = 22050;
constexpr double kSeconds = 0.5;
constexpr double kAmplitude = 0.8;

// Shares one folder of generated sounds among the tests of a suite, while with_file_device gives a
// test its own output folder. The suites derived from this class build and delete the shared
// folder again for themselves.
class PlayAudioFileCommand : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = new TempDir();
    for (const char* file : {"tone.wav", "tone.ogg", "tone.mp3", "tagged.mp3", "voice.opus", "tone.aiff"}) {
      make_tone(dir() / file, kRate, kSeconds, kAmplitude);
    }
    // From the WAV itself: sox dithers each tone it synthesises differently.
    ASSERT_TRUE(run_tool("sox '" + (dir() / "tone.wav").string() + "' '" + (dir() / "tone.flac").string() + "'"));
    // WAV content under an .mp3 name: it plays only if the format is found from the bytes, not
    // from the extension.
    fs::copy_file(dir() / "tone.wav", dir() / "wav-inside.mp3");
    // Stray bytes before the first MPEG frame, as some tools leave them.
    write_file(dir() / "stray-zeros.mp3", std::string(8, '\0') + read_file(dir() / "tone.mp3"));
    write_file(dir() / "stray-text.mp3", std::string(3000, 'x') + read_file(dir() / "tone.mp3"));
    // Cut before its first whole FLAC frame: decoding never starts.
    const std::string flac = read_file(dir() / "tone.flac");
    write_file(dir() / "cut-early.flac", flac.substr(0, flac.size() / 10));
    ASSERT_EQ(::mkfifo((dir() / "fifo.wav").c_str(), 0600), 0);
    make_empty_wav(dir() / "empty.wav");
    write_file(dir() / "notes.txt", "These are notes, not a sound.\n");
    // An empty ALSA configuration, used by the no_configuration row to take even the system's
    // alsa.conf away.
    write_file(dir() / "no-alsa.conf", "");
  }
  static void TearDownTestSuite() {
    delete s_dir;
    // Cleared so that the next suite on this fixture starts from a null pointer and not from a
    // deleted folder.
    s_dir = nullptr;
  }
  static fs::path dir() { return s_dir->path(); }

  // A fresh folder for this test's device output, and the driver options
  // whose ALSA default device writes into it.
  DriverOptions with_file_device(const std::string& name, DeviceFront front = DeviceFront::Plug) {
    // Remembered for played(), which therefore gives a useful path only after this call. The name
    // must differ between tests of one suite, or a test could find the samples of an earlier one.
    m_out = dir() / ("out-" + name);
    fs::create_directories(m_out);
    const auto conf = m_out / "asound.conf";
    // ALSA puts the stream's rate in place of %r, so a 22050 Hz sound lands in played-22050.raw,
    // the name that played() builds. Sounds of different rates get separate files this way.
    write_file(conf, file_sink_config(m_out / "played-%r.raw", front));
    return alsa_options(conf);
  }
  static DriverOptions alsa_options(const fs::path& conf) {
    DriverOptions options;
    // ALSA reads the files of this colon-separated list in order, so the test's file comes second
    // and can override the default device set by the system's file.
    options.env["ALSA_CONFIG_PATH"] = "/usr/share/alsa/alsa.conf:" + conf.string();
    options.env["HOME"] = dir().string();  // no ~/.asoundrc of the machine's user
    options.exit_timeout = std::chrono::seconds(30);
    return options;
  }
  fs::path played(int rate = kRate) const { return m_out / ("played-" + std::to_string(rate) + ".raw"); }

  // The volume is Json and not a double, so a test chooses how the number is written in the
  // request, such as 1 or 0.5.
  static std::string play(const std::string& file, const Json& volume, const Json& id = nullptr) {
    return call_line("play_audio_file", Json{{"nodeId", "n"}, {"filePath", file}, {"volume", volume}}, id);
  }

  static TempDir* s_dir;
  fs::path m_out;
};
TempDir* PlayAudioFileCommand::s_dir = nullptr;

// The rows are filled by position: name, file, max_difference. PrintTo makes a failing row show up
// by its name and not as a dump of its bytes.
struct FormatCase {
  const char* name;
  friend void PrintTo(const FormatCase& row, std::ostream* os) { *os << row.name; }
  const char* file;
  int max_difference;  // from the source's samples; -1: lossy, compare the peak only
};

// The fixture is already a ::testing::Test, so the parameter comes in through WithParamInterface;
// TestWithParam would add a second Test base.
class PlaysFormat : public PlayAudioFileCommand, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(PlaysFormat, SamplesReachTheDevice) {
  const auto& row = GetParam();
  auto run = run_driver({play((dir() / row.file).string(), 1)}, with_file_device(row.name));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(ok(run.answer(0)), nullptr);
  // Standard output is compared whole, so one extra line fails the test. The log shows the bare
  // file name although the request carries the full path.
  EXPECT_EQ(run.out,
            std::string("[AudioPlayer] Playing: ") + row.file + " (vol: 1)\n[AudioPlayer] Playback completed\n");

  const auto samples = read_s16(played());
  // 0.8 * 32767 is cut to 26213, and the 10 % tolerance accepts peaks from about 23592 to 28834,
  // room enough for what lossy coding does to the samples.
  const auto expected_peak = static_cast<int>(kAmplitude * 32767);
  EXPECT_NEAR(peak(samples), expected_peak, expected_peak * 0.1);
  if (row.max_difference < 0) {
    // Encoders add priming and padding frames; the sound itself is there.
    EXPECT_GE(samples.size(), static_cast<std::size_t>(kRate * kSeconds));
    // The upper bound leaves room for encoder padding: 11025 to 15121 samples pass.
    EXPECT_LE(samples.size(), static_cast<std::size_t>(kRate * kSeconds) + 4096);
    return;
  }
  // Lossless: the device gets the WAV's own 16-bit samples back.
  const auto source = read_s16(dir() / "tone.wav");
  // read_s16 takes in the WAV header as samples too, and the sound is the last 11025 of them.
  // Whatever comes before counts as header: with 44 header bytes the file has 11047 samples and
  // this is 22.
  const std::size_t header = source.size() - static_cast<std::size_t>(kRate * kSeconds);
  // Must stop the test on a mismatch, because the loop below runs over the device's samples and a
  // longer recording would read past the end of the source.
  ASSERT_EQ(samples.size(), static_cast<std::size_t>(kRate * kSeconds));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // The subtraction is done in int, so two far-apart 16-bit samples cannot overflow. ASSERT
    // stops at the first wrong frame and does not report thousands.
    ASSERT_LE(std::abs(samples[i] - source[header + i]), row.max_difference) << "frame " << i;
  }
}

// The rows with 0 hold the very samples of tone.wav, as a copy or packed by FLAC, and must come
// back bit for bit. The rows with -1 went through a lossy encoder.
INSTANTIATE_TEST_SUITE_P(Formats, PlaysFormat,
                         ::testing::Values(FormatCase{"wav", "tone.wav", 0}, FormatCase{"flac", "tone.flac", 0},
                                           FormatCase{"ogg_vorbis", "tone.ogg", -1}, FormatCase{"mp3", "tone.mp3", -1},
                                           FormatCase{"mp3_with_id3v2", "tagged.mp3", -1},
                                           FormatCase{"wav_named_mp3", "wav-inside.mp3", 0},
                                           FormatCase{"mp3_after_stray_zeros", "stray-zeros.mp3", -1},
                                           FormatCase{"mp3_after_stray_text", "stray-text.mp3", -1}),
                         test::RowName{});

// The Linear front stands for a device that takes integer samples only, so the player has to
// convert. The conversion must give back the WAV's samples exactly, not nearly.
TEST_F(PlayAudioFileCommand, ADeviceWithoutFloatSamplesGetsSixteenBitOnes) {
  auto run =
      run_driver({play((dir() / "tone.wav").string(), 1)}, with_file_device("integer-only", DeviceFront::Linear));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(ok(run.answer(0)), nullptr);
  const auto samples = read_s16(played());
  const auto source = read_s16(dir() / "tone.wav");
  const std::size_t frames = static_cast<std::size_t>(kRate * kSeconds);
  ASSERT_EQ(samples.size(), frames);
  // Counting back from the end of the source skips its header. The size check above makes sure
  // that both ranges have the same length.
  EXPECT_TRUE(std::equal(samples.begin(), samples.end(), source.end() - static_cast<std::ptrdiff_t>(frames)));
  // The refused float format was asked about, not tried.
  EXPECT_EQ(run.err.find("Sample format not available"), std::string::npos) << run.err;
}

TEST_F(PlayAudioFileCommand, VolumeScalesThePeakLinearly) {
  std::map<std::string, std::vector<std::int16_t>> by_volume;
  // The written-out std::pair on the first entry fixes the element type; the bare braces after it
  // are converted to that type.
  for (auto [label, volume] : {std::pair{"full", 1.0}, {"half", 0.5}, {"silent", 0.0}}) {
    auto run = run_driver({play((dir() / "tone.wav").string(), volume)}, with_file_device(std::string("vol-") + label));
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(ok(run.answer(0)), nullptr);
    by_volume[label] = read_s16(played());
  }
  const auto& full = by_volume["full"];
  // Without this, three empty recordings would pass the size comparisons below.
  ASSERT_FALSE(full.empty());
  EXPECT_EQ(by_volume["half"].size(), full.size());
  // Accepts ratios from 0.495 to 0.505. A squared volume curve would give 0.25 and fail.
  EXPECT_NEAR(static_cast<double>(peak(by_volume["half"])) / peak(full), 0.5, 0.005);
  // Silent still plays the whole sound.
  EXPECT_EQ(by_volume["silent"].size(), full.size());
  EXPECT_EQ(peak(by_volume["silent"]), 0);
}

// One request that must fail on a working device. The name also names the output folder, so it has
// to be unique in the table.
struct FailureCase {
  const char* name;
  friend void PrintTo(const FailureCase& row, std::ostream* os) { *os << row.name; }
  const char* file;  // under the fixture folder unless absolute
  double volume;
  // Compared as a prefix: a row gives the whole message where it is fixed, and stops before the
  // decoder's own wording where it is not.
  const char* error_prefix;
  // Empty for the two volume rows, which shows that the volume is checked before the Playing line
  // is logged.
  const char* out;  // standard output, exactly
};

class FailsWithDevice : public PlayAudioFileCommand, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailsWithDevice, TextLinesAndNothingPlayed) {
  const auto& row = GetParam();
  const fs::path file = fs::path(row.file).is_absolute() ? fs::path(row.file) : dir() / row.file;
  // On a machine that happens to have this file the call would not fail as the row expects, so the
  // row is skipped.
  if (std::string(row.file) == "/tmp/nope/x.mp3" && fs::exists(file)) GTEST_SKIP() << file << " exists here";
  auto run = run_driver({play(file.string(), row.volume)}, with_file_device(row.name));
  // A failed command is an answer, not a failure of the driver: the process still ends with 0.
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const Json error = err(run.answer(0));
  ASSERT_TRUE(error.is_string());
  EXPECT_TRUE(error.get<std::string>().starts_with(row.error_prefix)) << error;
  EXPECT_EQ(run.out, row.out);
  // The output file may be missing, or present but empty if the device was opened and got no
  // samples. Checking exists() first keeps file_size() from throwing on a missing file.
  EXPECT_FALSE(fs::exists(played()) && fs::file_size(played()) > 0);
}

// 1.01 and -0.01 lie just outside the allowed range, so a limit that is slightly too loose is
// noticed. The decode rows cover text, containers or codecs that are not supported, and a damaged
// file of a supported format.
INSTANTIATE_TEST_SUITE_P(
    Failures, FailsWithDevice,
    ::testing::Values(
        FailureCase{"volume_above_one", "tone.wav", 1.01,
                    "Audio playback error: Invalid volume level: 1.01. Must be between 0.0 and 1.0", ""},
        FailureCase{"volume_below_zero", "tone.wav", -0.01,
                    "Audio playback error: Invalid volume level: -0.01. Must be between 0.0 and 1.0", ""},
        FailureCase{"missing_file", "/tmp/nope/x.mp3", 0.5,
                    "Audio playback error: Failed to open audio file: No such file or directory",
                    "[AudioPlayer] Playing: x.mp3 (vol: 0.5)\n"},
        FailureCase{"text_file", "notes.txt", 0.5,
                    "Audio playback error: Failed to decode audio: ", "[AudioPlayer] Playing: notes.txt (vol: 0.5)\n"},
        FailureCase{"ogg_opus", "voice.opus", 0.5,
                    "Audio playback error: Failed to decode audio: ", "[AudioPlayer] Playing: voice.opus (vol: 0.5)\n"},
        FailureCase{"aiff", "tone.aiff", 0.5,
                    "Audio playback error: Failed to decode audio: ", "[AudioPlayer] Playing: tone.aiff (vol: 0.5)\n"},
        FailureCase{
            "flac_cut_before_its_first_frame", "cut-early.flac", 0.5,
            "Audio playback error: Failed to decode audio: ", "[AudioPlayer] Playing: cut-early.flac (vol: 0.5)\n"},
        // Neither may hold the blocking worker: a FIFO without a writer, a
        // device that never ends.
        FailureCase{"fifo", "fifo.wav", 0.5, "Audio playback error: Failed to open audio file: Not a regular file",
                    "[AudioPlayer] Playing: fifo.wav (vol: 0.5)\n"},
        FailureCase{"device", "/dev/zero", 0.5, "Audio playback error: Failed to open audio file: Not a regular file",
                    "[AudioPlayer] Playing: zero (vol: 0.5)\n"}),
    test::RowName{});

// Damage after decoding has begun is not an error to the caller: the intact part plays and the
// answer is null. The cut-early row of the failure table is the counterpart, where no frame can be
// decoded.
TEST_F(PlayAudioFileCommand, AFileCutInTheMiddlePlaysItsFirstPartAndAnswersNull) {
  // Two seconds, so that the cut falls well after the first FLAC frames.
  constexpr double kLong = 2.0;
  make_tone(dir() / "long-source.wav", kRate, kLong, kAmplitude);
  ASSERT_TRUE(run_tool("sox '" + (dir() / "long-source.wav").string() + "' '" + (dir() / "long.flac").string() + "'"));
  const std::string flac = read_file(dir() / "long.flac");
  // Half of the bytes, not of the frames. A steady tone packs evenly, so about half of the 44100
  // frames should survive.
  write_file(dir() / "cut-half.flac", flac.substr(0, flac.size() / 2));

  auto run = run_driver({play((dir() / "cut-half.flac").string(), 1)}, with_file_device("cut-half"));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(ok(run.answer(0)), nullptr);
  EXPECT_EQ(run.out, "[AudioPlayer] Playing: cut-half.flac (vol: 1)\n[AudioPlayer] Playback completed\n");

  // The frames before the cut, exactly as the source has them; none after.
  const auto samples = read_s16(played());
  const auto source = read_s16(dir() / "long-source.wav");
  const auto frames = static_cast<std::size_t>(kRate * kLong);
  const std::size_t header = source.size() - frames;
  // Together with the next line this accepts more than 11025 and fewer than 33075 frames, a wide
  // band around the expected half, because the cut rarely falls on a frame border.
  EXPECT_GT(samples.size(), frames / 4);
  EXPECT_LT(samples.size(), frames * 3 / 4);
  // The two checks above do not stop the test; this one does, so that the loop cannot read past
  // the source.
  ASSERT_LE(samples.size(), frames);
  for (std::size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(samples[i], source[header + i]) << "frame " << i;
}

// A readable file with no samples is a warning, not an error: the warning goes to standard output,
// the completion line still follows and the answer is null. Compare notes.txt above, which cannot
// be decoded and answers with an error.
TEST_F(PlayAudioFileCommand, ASoundWithoutSamplesWarnsAndAnswersNull) {
  auto run = run_driver({play((dir() / "empty.wav").string(), 0.5)}, with_file_device("empty"));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(ok(run.answer(0)), nullptr);
  EXPECT_EQ(run.out,
            "[AudioPlayer] Playing: empty.wav (vol: 0.5)\n[AudioPlayer] Warning: Failed to load audio file\n"
            "[AudioPlayer] Playback completed\n");
}

struct ArgumentCase {
  const char* name;
  friend void PrintTo(const ArgumentCase& row, std::ostream* os) { *os << row.name; }
  // An empty filePath is a placeholder, replaced by the real tone when the test runs.
  Json args;
  const char* error;
};

class RejectsArguments : public PlayAudioFileCommand, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(RejectsArguments, BeforeAnythingPlays) {
  Json args = GetParam().args;
  // The rows are built before SetUpTestSuite has made the folder, so the path is filled in here.
  // The contains() check matters: assigning without it would add the key to the no_file_path row,
  // and its error would not occur.
  if (args.contains("filePath")) args["filePath"] = (dir() / "tone.wav").string();
  auto run = run_driver({call_line("play_audio_file", args)}, with_file_device(GetParam().name));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(err(run.answer(0)), GetParam().error);
  EXPECT_EQ(run.out, "");
  // Stricter than in the failure table, where an empty output file is accepted: here the device
  // must not have been written to at all.
  EXPECT_FALSE(fs::exists(played()));
}

// A missing key and a null value are told apart: the first reports a missing required key, the
// second an invalid type. The remaining arguments of a row are valid, so its error can come from
// one argument alone.
INSTANTIATE_TEST_SUITE_P(
    Arguments, RejectsArguments,
    ::testing::Values(
        ArgumentCase{"no_node_id", Json{{"filePath", ""}, {"volume", 1}},
                     "invalid args `nodeId` for command `play_audio_file`: command play_audio_file missing required "
                     "key nodeId"},
        ArgumentCase{"null_node_id", Json{{"nodeId", nullptr}, {"filePath", ""}, {"volume", 1}},
                     "invalid args `nodeId` for command `play_audio_file`: invalid type: null, expected a string"},
        ArgumentCase{"no_file_path", Json{{"nodeId", "n"}, {"volume", 1}},
                     "invalid args `filePath` for command `play_audio_file`: command play_audio_file missing required "
                     "key filePath"},
        ArgumentCase{"volume_as_text", Json{{"nodeId", "n"}, {"filePath", ""}, {"volume", "loud"}},
                     "invalid args `volume` for command `play_audio_file`: invalid type: string \"loud\", expected "
                     "f32"}),
    test::RowName{});

// The volume's text in the request line, escapes and all, and how the
// invalid-type message shows it: printable characters as they are, combining
// marks included.
struct ShownVolumeCase {
  // Also serves as the request's id, by which the answer is found again.
  const char* name;
  // Raw JSON with its quotes, pasted into the request line as it stands.
  const char* volume_json;
  const char* shown;
};

TEST_F(PlayAudioFileCommand, AVolumeGivenAsTextIsShownAsItReads) {
  const ShownVolumeCase rows[] = {
      {"combining_acute", R"("e\u0301")", "\"e\u0301\""},
      {"emoji_presentation", R"("\u2764\ufe0f")", "\"\u2764\ufe0f\""},
      {"escape_character", R"("\u001b[0m")", R"("\u{1b}[0m")"},
      {"right_to_left_override", R"("\u202e1")", R"("\u{202e}1")"},
  };
  std::vector<std::string> lines;
  for (const auto& row : rows) {
    // Put together as text because a Json value holds the decoded string and would lose the escape
    // spelling. The path x need not exist: the volume is refused before a file is opened.
    lines.push_back(std::string(R"({"cmd":"play_audio_file","id":")") + row.name +
                    R"(","args":{"nodeId":"n","filePath":"x","volume":)" + row.volume_json + "}}");
  }
  auto run = run_driver(lines, with_file_device("shown-volume"));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  for (const auto& row : rows) {
    EXPECT_EQ(err(run.answer(row.name)),
              std::string("invalid args `volume` for command `play_audio_file`: invalid type: "
                          "string ") +
                  row.shown + ", expected f32")
        << row.name;
  }
  EXPECT_EQ(run.out, "");
}

// The node id has to be present and a string, but its content does not matter. The full 11025
// samples show that the sound was really played.
TEST_F(PlayAudioFileCommand, AnEmptyNodeIdPlaysLikeAnyOther) {
  auto run = run_driver(
      {call_line("play_audio_file", Json{{"nodeId", ""}, {"filePath", (dir() / "tone.wav").string()}, {"volume", 1}})},
      with_file_device("empty-node-id"));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(ok(run.answer(0)), nullptr);
  EXPECT_EQ(read_s16(played()).size(), static_cast<std::size_t>(kRate * kSeconds));
}

struct NoDeviceCase {
  const char* name;
  friend void PrintTo(const NoDeviceCase& row, std::ostream* os) { *os << row.name; }
  const char* config;  // ALSA configuration read after alsa.conf; nullptr: none at all
};

class WithoutDevice : public PlayAudioFileCommand, public ::testing::WithParamInterface<NoDeviceCase> {};

TEST_P(WithoutDevice, EveryCallFailsToCreateThePlayer) {
  DriverOptions options;
  if (GetParam().config == nullptr) {
    // Not even alsa.conf: ALSA knows no device by any name.
    options = alsa_options(dir() / "no-alsa.conf");
    // Replaces the whole list set by alsa_options, which would still load the system's alsa.conf.
    options.env["ALSA_CONFIG_PATH"] = (dir() / "no-alsa.conf").string();
  } else {
    const auto conf = dir() / (std::string(GetParam().name) + ".conf");
    write_file(conf, GetParam().config);
    options = alsa_options(conf);
  }
  const std::string tone = (dir() / "tone.wav").string();
  // With a device these four calls would end differently: a volume of 5, a good sound, a volume of
  // 1.01 and a missing file. Here they must share one error, which shows that the player is
  // created before the volume and the file are looked at.
  auto run = run_driver({call_line("play_audio_file", Json{{"nodeId", "n"}, {"filePath", "x.wav"}, {"volume", 5}}, 0),
                         play(tone, 0.5, 1), play(tone, 1.01, 2), play("/tmp/nope/x.mp3", 0.5, 3)},
                        options);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  for (int id = 0; id < 4; ++id) {
    const Json error = err(run.answer(id));
    ASSERT_TRUE(error.is_string()) << id;
    EXPECT_TRUE(
        error.get<std::string>().starts_with("Failed to create audio player: Failed to create audio output stream: "))
        << error;
  }
  // No Playing line either: the calls end before the sound is announced.
  EXPECT_EQ(run.out, "");
}

// The second row relies on the machine having no ALSA card with the number 29.
INSTANTIATE_TEST_SUITE_P(Devices, WithoutDevice,
                         ::testing::Values(NoDeviceCase{"no_configuration", nullptr},
                                           NoDeviceCase{"absent_card", "pcm.!default { type hw card 29 }\n"}),
                         test::RowName{});

// Reads a FIFO at the pace a device of `rate` Hz (mono, 16-bit) would play
// it, and notes when the first and the last bytes came.
class PacedFifoReader {
 public:
  using Clock = std::chrono::steady_clock;

  // The thread starts last because its loop uses the descriptor opened here. The checks are EXPECT
  // because gtest's ASSERT macros return from the function, which a constructor does not allow.
  PacedFifoReader(fs::path path, int rate) : m_path(std::move(path)), m_rate(rate) {
    EXPECT_EQ(::mkfifo(m_path.c_str(), 0600), 0);
    // Opened before any writer, without blocking; the pipe is made as small
    // as Linux allows so that the writer is held back by this reader.
    m_fd = ::open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(m_fd, 0);
    ::fcntl(m_fd, F_SETPIPE_SZ, 4096);
    m_thread = std::thread([this] { loop(); });
  }
  ~PacedFifoReader() {
    // Joined before the close, since the thread still reads from the descriptor. A test that has
    // called join() itself leaves nothing to wait for here.
    if (m_thread.joinable()) m_thread.join();
    if (m_fd >= 0) ::close(m_fd);
  }
  // Call this once, and before reading bytes, first or last: the thread writes them without a
  // lock, and the join is what makes them visible to the test.
  void join() { m_thread.join(); }

  std::size_t bytes = 0;
  std::optional<Clock::time_point> first, last;

 private:
  void loop() {
    // Ends the loop even if no writer ever comes or closes, so a broken driver fails the test and
    // does not hang it.
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    // Two bytes per mono frame: 32000 bytes a second at 16000 Hz, 44100 at 22050 Hz.
    const double bytes_per_second = m_rate * 2.0;
    char buffer[256];
    while (Clock::now() < deadline) {
      if (first) {
        // The wait is worked out from the first byte and the total so far, so small delays do not
        // add up. After 16000 bytes at 16000 Hz the next read comes no earlier than 0.5 s after
        // the first.
        std::this_thread::sleep_until(*first + std::chrono::duration_cast<Clock::duration>(
                                                   std::chrono::duration<double>(bytes / bytes_per_second)));
      }
      pollfd p{m_fd, POLLIN, 0};
      ::poll(&p, 1, 10);
      // Zero means that no writer has the FIFO open, which is so both before the sound and after
      // it; first tells the two apart. A negative result, such as an open writer with no data yet,
      // just goes round again.
      const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
      if (n > 0) {
        if (!first) first = Clock::now();
        last = Clock::now();
        bytes += static_cast<std::size_t>(n);
      } else if (n == 0 && first) {
        return;  // the writer closed its stream
      } else if (n == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // no writer yet
      }
    }
  }

  fs::path m_path;
  int m_rate;
  int m_fd = -1;
  std::thread m_thread;
};

TEST_F(PlayAudioFileCommand, TwoCallsPlayTogetherAndEachIsAnsweredAsItsSoundEnds) {
  // Different rates, so that the device writes each stream to its own FIFO.
  constexpr int kShortRate = 16000, kLongRate = 22050;
  make_tone(dir() / "short.wav", kShortRate, 0.6);
  make_tone(dir() / "long.wav", kLongRate, 1.2);
  auto options = with_file_device("together");
  // The readers must exist before the driver runs, and after with_file_device has made the folder.
  // Without a FIFO at that path the device would write an ordinary file, at full speed.
  PacedFifoReader short_reader(played(kShortRate), kShortRate);
  PacedFifoReader long_reader(played(kLongRate), kLongRate);

  const auto began = std::chrono::steady_clock::now();
  auto run = run_driver(
      {play((dir() / "long.wav").string(), 1, "long"), play((dir() / "short.wav").string(), 1, "short")}, options);
  // Taken before the joins, so that it measures the driver's run and not the readers' finish.
  const auto took = std::chrono::steady_clock::now() - began;
  short_reader.join();
  long_reader.join();

  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(ok(run.answer("short")), nullptr);
  EXPECT_EQ(ok(run.answer("long")), nullptr);
  // The short sound's answer comes first although it was asked for second.
  ASSERT_EQ(run.lines.size(), 2u);
  EXPECT_EQ(run.lines[0]["id"], "short");
  EXPECT_EQ(run.lines[1]["id"], "long");
  // Both streams were played at the same time, each in full.
  ASSERT_TRUE(short_reader.first && long_reader.first);
  // The two streams overlap if each began before the other ended. Played one after the other, one
  // of these two checks would fail.
  EXPECT_LT(*long_reader.first, *short_reader.last);
  EXPECT_LT(*short_reader.first, *long_reader.last);
  // 16000 * 0.6 gives 9600 frames and 19200 bytes; the longer sound below gives 26460 frames and
  // 52920 bytes. Doubling after the cast keeps the count at whole frames.
  EXPECT_EQ(short_reader.bytes, static_cast<std::size_t>(kShortRate * 0.6) * 2);
  EXPECT_EQ(long_reader.bytes, static_cast<std::size_t>(kLongRate * 1.2) * 2);
  // Nothing answers before the longer sound could have been played out.
  EXPECT_GE(took, std::chrono::milliseconds(1200 - 300));
}

// The longer sound is asked for first, so its answer can lead only if the calls do not overlap.
// Played together, the short sound would begin near the start, far more than the allowed 150 ms
// before the long one's end at about 0.8 s.
TEST_F(PlayAudioFileCommand, SerialDriverAnswersInOrderAndStartsTheNextCallAfterTheAnswer) {
  constexpr int kShortRate = 16000, kLongRate = 22050;
  make_tone(dir() / "serial-short.wav", kShortRate, 0.3);
  make_tone(dir() / "serial-long.wav", kLongRate, 0.8);
  auto options = with_file_device("serial");
  options.args = {"--serial"};
  PacedFifoReader short_reader(played(kShortRate), kShortRate);
  PacedFifoReader long_reader(played(kLongRate), kLongRate);

  auto run = run_driver(
      {play((dir() / "serial-long.wav").string(), 1, "long"), play((dir() / "serial-short.wav").string(), 1, "short")},
      options);
  short_reader.join();
  long_reader.join();

  ASSERT_EQ(run.exit_code, 0) << run.err;
  ASSERT_EQ(run.lines.size(), 2u);
  // The whole answer is compared, so an extra key would fail too. The added parentheses keep the
  // macro from splitting the braces at their commas.
  EXPECT_EQ(run.lines[0], (Json{{"id", "long"}, {"ok", nullptr}}));
  EXPECT_EQ(run.lines[1], (Json{{"id", "short"}, {"ok", nullptr}}));
  // Both are dereferenced below, and they stay empty if a FIFO got no bytes.
  ASSERT_TRUE(short_reader.first && long_reader.last);
  // The pipe still holds up to 4096 bytes (about 93 ms of the long sound)
  // when the device has taken the last frames and the call is answered.
  EXPECT_GT(*short_reader.first + std::chrono::milliseconds(150), *long_reader.last)
      << "the second call was read before the first was answered";
}

}  // namespace
}  // namespace lumisk::test
