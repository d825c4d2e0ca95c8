#include "vts_parameters/controllers/audio/manager.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#include "json/time_stamps.h"
#include "runtime/log.h"
#include "runtime/thread_name.h"
#include "vts_parameters/controllers/audio/audio_level.h"
#include "vts_parameters/controllers/audio/audio_parameters.h"
#include "vts_parameters/controllers/audio/pulse_input.h"
#include "vts_parameters/core/parameter_request.h"

namespace lumisk {
namespace {

using Clock = std::chrono::steady_clock;

// The longest single sleep of a pass: a stop, or a start that replaces this
// monitor, is seen within it even when the interval is long.
constexpr std::chrono::milliseconds kSleepSlice{100};

bool is_current(const Shared<AudioState>& state, std::uint64_t generation) {
  return state->with([&](AudioState& s) { return s.is_monitoring && s.generation == generation; });
}

// The device named `configured` among `devices`, else the default.
std::optional<PulseDevice> choose(const std::vector<PulseDevice>& devices, const std::optional<std::string>& configured,
                                  std::optional<std::size_t> default_index) {
  if (configured) {
    const auto found =
        std::find_if(devices.begin(), devices.end(), [&](const PulseDevice& d) { return d.name == *configured; });
    if (found != devices.end()) return *found;
  }
  if (default_index) return devices[*default_index];
  return std::nullopt;
}

// How often a monitor that lost its sound server or its input tries again.
constexpr std::chrono::seconds kReconnectEvery{2};

// A capture that has sent nothing for this long since its last buffer is
// stalled (a sound server that hangs keeps its socket open and sends
// nothing): its level reads 0 until data flows again. Before its first
// buffer a capture reads 0 anyway, and a new one may take longer than this
// to begin.
constexpr std::chrono::milliseconds kStalledAfter{500};

// One stream's measure: the level of its latest buffer and when that came
// (none before its first), written by its capture callback inside drain(),
// on the monitor thread.
struct StreamLevel {
  float level = 0.0f;
  std::optional<Clock::time_point> last_data;
};

// One connection to the sound server and its captures; members end in
// reverse order, so the captures before their connection.
struct AudioSession {
  std::unique_ptr<PulseConnection> server;
  std::unique_ptr<PulseCapture> input;
  std::unique_ptr<PulseCapture> output;

  explicit operator bool() const { return server != nullptr; }
  void close() {
    output.reset();
    input.reset();
    server.reset();
  }
};

// What a look at the session found.
enum class AudioTended { Steady, Stalled, Lost, Replaced };

// Connects, reads the devices and opens both captures. A monitor that has
// been replaced goes no further at any step that reaches the server; its
// failure text is then no failure (the caller asks is_current).
std::expected<AudioSession, std::string> open_audio_session(const Shared<AudioState>& state, std::uint64_t generation,
                                                            const std::shared_ptr<StreamLevel>& input_level,
                                                            const std::shared_ptr<StreamLevel>& output_level) {
  const auto replaced = [] { return std::unexpected(std::string("replaced by a newer monitor")); };
  const auto no_input = [] { return std::unexpected(std::string("No input device available")); };
  if (!is_current(state, generation)) return replaced();
  AudioSession session;
  // Without a reachable sound server there is no input device.
  auto connected = PulseConnection::connect();
  if (!connected) return no_input();
  session.server = std::move(*connected);
  if (!is_current(state, generation)) return replaced();
  auto devices = session.server->devices();
  if (!devices) return no_input();

  const auto config = state->with([](AudioState& s) { return s.config; });
  const auto input = choose(devices->inputs, config.input_device, devices->default_input);
  if (!input) return no_input();
  if (!is_current(state, generation)) return replaced();
  auto input_capture =
      session.server->capture(*input, [input_level](AudioSampleFormat format, std::span<const std::byte> bytes) {
        input_level->level = buffer_level(format, bytes);
        input_level->last_data = Clock::now();
      });
  if (!input_capture) {
    const auto& error = input_capture.error();
    const char* step = error.step == PulseConnection::CaptureError::Step::Build ? "build" : "start";
    return std::unexpected(fmt::format("Failed to {} input stream: {}", step, error.text));
  }
  session.input = std::move(*input_capture);

  // Every failure on the output side is silent: the input goes on alone.
  if (const auto output = choose(devices->outputs, config.output_device, devices->default_output)) {
    if (!is_current(state, generation)) return replaced();
    auto opened =
        session.server->capture(*output, [output_level](AudioSampleFormat format, std::span<const std::byte> bytes) {
          output_level->level = buffer_level(format, bytes);
          output_level->last_data = Clock::now();
        });
    if (opened) session.output = std::move(*opened);
  }
  if (!session.output) output_level->level = 0.0f;
  input_level->last_data.reset();
  output_level->last_data.reset();
  return session;
}

// Sleeps `interval_ms` (1 ms for 0: never a busy loop) unless the monitor's
// generation ends first. What the server sends meanwhile waits in the
// socket; each slice tends the session, so that a long interval never lets
// it pile up, and a lost server cuts the pause short: its zero levels go out
// at once.
template <class Tend>
void pause(const Shared<AudioState>& state, std::uint64_t generation, std::uint64_t interval_ms, Tend& tend) {
  // Capped so that the deadline cannot overflow; far beyond any sensible interval.
  constexpr std::uint64_t kLongest = 365ull * 24 * 3600 * 1000;
  const auto wait = std::chrono::milliseconds(std::clamp<std::uint64_t>(interval_ms, 1, kLongest));
  const auto deadline = Clock::now() + wait;
  for (;;) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return;
    std::this_thread::sleep_for(std::min<Clock::duration>(left, kSleepSlice));
    if (Clock::now() >= deadline) return;
    if (!is_current(state, generation)) return;
    if (tend() != AudioTended::Steady) return;
  }
}

}  // namespace

