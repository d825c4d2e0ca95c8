/*
 * Runs the audio player against outputs that record, refuse, throw or stall, and checks the
 * samples delivered, the lines printed and the error text returned. The volume test calls the
 * player directly; the other playback tests go through play_audio_file on a real runtime, started
 * with co_spawn and awaited through futures. The tests inject their device as an opener, and an
 * OutputRecord shared with the recording output lets them look at what arrived after the call has
 * ended. Fixture files live in one temporary folder per suite. The last tests cover how threads
 * are shared between sounds and how a path is shortened for display.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <limits>
#include <ostream>
#include <vector>

#include "audio_player/audio_player.h"
#include "audio_player/recording_output.h"
#include "audio_player/sound_decoder.h"
#include "audio_player/sound_fixtures.h"
#include "runtime/runtime.h"
#include "support/row_name.h"
#include "support/temp_dir.h"

namespace lumisk {
namespace {

using audio::AudioPlayer;
using test::OutputRecord;
using test::Pacing;

// The suites derived from this fixture inherit the static set-up and tear-down, and GoogleTest
// runs the pair once for each suite, so each gets a fresh folder with its own tone.wav. Tests
// within one suite share the folder and must pick file names that do not clash.
class PlayerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = new test::TempDir();
    test::make_tone(dir() / "tone.wav", 8000, 0.25);
  }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }
  static std::filesystem::path dir() { return s_dir->path(); }

  // The file's samples as the decoder gives them, before any volume.
  static std::vector<float> decoded(const std::filesystem::path& path) {
    // The descriptor has to stay open until the last read, so it is closed only after the loop.
    const int fd = ::open(path.c_str(), O_RDONLY);
    auto decoder = audio::SoundDecoder::open(fd, audio::SoundFormat::Wav);
    EXPECT_TRUE(decoder.has_value());
    std::vector<float> all, block(1024 * static_cast<std::size_t>(decoder->channels()));
    // The count returned is in frames, not samples, so it is multiplied by the channels: 100
    // stereo frames would be 200 floats. Only that part of the block is copied, as the rest may
    // hold samples from the read before.
    while (const std::size_t frames = decoder->read(block)) {
      all.insert(all.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(frames * decoder->channels()));
    }
    // A read of zero ends the loop at the end of the file and also on a failure; this check tells
    // the two apart, so that a partial decode is not taken for the reference.
    EXPECT_FALSE(decoder->error().has_value());
    ::close(fd);
    return all;
  }

  static test::TempDir* s_dir;
};
test::TempDir* PlayerTest::s_dir = nullptr;

struct VolumeCase {
  const char* name;
  friend void PrintTo(const VolumeCase& row, std::ostream* os) { *os << row.name; }
  float volume;
  const char* shown;  // the volume's text in the playing line or the error
  bool accepted;
};

class PlayerVolume : public PlayerTest, public ::testing::WithParamInterface<VolumeCase> {};

// Plays the same tone at each volume and compares the recorded samples with a separate decode of
// the file. For a refused volume it checks instead that nothing was printed and no stream was
// started.
TEST_P(PlayerVolume, ScalesEverySampleOrRefusesBeforeAnyLine) {
  const auto& row = GetParam();
  auto record = std::make_shared<OutputRecord>();
  auto player = AudioPlayer::create(test::recording_opener(record));
  ASSERT_TRUE(player.has_value());

  ::testing::internal::CaptureStdout();
  auto played = player->play_file((dir() / "tone.wav").string(), row.volume);
  const std::string out = ::testing::internal::GetCapturedStdout();

  if (!row.accepted) {
    ASSERT_FALSE(played.has_value());
    EXPECT_EQ(played.error().kind, audio::AudioErrorKind::InvalidVolume);
    EXPECT_EQ(played.error().message(),
              std::string("Invalid volume level: ") + row.shown + ". Must be between 0.0 and 1.0");
    EXPECT_EQ(out, "");
    EXPECT_EQ(record->starts, 0);
    return;
  }
  ASSERT_TRUE(played.has_value()) << played.error().message();
  EXPECT_EQ(
      out, std::string("[AudioPlayer] Playing: tone.wav (vol: ") + row.shown + ")\n[AudioPlayer] Playback completed\n");
  const auto source = decoded(dir() / "tone.wav");
  // The loop below indexes both vectors by the same i, so unequal lengths must stop the test here.
  ASSERT_EQ(record->samples.size(), source.size());
  EXPECT_EQ(record->rate, 8000);
  EXPECT_EQ(record->channels, 1);
  for (std::size_t i = 0; i < source.size(); ++i) {
    // Exact equality is intended: one float multiplication per sample gives the same result on
    // both sides. Scaling in another precision, or scaling twice, would show up here.
    ASSERT_EQ(record->samples[i], source[i] * row.volume) << "sample " << i;
  }
  // A drain time is present only if the player went on to drain the stream after its last write.
  EXPECT_TRUE(record->drained.has_value());
}

// Both ends of the range are accepted and the values just outside are refused. NaN needs its own
// row because it compares false with everything, so a check written as "below 0 or above 1" would
// let it pass. The shown texts are the short decimal forms: 1.01f is really about 1.00999999, yet
// must appear as 1.01.
INSTANTIATE_TEST_SUITE_P(
    Volumes, PlayerVolume,
    ::testing::Values(VolumeCase{.name = "silent", .volume = 0.0f, .shown = "0", .accepted = true},
                      VolumeCase{.name = "full", .volume = 1.0f, .shown = "1", .accepted = true},
                      VolumeCase{.name = "half", .volume = 0.5f, .shown = "0.5", .accepted = true},
                      VolumeCase{.name = "small", .volume = 0.1f, .shown = "0.1", .accepted = true},
                      VolumeCase{.name = "just_above_one", .volume = 1.01f, .shown = "1.01", .accepted = false},
                      VolumeCase{.name = "just_below_zero", .volume = -0.01f, .shown = "-0.01", .accepted = false},
                      VolumeCase{.name = "minus_quarter", .volume = -0.25f, .shown = "-0.25", .accepted = false},
                      VolumeCase{.name = "one_and_a_half", .volume = 1.5f, .shown = "1.5", .accepted = false},
                      VolumeCase{.name = "not_a_number",
                                 .volume = std::numeric_limits<float>::quiet_NaN(),
                                 .shown = "NaN",
                                 .accepted = false},
                      VolumeCase{.name = "infinite",
                                 .volume = std::numeric_limits<float>::infinity(),
                                 .shown = "inf",
                                 .accepted = false}),
    test::RowName{});

// The operation end to end on a recording output: every failure with the
// text the caller receives and the lines written before it.
struct OutcomeCase {
  const char* name;
  friend void PrintTo(const OutcomeCase& row, std::ostream* os) { *os << row.name; }
  const char* file;  // under the fixture folder, made by `prepare`
  float volume;
  // A plain function pointer, so the lambdas in the table must capture nothing; what they need
  // comes in as the argument.
  void (*prepare)(const std::filesystem::path&);
  void (*configure)(OutputRecord&);
  // Only the start is compared, which lets the decode rows leave out the detail that follows
  // "Failed to decode audio: ".
  const char* error_prefix;  // nullptr: the call succeeds
  const char* out;           // standard output, exactly
};

// Creates no file, which is what the rows with a path under "nope" rely on.
void nothing(const std::filesystem::path&) {}
// Leaves the record without a start or write error, so the output accepts the sound.
void no_change(OutputRecord&) {}

class PlayOutcome : public PlayerTest, public ::testing::WithParamInterface<OutcomeCase> {};

// Prepares the file, sets up the record, runs the whole operation on a runtime with one worker,
// then compares the result and the complete standard output.
TEST_P(PlayOutcome, TextAndLines) {
  const auto& row = GetParam();
  const auto path = dir() / row.file;
  row.prepare(path);
  auto record = std::make_shared<OutputRecord>();
  // The errors must be in the record before the call is spawned, because the output made by the
  // opener shares this same object.
  row.configure(*record);

  AppHandle app(AppHandle::Options{.data_dir = dir(), .sink = nullptr, .worker_count = 1});
  ::testing::internal::CaptureStdout();
  auto future = asio::co_spawn(app.runtime().executor(),
                               play_audio_file(app, "node", path.string(), row.volume, test::recording_opener(record)),
                               asio::use_future);
  // The time limit turns a call that never answers into a failed test rather than a hung one.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto result = future.get();
  // Capture ends only after the result is in, so lines printed during playback are included.
  const std::string out = ::testing::internal::GetCapturedStdout();

  if (row.error_prefix == nullptr) {
    EXPECT_TRUE(result.has_value()) << result.error();
  } else {
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with(row.error_prefix)) << result.error();
  }
  // An exact match also proves that a failed call does not go on to print the completion line.
  EXPECT_EQ(out, row.out);
}

const char* const kPlaying = "[AudioPlayer] Playing: ";

// Several rows pin down an order or a choice. A wav named .mp3 plays, so the content decides the
// format and not the extension. A wav without samples gives a warning but still succeeds. A
// missing file fails after the playing line, whereas a bad volume fails before it, even when the
// file is missing as well.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, PlayOutcome,
    ::testing::Values(
        OutcomeCase{"wav_named_mp3", "wav-inside.mp3", 1.0f,
                    [](const std::filesystem::path& p) {
                      // The tone is made under a .wav name and then renamed, which leaves wav
                      // content behind an .mp3 extension.
                      test::make_tone(p.string() + ".wav", 8000, 0.1);
                      std::filesystem::rename(p.string() + ".wav", p);
                    },
                    no_change, nullptr,
                    "[AudioPlayer] Playing: wav-inside.mp3 (vol: 1)\n[AudioPlayer] Playback completed\n"},
        OutcomeCase{"no_samples", "empty.wav", 0.5f, test::make_empty_wav, no_change, nullptr,
                    "[AudioPlayer] Playing: empty.wav (vol: 0.5)\n[AudioPlayer] Warning: Failed to load audio file\n"
                    "[AudioPlayer] Playback completed\n"},
        OutcomeCase{"missing_file", "nope/x.mp3", 0.5f, nothing, no_change,
                    "Audio playback error: Failed to open audio file: No such file or directory",
                    "[AudioPlayer] Playing: x.mp3 (vol: 0.5)\n"},
        OutcomeCase{"directory", "folder", 0.5f,
                    [](const std::filesystem::path& p) { std::filesystem::create_directories(p); }, no_change,
                    "Audio playback error: Failed to open audio file: Is a directory",
                    "[AudioPlayer] Playing: folder (vol: 0.5)\n"},
        OutcomeCase{"text_file", "notes.txt", 0.5f,
                    [](const std::filesystem::path& p) { test::write_file(p, "just some words\n"); }, no_change,
                    "Audio playback error: Failed to decode audio: ", "[AudioPlayer] Playing: notes.txt (vol: 0.5)\n"},
        OutcomeCase{"empty_file", "zero.wav", 0.5f, [](const std::filesystem::path& p) { test::write_file(p, ""); },
                    no_change,
                    "Audio playback error: Failed to decode audio: ", "[AudioPlayer] Playing: zero.wav (vol: 0.5)\n"},
        OutcomeCase{"truncated_wav_header", "cut.wav", 0.5f,
                    [](const std::filesystem::path& p) {
                      // Twenty bytes keep the 12 bytes of RIFF and WAVE marks, so the file still
                      // looks like a wav, but the 8 bytes left are too few for a complete format
                      // chunk.
                      test::make_tone(p.string() + ".full.wav", 8000, 0.1);
                      test::write_file(p, test::read_file(p.string() + ".full.wav").substr(0, 20));
                    },
                    no_change,
                    "Audio playback error: Failed to decode audio: ", "[AudioPlayer] Playing: cut.wav (vol: 0.5)\n"},
        OutcomeCase{"ogg_opus", "voice.opus", 0.5f,
                    [](const std::filesystem::path& p) { test::make_tone(p, 48000, 0.1); }, no_change,
                    "Audio playback error: Failed to decode audio: ", "[AudioPlayer] Playing: voice.opus (vol: 0.5)\n"},
        OutcomeCase{"volume_checked_before_the_file", "nope/x.mp3", 1.01f, nothing, no_change,
                    "Audio playback error: Invalid volume level: 1.01. Must be between 0.0 and 1.0", ""},
        OutcomeCase{"stream_refuses_the_sound", "refused.wav", 0.5f,
                    [](const std::filesystem::path& p) { test::make_tone(p, 8000, 0.1); },
                    [](OutputRecord& r) { r.start_error = "the device refuses 8000 Hz"; },
                    "Audio playback error: Failed to play audio: the device refuses 8000 Hz",
                    "[AudioPlayer] Playing: refused.wav (vol: 0.5)\n"},
        OutcomeCase{"stream_fails_while_playing", "broken.wav", 0.5f,
                    [](const std::filesystem::path& p) { test::make_tone(p, 8000, 0.1); },
                    [](OutputRecord& r) { r.write_error = "device unplugged"; },
                    "Audio playback error: Failed to play audio: device unplugged",
                    "[AudioPlayer] Playing: broken.wav (vol: 0.5)\n"}),
    test::RowName{});

struct NoDeviceRow {
  const char* name;
  const char* file;
  float volume;
};

class PlayerWithoutDevice : public PlayerTest, public testing::WithParamInterface<NoDeviceRow> {};

// The rows would end differently if a device were there: volumes 5.0 and -1.0 would be refused,
// and tone.wav at 0.5 would play. Getting the same error from all of them shows that the stream
// comes first.
TEST_P(PlayerWithoutDevice, WithoutAnOutputStreamEveryCallFailsFirst) {
  const NoDeviceRow& row = GetParam();
  // No device: the stream is opened before the volume or the file is looked at.
  AppHandle app(AppHandle::Options{.data_dir = dir(), .sink = nullptr, .worker_count = 1});
  audio::AudioOutputOpener no_device = []() -> std::expected<std::unique_ptr<audio::AudioOutput>, std::string> {
    return std::unexpected(std::string("no device here"));
  };
  ::testing::internal::CaptureStdout();
  auto result =
      asio::co_spawn(app.runtime().executor(),
                     play_audio_file(app, "n", (dir() / row.file).string(), row.volume, no_device), asio::use_future)
          .get();
  // Not even the playing line may appear, since the call fails before there is a player to print
  // it.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_FALSE(result.has_value());
  // The opener's own text comes last, behind one prefix for the stream and one for the player.
  EXPECT_EQ(result.error(), "Failed to create audio player: Failed to create audio output stream: no device here");
}

INSTANTIATE_TEST_SUITE_P(Rows, PlayerWithoutDevice,
                         testing::Values(NoDeviceRow{"VolumeOutOfRange", "x.wav", 5.0f},
                                         NoDeviceRow{"APlayableFile", "tone.wav", 0.5f},
                                         NoDeviceRow{"NoFileAndANegativeVolume", "nope/x.mp3", -1.0f}),
                         test::RowName{});

TEST_F(PlayerTest, AShortRelativePathReachesTheBlockingJobIntact) {
  // A path this short lives inside the std::string itself: the job that
  // carries it to the blocking worker must be moved, never copied bytewise.
  AppHandle app(AppHandle::Options{.data_dir = dir(), .sink = nullptr, .worker_count = 1});
  // "nope.wav" is relative and has only 8 characters. The name must come out whole in the playing
  // line, and the open must fail because no such file exists in the working directory.
  auto record = std::make_shared<OutputRecord>();
  ::testing::internal::CaptureStdout();
  auto result =
      asio::co_spawn(app.runtime().executor(),
                     play_audio_file(app, "n", "nope.wav", 0.5f, test::recording_opener(record)), asio::use_future)
          .get();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[AudioPlayer] Playing: nope.wav (vol: 0.5)\n");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Audio playback error: Failed to open audio file: No such file or directory");
}

// The exception must come back as an error value holding its what() text. If it escaped the
// coroutine instead, get() would rethrow it and the test would end there.
TEST_F(PlayerTest, AJobThatThrowsIsReportedAsAJoinError) {
  AppHandle app(AppHandle::Options{.data_dir = dir(), .sink = nullptr, .worker_count = 1});
  audio::AudioOutputOpener throwing = []() -> std::expected<std::unique_ptr<audio::AudioOutput>, std::string> {
    throw std::runtime_error("out of luck");
  };
  auto result =
      asio::co_spawn(app.runtime().executor(), play_audio_file(app, "n", (dir() / "tone.wav").string(), 0.5f, throwing),
                     asio::use_future)
          .get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Task join error: task panicked: out of luck");
}

TEST_F(PlayerTest, TwoSoundsPlayTogetherAndEachEndsItsOwnCall) {
  // One runtime worker: if playback held it, the second sound could not
  // start before the first had ended.
  test::make_tone(dir() / "short.wav", 8000, 0.6);
  test::make_tone(dir() / "long.wav", 8000, 1.2);
  AppHandle app(AppHandle::Options{.data_dir = dir(), .sink = nullptr, .worker_count = 1});
  using Clock = std::chrono::steady_clock;

  // Each call has its own record and its own promise, so neither the samples nor the time of the
  // answer can be mixed up between the two.
  struct Call {
    std::shared_ptr<OutputRecord> record = std::make_shared<OutputRecord>();
    std::promise<Clock::time_point> answered;
  };
  Call short_call, long_call;
  // The call and the app are captured by reference and must outlive the coroutine. The path is
  // built right here and held by value in the lambda, which co_spawn keeps alive while the
  // coroutine runs.
  auto start = [&](Call& call, const char* file) {
    asio::co_spawn(
        app.runtime().executor(),
        [&call, &app, path = (dir() / file).string()]() -> asio::awaitable<void> {
          auto result =
              co_await play_audio_file(app, "n", path, 1.0f, test::recording_opener(call.record, Pacing::RealTime));
          EXPECT_TRUE(result.has_value());
          // The time is taken inside the coroutine as soon as the answer arrives, so the order in
          // which the test waits on the futures does not distort it.
          call.answered.set_value(Clock::now());
        },
        asio::detached);
  };
  const auto began = Clock::now();
  // The long sound goes first on purpose. Played one after the other, the short one would end at
  // about 1.8 s, after the long one at 1.2 s, and the order check below would fail.
  start(long_call, "long.wav");
  start(short_call, "short.wav");
  auto short_answer = short_call.answered.get_future();
  auto long_answer = long_call.answered.get_future();
  ASSERT_EQ(long_answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const auto short_at = short_answer.get();
  const auto long_at = long_answer.get();

  // Each call is answered once its own sound has played out, not before.
  ASSERT_TRUE(short_call.record->drained && long_call.record->drained);
  // The optional times are dereferenced from here on, which the assertion above makes valid.
  EXPECT_GE(short_at, *short_call.record->drained);
  EXPECT_GE(long_at, *long_call.record->drained);
  // 4800 samples at 8000 Hz last 600 ms. The answer may come earlier than that by kDeviceBuffer at
  // most.
  EXPECT_GE(short_at - began, std::chrono::milliseconds(600) - test::RecordingOutput::kDeviceBuffer);
  EXPECT_GE(long_at - began, std::chrono::milliseconds(1200) - test::RecordingOutput::kDeviceBuffer);
  EXPECT_LT(short_at, long_at);
  // Both streams were fed at the same time.
  EXPECT_LT(*long_call.record->first_write, *short_call.record->last_write);
  // Two spans overlap exactly when each begins before the other ends, so both comparisons are
  // needed.
  EXPECT_LT(*short_call.record->first_write, *long_call.record->last_write);
  // 8000 x 0.6 = 4800 and 8000 x 1.2 = 9600: each record holds its own sound in full and nothing
  // of the other.
  EXPECT_EQ(short_call.record->samples.size(), 4800u);
  EXPECT_EQ(long_call.record->samples.size(), 9600u);
}

// A device that takes no samples until it is let go, as a sound server that
// hangs or a FIFO nobody reads: each sound on it holds its thread.
class StalledDevice {
 public:
  // The opener and the streams it makes refer back to this object, so the device must outlive
  // both. Every call makes a new stream, and all of them share one lock and one gate.
  audio::AudioOutputOpener opener() {
    return [this]() -> std::expected<std::unique_ptr<audio::AudioOutput>, std::string> {
      return std::make_unique<Output>(*this);
    };
  }
  // Waits until at least count writes have been entered. While the device is closed each sound is
  // stuck in its first write, so the number of writes equals the number of sounds.
  void wait_for_writers(std::size_t count) {
    std::unique_lock lock(m_mutex);
    ASSERT_TRUE(m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_writers >= count; }))
        << m_writers << " of " << count << " sounds reached the device";
  }
  // The gate stays open for good: writes that come later pass straight through, which the last
  // sound of the test below depends on.
  void let_go() {
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
  }

 private:
  class Output final : public audio::AudioOutput {
   public:
    explicit Output(StalledDevice& device) : m_device(device) {}
    // Starting and draining succeed at once, which leaves write as the only place where a sound is
    // held.
    std::expected<void, std::string> start(int, int) override { return {}; }
    std::expected<void, std::string> write(std::span<const float>) override {
      std::unique_lock lock(m_device.m_mutex);
      // The writer is counted and announced before it blocks; counting afterwards would leave
      // wait_for_writers waiting for a number that cannot be reached while the device is closed.
      ++m_device.m_writers;
      m_device.m_changed.notify_all();
      // Waiting releases the mutex, so other sounds can enter write and let_go can take the lock.
      // The predicate covers spurious wake-ups and a gate that is already open.
      m_device.m_changed.wait(lock, [&] { return m_device.m_open; });
      return {};
    }
    std::expected<void, std::string> drain() override { return {}; }

   private:
    StalledDevice& m_device;
  };

  // Guards both m_writers and m_open.
  std::mutex m_mutex;
  // Serves two kinds of waiter, the test waiting for a count and the sounds waiting for the gate.
  // That is why notify_all is used: notify_one could wake the wrong kind.
  std::condition_variable m_changed;
  // Only ever goes up; a write that returns does not lower it.
  std::size_t m_writers = 0;
  bool m_open = false;
};

// Fills all sound threads with stalled sounds, shows that one more is refused while other blocking
// work still runs, then opens the device and checks that the threads can be used again.
TEST_F(PlayerTest, StalledSoundsTakeOnlyTheSoundThreads) {
  AppHandle app(AppHandle::Options{.data_dir = dir(), .sink = nullptr, .worker_count = 2});
  StalledDevice device;
  const std::string tone = (dir() / "tone.wav").string();
  auto play = [&]() {
    return asio::co_spawn(app.runtime().executor(), play_audio_file(app, "n", tone, 1.0f, device.opener()),
                          asio::use_future);
  };
  // Every sound thread held by a sound that never ends.
  std::vector<std::future<std::expected<void, std::string>>> stalled;
  for (std::size_t i = 0; i < Runtime::kSoundThreads; ++i) stalled.push_back(play());
  // Without this wait some of the sounds might not hold their thread yet, and the extra one could
  // be let in instead of refused.
  device.wait_for_writers(Runtime::kSoundThreads);

  // One sound more fails at once, in the player's words, and plays nothing.
  auto refused = play();
  ASSERT_EQ(refused.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto refusal = refused.get();
  ASSERT_FALSE(refusal.has_value());
  // The 32 in this text is Runtime::kSoundThreads written out, so changing that constant means
  // changing the text too.
  EXPECT_EQ(refusal.error(),
            "Failed to create audio player: Failed to create audio output stream: 32 sounds are already playing");
  // Every other blocking call still finds a thread.
  std::vector<std::future<int>> others;
  // The 80 calls are spawned together while the sounds are still stalled. Each returns its own
  // number, so a lost or swapped result would be noticed. The index is captured by value because
  // the loop moves on before the job runs.
  for (int i = 0; i < 80; ++i) {
    others.push_back(asio::co_spawn(
        app.runtime().executor(),
        [&app, i]() -> asio::awaitable<int> { co_return co_await app.runtime().run_blocking([i] { return i; }); },
        asio::use_future));
  }
  for (int i = 0; i < 80; ++i) {
    ASSERT_EQ(others[static_cast<std::size_t>(i)].wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(others[static_cast<std::size_t>(i)].get(), i);
  }

  // Must come before the stalled futures are read, as none of them can finish while the device is
  // closed.
  device.let_go();
  for (auto& sound : stalled) {
    ASSERT_EQ(sound.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // Being held up is not an error: once released, each sound plays to its end and reports
    // success.
    EXPECT_TRUE(sound.get().has_value());
  }
  // The threads are given back as the sounds end.
  auto after = play();
  ASSERT_EQ(after.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // Success here means that a finished sound no longer counts towards the limit.
  EXPECT_TRUE(after.get().has_value());
}

struct NameCase {
  const char* name;
  friend void PrintTo(const NameCase& row, std::ostream* os) { *os << row.name; }
  const char* path;
  const char* shown;
};

class PlayingFileName : public ::testing::TestWithParam<NameCase> {};

TEST_P(PlayingFileName, LastComponentOnly) { EXPECT_EQ(audio::playing_file_name(GetParam().path), GetParam().shown); }

// A trailing slash or "/." is ignored, so "sounds/ding/." still gives "ding", while "..", "/" and
// "." have no name to show and give an empty text. A leading dot belongs to the name. Each byte
// that is not valid UTF-8 becomes the replacement character EF BF BD, so \xff\xfe turns into two
// of them; valid UTF-8 stays as it is.
INSTANTIATE_TEST_SUITE_P(Paths, PlayingFileName,
                         ::testing::Values(NameCase{"bare", "x.wav", "x.wav"},
                                           NameCase{"absolute", "/tmp/nope/x.mp3", "x.mp3"},
                                           NameCase{"relative", "sounds/ding.ogg", "ding.ogg"},
                                           NameCase{"trailing_slash", "sounds/ding/", "ding"},
                                           NameCase{"trailing_dot", "sounds/ding/.", "ding"},
                                           NameCase{"parent", "sounds/..", ""}, NameCase{"root", "/", ""},
                                           NameCase{"current", ".", ""}, NameCase{"empty", "", ""},
                                           NameCase{"hidden", "a/.hidden", ".hidden"},
                                           NameCase{"invalid_utf8", "a/\xff\xfe.wav", "\xEF\xBF\xBD\xEF\xBF\xBD.wav"},
                                           NameCase{"utf8", "a/\xC3\xA9t\xC3\xA9.wav", "\xC3\xA9t\xC3\xA9.wav"}),
                         test::RowName{});

}  // namespace
}  // namespace lumisk
