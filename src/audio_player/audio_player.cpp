#include "audio_player/audio_player.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "audio_player/sound_decoder.h"
#include "audio_player/sound_format.h"
#include "json/text_forms.h"
#include "json/utf8.h"
#include "platform/regular_file.h"
#include "runtime/log.h"
#include "runtime/runtime.h"

namespace lumisk {
namespace audio {
namespace {

// Frames decoded, scaled and written per step: about 90 ms at 44.1 kHz.
constexpr std::size_t kBlockFrames = 4096;

std::unexpected<AudioError> fail(AudioErrorKind kind, std::string detail) {
  return std::unexpected(AudioError{kind, std::move(detail)});
}

std::expected<UniqueFd, AudioError> open_for_reading(const std::string& path) {
  // The C call would silently open the prefix before a NUL.
  if (path.find('\0') != std::string::npos) {
    return fail(AudioErrorKind::FileOpen, "file name contained an unexpected NUL byte");
  }
  // Opening a FIFO could wait for a writer that may never come and reading
  // a device may never end; either would hold a blocking worker for good.
  // Only a regular file is a sound file.
  auto file = open_regular_file(path);
  if (file) return std::move(*file);
  switch (file.error().step) {
    case OpenRegularError::Step::NotRegular:
      return fail(AudioErrorKind::FileOpen, "Not a regular file");
    case OpenRegularError::Step::Lookup:
    case OpenRegularError::Step::Open:
    case OpenRegularError::Step::Inspect:
    case OpenRegularError::Step::Directory:
      break;
  }
  return fail(AudioErrorKind::FileOpen, std::strerror(file.error().error));
}

// The file's first bytes, read without moving its offset (the decoder reads
// from the start).
std::expected<std::vector<unsigned char>, AudioError> read_head(int fd) {
  std::vector<unsigned char> head(kSniffBytes);
  std::size_t filled = 0;
  while (filled < head.size()) {
    const ssize_t got = ::pread(fd, head.data() + filled, head.size() - filled, static_cast<off_t>(filled));
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(AudioErrorKind::Decode, std::strerror(errno));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  head.resize(filled);
  return head;
}

void scale(std::span<float> samples, float volume) {
  for (float& sample : samples) sample *= volume;
}

}  // namespace

std::string AudioError::message() const {
  switch (kind) {
    case AudioErrorKind::FileOpen:
      return fmt::format("Failed to open audio file: {}", detail);
    case AudioErrorKind::Decode:
      return fmt::format("Failed to decode audio: {}", detail);
    case AudioErrorKind::Stream:
      return fmt::format("Failed to create audio output stream: {}", detail);
    case AudioErrorKind::Play:
      return fmt::format("Failed to play audio: {}", detail);
    case AudioErrorKind::InvalidVolume:
      return fmt::format("Invalid volume level: {}. Must be between 0.0 and 1.0", detail);
  }
  return detail;
}

std::expected<AudioPlayer, AudioError> AudioPlayer::create(const AudioOutputOpener& open_output) {
  auto output = open_output();
  if (!output) return fail(AudioErrorKind::Stream, std::move(output.error()));
  return AudioPlayer(std::move(*output));
}

std::expected<void, AudioError> AudioPlayer::play_file(const std::string& file_path, float volume) {
  // Written so that NaN fails too.
  if (!(volume >= 0.0f && volume <= 1.0f)) return fail(AudioErrorKind::InvalidVolume, json::display_f32(volume));
  log("[AudioPlayer] Playing: {} (vol: {})", playing_file_name(file_path), json::display_f32(volume));

  auto file = open_for_reading(file_path);
  if (!file) return std::unexpected(std::move(file.error()));
  auto head = read_head(file->get());
  if (!head) return std::unexpected(std::move(head.error()));
  const auto sound = recognise_sound(*head);
  if (!sound) {
    return fail(AudioErrorKind::Decode, "unrecognised content: not a WAV, FLAC, Ogg Vorbis or MP3 sound");
  }
  auto decoder = SoundDecoder::open(file->get(), sound->format, sound->offset);
  if (!decoder) return fail(AudioErrorKind::Decode, std::move(decoder.error()));

  // Decoding has started once the first block came out: a file damaged or
  // cut short after that plays up to the damage and completes, like a sound
  // that simply ends there. Only a file that yields nothing fails.
  const auto channels = static_cast<std::size_t>(decoder->channels());
  std::vector<float> block(kBlockFrames * channels);
  std::size_t frames = decoder->read(block);
  if (frames == 0 && decoder->error()) return fail(AudioErrorKind::Decode, *decoder->error());

  if (auto started = m_output->start(decoder->sample_rate(), decoder->channels()); !started) {
    return fail(AudioErrorKind::Play, std::move(started.error()));
  }
  if (frames == 0) log("[AudioPlayer] Warning: Failed to load audio file");

  while (frames > 0) {
    const std::span<float> samples(block.data(), frames * channels);
    scale(samples, volume);
    if (auto written = m_output->write(samples); !written)
      return fail(AudioErrorKind::Play, std::move(written.error()));
    frames = decoder->read(block);
  }
  if (auto drained = m_output->drain(); !drained) return fail(AudioErrorKind::Play, std::move(drained.error()));

  log("[AudioPlayer] Playback completed");
  return {};
}

std::string playing_file_name(std::string_view file_path) {
  // Trailing separators and "." components do not count, so "a/b/" and
  // "a/b/." name "b"; a path that ends in ".." or is only "/" names nothing.
  std::string_view last;
  bool first = true;
  std::size_t start = 0;
  while (start <= file_path.size()) {
    std::size_t end = file_path.find('/', start);
    if (end == std::string_view::npos) end = file_path.size();
    const std::string_view part = file_path.substr(start, end - start);
    if (!part.empty() && (part != "." || first)) last = part;
    if (!part.empty() || end != 0) first = false;
    start = end + 1;
  }
  if (last.empty() || last == "." || last == "..") return {};
  return json::to_valid_utf8(last);
}

}  // namespace audio

boost::asio::awaitable<std::expected<void, std::string>> play_audio_file(AppHandle app, std::string node_id,
                                                                         std::string file_path, float volume) {
  co_return co_await play_audio_file(std::move(app), std::move(node_id), std::move(file_path), volume,
                                     audio::open_default_output);
}

boost::asio::awaitable<std::expected<void, std::string>> play_audio_file(AppHandle app,
                                                                         [[maybe_unused]] std::string node_id,
                                                                         std::string file_path, float volume,
                                                                         audio::AudioOutputOpener open_output) {
  // The handle and the node id stay in this frame until the sound is over;
  // only the path, the volume and the opener go to the blocking worker.
  using Outcome = std::expected<void, std::string>;
  auto job = [path = std::move(file_path), volume, open_output = std::move(open_output)]() -> Outcome {
    try {
      auto player = audio::AudioPlayer::create(open_output);
      if (!player) return std::unexpected(fmt::format("Failed to create audio player: {}", player.error().message()));
      auto played = player->play_file(path, volume);
      if (!played) return std::unexpected(fmt::format("Audio playback error: {}", played.error().message()));
      return {};
    } catch (const std::exception& e) {
      return std::unexpected(fmt::format("Task join error: task panicked: {}", e.what()));
    } catch (...) {
      return std::unexpected(std::string("Task join error: task panicked"));
    }
  };
  auto played = co_await app.runtime().run_sound(std::move(job));
  if (!played) {
    co_return std::unexpected(
        fmt::format("Failed to create audio player: {}",
                    audio::AudioError{audio::AudioErrorKind::Stream,
                                      fmt::format("{} sounds are already playing", Runtime::kSoundThreads)}
                        .message()));
  }
  co_return std::move(*played);
}

}  // namespace lumisk