std::expected<void, std::string> AudioManager::start_monitoring(AudioManager manager) {
  std::uint64_t generation = 0;
  const bool started = manager.state->with([&](AudioState& s) {
    if (s.is_monitoring) return false;
    s.is_monitoring = true;
    s.failed = false;
    s.vts_integration = manager.vts_integration;
    generation = ++s.generation;
    return true;
  });
  if (!started) return {};
  try {
    std::thread([app = manager.app_handle, state = manager.state, injection = manager.vts_integration, generation] {
      name_this_thread("lumisk-audio");
      auto ended = run_audio_monitoring(state, app, injection, generation);
      if (ended) return;
      log_error("[Audio] Audio monitoring error: {}", ended.error());
      state->with([&](AudioState& s) {
        // A newer start owns the flag; only this monitor's own run ends here.
        if (s.generation != generation || !s.is_monitoring) return;
        s.is_monitoring = false;
        s.failed = true;
      });
    }).detach();
  } catch (const std::system_error& e) {
    manager.state->with([&](AudioState& s) {
      if (s.generation == generation) s.is_monitoring = false;
    });
    return std::unexpected(std::string("Failed to start the audio monitor: ") + e.what());
  }
  return {};
}

std::expected<void, std::string> AudioManager::run_audio_monitoring(const Shared<AudioState>& state,
                                                                    const AppHandle& app,
                                                                    AudioInjection vts_integration,
                                                                    std::uint64_t generation) {
  // The level of each stream's latest buffer, written by its capture
  // callback; the callbacks run inside drain(), on this thread.
  auto input_level = std::make_shared<StreamLevel>();
  auto output_level = std::make_shared<StreamLevel>();

  auto opened = open_audio_session(state, generation, input_level, output_level);
  if (!opened) {
    if (!is_current(state, generation)) return {};
    return std::unexpected(std::move(opened.error()));
  }
  AudioSession session = std::move(*opened);
  auto retry_at = Clock::now();

  // A running stream that sends nothing reads 0, so that a hung server does
  // not hold the last level. One line says so when the first stream stalls;
  // the level comes back with the stream's next buffer, and the next stall
  // after that has its line again.
  bool stall_logged = false;
  const auto tend_stalls = [&]() -> AudioTended {
    const auto now = Clock::now();
    bool stalled = false;
    for (auto* stream : {input_level.get(), session.output ? output_level.get() : nullptr}) {
      if (stream == nullptr || !stream->last_data || now - *stream->last_data < kStalledAfter) continue;
      stream->level = 0.0f;
      stalled = true;
    }
    if (!stalled) {
      stall_logged = false;
      return AudioTended::Steady;
    }
    if (stall_logged) return AudioTended::Steady;
    if (!is_current(state, generation)) return AudioTended::Replaced;
    stall_logged = true;
    log_error(
        "[Audio] Audio monitoring error: No audio data from the sound server for {} ms; the levels read 0 "
        "until it flows again",
        kStalledAfter.count());
    // Cuts the pause short: the zero levels go out at once.
    return AudioTended::Stalled;
  };

  // Hands the session what the server sent. A server that went away, or an
  // input that failed, ends the session: both levels drop to 0 at once, one
  // line says why, and a new session is tried every few seconds, silently,
  // until one opens: no stop and start is needed once the server is back.
  const auto tend = [&]() -> AudioTended {
    if (session) {
      session.server->drain();
      const auto& server_lost = session.server->lost();
      const auto& input_failed = session.input->failure();
      if (server_lost || input_failed) {
        if (!is_current(state, generation)) return AudioTended::Replaced;
        const auto reason =
            server_lost ? "Lost the sound server: " + *server_lost : "Input stream failed: " + *input_failed;
        log_error("[Audio] Audio monitoring error: {}; reconnecting every {} s", reason, kReconnectEvery.count());
        session.close();
        input_level->level = 0.0f;
        output_level->level = 0.0f;
        retry_at = Clock::now() + kReconnectEvery;
        return AudioTended::Lost;
      }
      if (session.output && session.output->failure()) {
        session.output.reset();
        output_level->level = 0.0f;
      }
      return tend_stalls();
    }
    if (Clock::now() < retry_at) return AudioTended::Steady;
    auto reopened = open_audio_session(state, generation, input_level, output_level);
    if (reopened) {
      session = std::move(*reopened);
      return AudioTended::Steady;
    }
    if (!is_current(state, generation)) return AudioTended::Replaced;
    retry_at = Clock::now() + kReconnectEvery;
    return AudioTended::Steady;
  };

  for (;;) {
    if (!is_current(state, generation)) return {};
    // One wake-up a pass: the buffers that came while this thread slept
    // are handled now, and the latest of each stream gives its level.
    if (tend() == AudioTended::Replaced) return {};
    const AudioData data{input_level->level, output_level->level, unix_millis_now()};
    // Only what the pass uses: the device names stay behind.
    AudioConfig enabled;
    const auto interval_ms = state->with([&](AudioState& s) {
      s.current_data = data;
      enabled.enabled_parameters = s.config.enabled_parameters;
      return s.config.update_interval_ms;
    });
    // The pass's level and its inject go in one hand-off, in that order: the
    // events' reader is woken once a pass rather than once an event.
    std::array<EventText, 2> events{EventText{kAudioDataEvent, json::write_record_text(data)}, EventText{}};
    std::size_t count = 1;
    if (vts_integration == AudioInjection::On) {
      const auto values = AudioParameterDefinitions::audio_data_to_parameter_values(data, enabled);
      if (!values.empty()) {
        events[count++] = EventText{kParameterRequestEvent,
                                    inject_request_text(values, InjectRequest{InjectType::InjectParameterValues, false,
                                                                              InjectMode::Set, InjectValueForm::Full})};
      }
    }
    (void)app.emit_texts(std::span(events.data(), count));
    pause(state, generation, interval_ms, tend);
  }
}

std::vector<AudioDevice> AudioManager::get_available_devices() {
  std::vector<AudioDevice> list;
  auto connected = PulseConnection::connect();
  if (!connected) return list;
  auto devices = (*connected)->devices();
  if (!devices) return list;
  for (std::size_t i = 0; i < devices->inputs.size(); ++i) {
    list.push_back(AudioDevice{devices->inputs[i].name, devices->default_input == i, true});
  }
  for (std::size_t i = 0; i < devices->outputs.size(); ++i) {
    list.push_back(AudioDevice{devices->outputs[i].name, devices->default_output == i, false});
  }
  return list;
}

}  // namespace lumisk
