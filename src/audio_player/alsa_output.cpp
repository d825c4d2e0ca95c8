// The ALSA playback stream behind the player's output interface.
#include <alsa/asoundlib.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <vector>

#include "audio_player/audio_output.h"
#include "runtime/shared_library.h"

namespace lumisk::audio {
namespace {

constexpr const char* kDefaultDevice = "default";
// The device buffer: long enough to ride out scheduling hiccups of the
// blocking worker, short enough that drain() ends close to the sound's end.
constexpr unsigned kLatencyMicros = 100'000;

// The ALSA functions the output calls. The library is opened when the first
// output is, not linked: the command-line programs then start without it (the
// window has it loaded anyway, for WebKit's speech library).
#define ALSA_FUNCTIONS(X)                                     \
  X(pcm_open, snd_pcm_open)                                   \
  X(pcm_close, snd_pcm_close)                                 \
  X(pcm_nonblock, snd_pcm_nonblock)                           \
  X(pcm_hw_params_malloc, snd_pcm_hw_params_malloc)           \
  X(pcm_hw_params_free, snd_pcm_hw_params_free)               \
  X(pcm_hw_params_any, snd_pcm_hw_params_any)                 \
  X(pcm_hw_params_test_format, snd_pcm_hw_params_test_format) \
  X(pcm_set_params, snd_pcm_set_params)                       \
  X(pcm_writei, snd_pcm_writei)                               \
  X(pcm_recover, snd_pcm_recover)                             \
  X(pcm_drain, snd_pcm_drain)                                 \
  X(strerror, snd_strerror)
LUMISK_LIBRARY_TABLE(AlsaFunctions, "ALSA", "libasound.so.2", ALSA_FUNCTIONS);
#undef ALSA_FUNCTIONS

const std::expected<AlsaFunctions, std::string>& alsa() { return opened_library<AlsaFunctions>(); }

// Everything below runs on a device opened through the loaded library.
const AlsaFunctions& snd() { return *alsa(); }

struct PcmClose {
  void operator()(snd_pcm_t* pcm) const { snd().pcm_close(pcm); }
};
using PcmHandle = std::unique_ptr<snd_pcm_t, PcmClose>;

struct HwParamsFree {
  void operator()(snd_pcm_hw_params_t* params) const { snd().pcm_hw_params_free(params); }
};

std::string alsa_text(int error) { return snd().strerror(error); }

class AlsaOutput final : public AudioOutput {
 public:
  explicit AlsaOutput(PcmHandle pcm) : m_pcm(std::move(pcm)) {}

  std::expected<void, std::string> start(int sample_rate, int channels) override {
    m_channels = static_cast<unsigned>(channels);
    // Float samples go to the device unchanged where it takes them; else
    // 16-bit, which every device and plugin chain accepts. Asked first so
    // that ALSA does not log a refused format.
    snd_pcm_hw_params_t* raw = nullptr;
    const std::unique_ptr<snd_pcm_hw_params_t, HwParamsFree> space(snd().pcm_hw_params_malloc(&raw) == 0 ? raw
                                                                                                         : nullptr);
    m_float = space && snd().pcm_hw_params_any(m_pcm.get(), space.get()) >= 0 &&
              snd().pcm_hw_params_test_format(m_pcm.get(), space.get(), SND_PCM_FORMAT_FLOAT) == 0;
    const int error = snd().pcm_set_params(m_pcm.get(), m_float ? SND_PCM_FORMAT_FLOAT : SND_PCM_FORMAT_S16,
                                           SND_PCM_ACCESS_RW_INTERLEAVED, m_channels,
                                           static_cast<unsigned>(sample_rate), 1, kLatencyMicros);
    if (error < 0) {
      return std::unexpected(
          fmt::format("the device refuses {} Hz with {} channel(s): {}", sample_rate, channels, alsa_text(error)));
    }
    return {};
  }

  std::expected<void, std::string> write(std::span<const float> interleaved) override {
    if (m_float) return write_frames(interleaved.data(), interleaved.size() / m_channels, sizeof(float));
    m_s16.resize(interleaved.size());
    // The decoder scales 16-bit sources by 1/32768, so this gives their
    // samples back unchanged.
    std::transform(interleaved.begin(), interleaved.end(), m_s16.begin(), [](float sample) {
      return static_cast<std::int16_t>(std::clamp(std::lrint(sample * 32768.0f), -32768L, 32767L));
    });
    return write_frames(m_s16.data(), m_s16.size() / m_channels, sizeof(std::int16_t));
  }

  std::expected<void, std::string> drain() override {
    const int error = snd().pcm_drain(m_pcm.get());
    if (error < 0) return std::unexpected(alsa_text(error));
    return {};
  }

 private:
  std::expected<void, std::string> write_frames(const void* data, std::size_t frames, std::size_t sample_size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    const std::size_t frame_size = sample_size * m_channels;
    while (frames > 0) {
      const snd_pcm_sframes_t written = snd().pcm_writei(m_pcm.get(), bytes, frames);
      if (written < 0) {
        // An underrun (the worker was late) or a suspend is recovered and
        // the same frames written again; anything else ends the sound.
        const int recovered = snd().pcm_recover(m_pcm.get(), static_cast<int>(written), 1);
        if (recovered < 0) return std::unexpected(alsa_text(recovered));
        continue;
      }
      bytes += static_cast<std::size_t>(written) * frame_size;
      frames -= static_cast<std::size_t>(written);
    }
    return {};
  }

  PcmHandle m_pcm;
  unsigned m_channels = 1;
  bool m_float = true;
  std::vector<std::int16_t> m_s16;
};

}  // namespace

std::expected<std::unique_ptr<AudioOutput>, std::string> open_default_output() {
  if (const auto& loaded = alsa(); !loaded) return std::unexpected(loaded.error());
  snd_pcm_t* raw = nullptr;
  // Opened without blocking: a hardware device that another program holds
  // would otherwise keep this request (and its worker) waiting until that
  // program lets go. Busy is a failure to open; writes block as usual.
  int error = snd().pcm_open(&raw, kDefaultDevice, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (error < 0) {
    return std::unexpected(fmt::format("cannot open ALSA device \"{}\": {}", kDefaultDevice, alsa_text(error)));
  }
  PcmHandle pcm(raw);
  error = snd().pcm_nonblock(pcm.get(), 0);
  if (error < 0) {
    return std::unexpected(fmt::format("cannot open ALSA device \"{}\": {}", kDefaultDevice, alsa_text(error)));
  }
  return std::make_unique<AlsaOutput>(std::move(pcm));
}

}  // namespace lumisk::audio
