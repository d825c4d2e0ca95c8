#include "vts_parameters/controllers/audio/manager.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "json/time_stamps.h"
#include "runtime/background.h"
#include "runtime/log.h"
#include "runtime/thread_name.h"
#include "vts_parameters/controllers/audio/audio_level.h"
#include "vts_parameters/controllers/audio/audio_parameters.h"
#include "vts_parameters/controllers/audio/pulse_input.h"
#include "vts_parameters/core/parameter_request.h"

namespace lumisk {
namespace {

using Clock = std::chrono::steady_clock;

// How often a pause hands the session what the server sent: a long interval
// never lets it pile up in the socket, and a lost server is noticed within
// it. A stop ends the pause at once whatever this is.
constexpr std::chrono::milliseconds kTendEvery{100};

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
// failure text is then no failure (the caller asks the run).
std::expected<AudioSession, std::string> open_audio_session(const Shared<AudioState>& state,
                                                            const PollingThread::Run& run,
                                                            const std::shared_ptr<StreamLevel>& input_level,
                                                            const std::shared_ptr<StreamLevel>& output_level) {
  const auto replaced = [] { return std::unexpected(std::string("replaced by a newer monitor")); };
  const auto no_input = [] { return std::unexpected(std::string("No input device available")); };
  if (!run.active()) return replaced();
  AudioSession session;
  // Without a reachable sound server there is no input device.
  auto connected = PulseConnection::connect();
  if (!connected) return no_input();
  session.server = std::move(*connected);
  if (!run.active()) return replaced();
  auto devices = session.server->devices();
  if (!devices) return no_input();

  const auto config = state->with([](AudioState& s) { return s.config; });
  const auto input = choose(devices->inputs, config.input_device, devices->default_input);
  if (!input) return no_input();
  if (!run.active()) return replaced();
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
    if (!run.active()) return replaced();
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

// Waits until `deadline` unless the monitor's run ends first. What the
// server sends meanwhile waits in the socket; the session is tended every
// kTendEvery, and a lost server cuts the pause short: its zero levels go out
// at once.
template <class Tend>
void pause(const PollingThread::Run& run, Clock::time_point deadline, Tend& tend) {
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline) return;
    if (!run.wait_until(std::min(deadline, now + kTendEvery))) return;
    if (Clock::now() >= deadline) return;
    if (tend() != AudioTended::Steady) return;
  }
}

}  // namespace

std::expected<void, std::string> AudioManager::start_monitoring(AudioManager manager) {
  return manager.state->with([&](AudioState& s) -> std::expected<void, std::string> {
    if (s.monitor->is_running()) return {};
    s.failed = false;
    s.vts_integration = manager.vts_integration;
    // Under the state's lock: of two starts at once, one begins the monitor
    // and the other finds it running. The monitor takes the lock only once
    // the start has returned.
    auto started = s.monitor->start([app = manager.app_handle, state = manager.state,
                                     injection = manager.vts_integration](const PollingThread::Run& run) {
      name_this_thread("lumisk-audio");
      auto ended = run_audio_monitoring(state, app, injection, run);
      if (ended) return;
      log_error("[Audio] Audio monitoring error: {}", ended.error());
      state->with([&](AudioState& now) {
        // A newer start owns the monitor; only this monitor's own run ends here.
        if (!run.active()) return;
        run.give_up();
        now.failed = true;
      });
    });
    if (!started) return std::unexpected("Failed to start the audio monitor: " + started.error());
    return {};
  });
}

std::expected<void, std::string> AudioManager::run_audio_monitoring(const Shared<AudioState>& state,
                                                                    const AppHandle& app,
                                                                    AudioInjection vts_integration,
                                                                    const PollingThread::Run& run) {
  // The level of each stream's latest buffer, written by its capture
  // callback; the callbacks run inside drain(), on this thread.
  auto input_level = std::make_shared<StreamLevel>();
  auto output_level = std::make_shared<StreamLevel>();

  auto opened = open_audio_session(state, run, input_level, output_level);
  if (!opened) {
    if (!run.active()) return {};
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
    if (!run.active()) return AudioTended::Replaced;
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
        if (!run.active()) return AudioTended::Replaced;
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
    auto reopened = open_audio_session(state, run, input_level, output_level);
    if (reopened) {
      session = std::move(*reopened);
      return AudioTended::Steady;
    }
    if (!run.active()) return AudioTended::Replaced;
    retry_at = Clock::now() + kReconnectEvery;
    return AudioTended::Steady;
  };

  // A pause of `update_interval_ms` after each pass, read on every pass; the
  // first pass is at once.
  TickSchedule passes(kTendEvery, CatchUp::Pause);
  for (;;) {
    pause(run, passes.next(), tend);
    if (!run.active()) return {};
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
    // Capped so that the deadline cannot overflow; far beyond any sensible
    // interval. 0 pauses 1 ms: never a busy loop.
    constexpr std::uint64_t kLongest = 365ull * 24 * 3600 * 1000;
    passes.set_period(std::chrono::milliseconds(std::clamp<std::uint64_t>(interval_ms, 1, kLongest)));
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
