#include "vts_parameters/controllers/audio/audio_level.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace lumisk {
namespace {

// Below this RMS a buffer counts as silence (room noise, dither).
constexpr float kSilenceRms = 0.01f;
// Quiet speech sits around an RMS of 0.02-0.1; the gain and the 0.3 power
// spread that range over most of the parameter's span.
constexpr float kGain = 3.0f;
constexpr float kCurve = 0.3f;

template <class Sample>
float square_at(std::span<const std::byte> bytes, std::size_t i) {
  // Capture buffers carry no alignment promise.
  Sample s;
  std::memcpy(&s, bytes.data() + i * sizeof(Sample), sizeof(Sample));
  const float v = sample_to_f32(s);
  return v * v;
}

template <class Sample>
float rms_of(std::span<const std::byte> bytes) {
  const std::size_t n = bytes.size() / sizeof(Sample);
  if (n == 0) return 0.0f;
  // Eight partial sums rather than one: their additions do not wait on each
  // other, and the compiler keeps them in vector registers. Every buffer of
  // every stream passes through here.
  constexpr std::size_t kLanes = 8;
  std::array<float, kLanes> parts{};
  std::size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    for (std::size_t lane = 0; lane < kLanes; ++lane) parts[lane] += square_at<Sample>(bytes, i + lane);
  }
  float sum = 0.0f;
  for (; i < n; ++i) sum += square_at<Sample>(bytes, i);
  for (const float part : parts) sum += part;
  return std::sqrt(sum / static_cast<float>(n));
}

}  // namespace

float sample_to_f32(float s) { return s; }
float sample_to_f32(std::int16_t s) { return static_cast<float>(s) / 32767.0f; }
float sample_to_f32(std::int32_t s) { return static_cast<float>(s) * 0x1p-31f; }
float sample_to_f32(std::uint8_t s) { return (static_cast<float>(s) - 128.0f) * 0.0078125f; }
float sample_to_f32(std::uint16_t s) { return (static_cast<float>(s) - 32767.5f) / 32767.5f; }

float level_from_rms(float rms) {
  // NaN (a broken float buffer) fails every comparison: it reads as silence.
  if (!(rms >= kSilenceRms)) return 0.0f;
  const float x = std::max(rms - kSilenceRms, 0.0f) * kGain;
  const float y = x <= 1.0f ? x : 1.0f - 1.0f / (x + 1.0f);
  const float level = std::min(std::pow(y, kCurve), 1.0f);
  return std::isnan(level) ? 0.0f : level;
}

float buffer_level(AudioSampleFormat format, std::span<const std::byte> bytes) {
  float rms = 0.0f;
  switch (format) {
    case AudioSampleFormat::F32:
      rms = rms_of<float>(bytes);
      break;
    case AudioSampleFormat::I16:
      rms = rms_of<std::int16_t>(bytes);
      break;
    case AudioSampleFormat::I32:
      rms = rms_of<std::int32_t>(bytes);
      break;
    case AudioSampleFormat::U8:
      rms = rms_of<std::uint8_t>(bytes);
      break;
    case AudioSampleFormat::U16:
      rms = rms_of<std::uint16_t>(bytes);
      break;
  }
  return level_from_rms(rms);
}

}  // namespace lumisk
