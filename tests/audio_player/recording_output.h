// An output stream for tests that stands in for the ALSA device: it keeps
// every sample it is given and, when paced, takes them at the rate a real
// device plays them, with a short device buffer.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio_player/audio_output.h"

namespace lumisk::test {

enum class Pacing { None, RealTime };

struct OutputRecord {
  using Clock = std::chrono::steady_clock;
  std::mutex mutex;
  int starts = 0;
  int rate = 0;
  int channels = 0;
  std::vector<float> samples;
  std::optional<Clock::time_point> first_write;
  std::optional<Clock::time_point> last_write;
  std::optional<Clock::time_point> drained;

  std::optional<std::string> start_error;  // start() fails with this text
  std::optional<std::string> write_error;  // write() fails with this text
};

class RecordingOutput final : public audio::AudioOutput {
 public:
  static constexpr std::chrono::milliseconds kDeviceBuffer{50};

  RecordingOutput(std::shared_ptr<OutputRecord> record, Pacing pacing)
      : m_record(std::move(record)), m_pacing(pacing) {}

  std::expected<void, std::string> start(int sample_rate, int channels) override {
    std::lock_guard lock(m_record->mutex);
    ++m_record->starts;
    if (m_record->start_error) return std::unexpected(*m_record->start_error);
    m_record->rate = sample_rate;
    m_record->channels = channels;
    return {};
  }

  std::expected<void, std::string> write(std::span<const float> interleaved) override {
    OutputRecord::Clock::time_point due;
    {
      std::lock_guard lock(m_record->mutex);
      if (m_record->write_error) return std::unexpected(*m_record->write_error);
      const auto now = OutputRecord::Clock::now();
      if (!m_record->first_write) m_record->first_write = now;
      m_record->last_write = now;
      m_record->samples.insert(m_record->samples.end(), interleaved.begin(), interleaved.end());
      due = play_end_locked() - kDeviceBuffer;
    }
    if (m_pacing == Pacing::RealTime) std::this_thread::sleep_until(due);
    return {};
  }

  std::expected<void, std::string> drain() override {
    OutputRecord::Clock::time_point end;
    {
      std::lock_guard lock(m_record->mutex);
      end = play_end_locked();
    }
    if (m_pacing == Pacing::RealTime) std::this_thread::sleep_until(end);
    std::lock_guard lock(m_record->mutex);
    m_record->drained = OutputRecord::Clock::now();
    return {};
  }

 private:
  // When everything written so far has been played, counted from the first write.
  OutputRecord::Clock::time_point play_end_locked() const {
    if (!m_record->first_write || m_record->rate == 0) return OutputRecord::Clock::now();
    const double frames = static_cast<double>(m_record->samples.size()) / m_record->channels;
    return *m_record->first_write + std::chrono::duration_cast<OutputRecord::Clock::duration>(
                                        std::chrono::duration<double>(frames / m_record->rate));
  }

  std::shared_ptr<OutputRecord> m_record;
  Pacing m_pacing;
};

inline audio::AudioOutputOpener recording_opener(std::shared_ptr<OutputRecord> record, Pacing pacing = Pacing::None) {
  return [record, pacing]() -> std::expected<std::unique_ptr<audio::AudioOutput>, std::string> {
    return std::make_unique<RecordingOutput>(record, pacing);
  };
}

}  // namespace lumisk::test
