// Cost of one request without a device: recognising the content, then
// decoding, scaling and handing every frame to an output that drops them.
#include "audio_player/audio_player.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "audio_player/sound_format.h"

namespace {

namespace fs = std::filesystem;
using namespace lumisk;

class DroppingOutput final : public audio::AudioOutput {
 public:
  std::expected<void, std::string> start(int, int) override { return {}; }
  std::expected<void, std::string> write(std::span<const float> interleaved) override {
    benchmark::DoNotOptimize(interleaved.data());
    return {};
  }
  std::expected<void, std::string> drain() override { return {}; }
};

// Ten seconds of stereo at 44.1 kHz in each format, made once with sox.
fs::path fixture(const std::string& ext) {
  static const fs::path dir = [] {
    auto d = fs::temp_directory_path() / "lumisk-bench-audio";
    fs::create_directories(d);
    return d;
  }();
  const auto path = dir / ("tone." + ext);
  if (!fs::exists(path)) {
    const std::string cmd =
        "sox -n -r 44100 -c 2 -b 16 '" + path.string() + "' synth 10 sine 440 vol 0.5 >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return {};
  }
  return path;
}

void BM_PlayToDroppingOutput(benchmark::State& state, const char* ext) {
  const auto path = fixture(ext);
  if (path.empty()) {
    state.SkipWithError("sox is missing");
    return;
  }
  for (auto _ : state) {
    audio::AudioPlayer player(std::make_unique<DroppingOutput>());
    // The player's own lines are part of a request's cost.
    auto played = player.play_file(path.string(), 0.5f);
    if (!played) state.SkipWithError(played.error().message().c_str());
  }
  state.SetItemsProcessed(state.iterations() * 441000);  // frames
}
BENCHMARK_CAPTURE(BM_PlayToDroppingOutput, wav, "wav")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlayToDroppingOutput, flac, "flac")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlayToDroppingOutput, ogg_vorbis, "ogg")->Unit(benchmark::kMillisecond);

void BM_RecogniseFormat(benchmark::State& state) {
  std::ifstream in(fixture("ogg"), std::ios::binary);
  std::string head(audio::kSniffBytes, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  const std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(head.data()), head.size());
  for (auto _ : state) benchmark::DoNotOptimize(audio::recognise_sound_format(bytes));
}
BENCHMARK(BM_RecogniseFormat);

}  // namespace
