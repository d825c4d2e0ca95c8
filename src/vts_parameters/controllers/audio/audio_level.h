// From one buffer of captured samples to one level from 0.0 to 1.0: the
// samples as 32-bit floats, their RMS, and a curve that lifts quiet sounds.
// Pure functions, safe on any thread; the capture callbacks call them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace lumisk {

enum class AudioSampleFormat { F32, I16, I32, U8, U16 };

// One raw sample as a float, unclamped: I16 / 32767, I32 * 2^-31,
// (U8 - 128) / 128, (U16 - 32767.5) / 32767.5, F32 unchanged.
float sample_to_f32(float s);
float sample_to_f32(std::int16_t s);
float sample_to_f32(std::int32_t s);
float sample_to_f32(std::uint8_t s);
float sample_to_f32(std::uint16_t s);

// The level of an RMS value: 0 below 0.01 (and for NaN), else the curve.
float level_from_rms(float rms);

// The level of a buffer of interleaved samples of `format`, in the machine's
// byte order and of any alignment; a trailing partial sample is ignored, an
// empty buffer gives 0.
float buffer_level(AudioSampleFormat format, std::span<const std::byte> bytes);

}  // namespace lumisk
