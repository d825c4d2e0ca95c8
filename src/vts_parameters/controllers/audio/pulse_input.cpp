#include "vts_parameters/controllers/audio/pulse_input.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <utility>

#include "runtime/log.h"
#include "runtime/shared_library.h"

namespace lumisk {
namespace {

// How long a request to the server may take before the server counts as
// unreachable; a local server answers within milliseconds.
constexpr pa_usec_t kServerTimeout = 5 * PA_USEC_PER_SEC;
// The capture fragment, and so the window each level is measured over: a
// pass reads a level at most 50 ms old, while the server sends each stream
// only 20 blocks a second (each block, not the samples, is what the capture
// costs the server).
constexpr pa_usec_t kFragment = 50 * PA_USEC_PER_MSEC;
// Events one drain handles at most, so that a server flooding the socket
// cannot keep the monitor from its pass; what is left waits for the next.
constexpr int kDrainLimit = 256;

// The PulseAudio functions the input layer calls. The library, and those it
// needs, is opened on the first connection rather than at every start of the
// program.
#define PULSE_FUNCTIONS(X)                                               \
  X(mainloop_free, pa_mainloop_free)                                     \
  X(mainloop_get_api, pa_mainloop_get_api)                               \
  X(mainloop_iterate, pa_mainloop_iterate)                               \
  X(mainloop_new, pa_mainloop_new)                                       \
  X(context_connect, pa_context_connect)                                 \
  X(context_disconnect, pa_context_disconnect)                           \
  X(context_errno, pa_context_errno)                                     \
  X(context_get_server_info, pa_context_get_server_info)                 \
  X(context_get_sink_info_list, pa_context_get_sink_info_list)           \
  X(context_get_source_info_by_name, pa_context_get_source_info_by_name) \
  X(context_get_source_info_list, pa_context_get_source_info_list)       \
  X(context_get_state, pa_context_get_state)                             \
  X(context_new, pa_context_new)                                         \
  X(context_set_state_callback, pa_context_set_state_callback)           \
  X(context_unref, pa_context_unref)                                     \
  X(operation_cancel, pa_operation_cancel)                               \
  X(operation_get_state, pa_operation_get_state)                         \
  X(operation_unref, pa_operation_unref)                                 \
  X(stream_connect_record, pa_stream_connect_record)                     \
  X(stream_disconnect, pa_stream_disconnect)                             \
  X(stream_drop, pa_stream_drop)                                         \
  X(stream_get_context, pa_stream_get_context)                           \
  X(stream_get_state, pa_stream_get_state)                               \
  X(stream_new, pa_stream_new)                                           \
  X(stream_peek, pa_stream_peek)                                         \
  X(stream_set_read_callback, pa_stream_set_read_callback)               \
  X(stream_set_state_callback, pa_stream_set_state_callback)             \
  X(stream_unref, pa_stream_unref)                                       \
  X(gettimeofday, pa_gettimeofday)                                       \
  X(strerror, pa_strerror)                                               \
  X(timeval_add, pa_timeval_add)                                         \
  X(usec_to_bytes, pa_usec_to_bytes)
LUMISK_LIBRARY_TABLE(PulseFunctions, "PulseAudio", "libpulse.so.0", PULSE_FUNCTIONS);
#undef PULSE_FUNCTIONS

const std::expected<PulseFunctions, std::string>& pulse() { return opened_library<PulseFunctions>(); }

// Everything below connect() runs on a connection made through the loaded
// library.
const PulseFunctions& pa() { return *pulse(); }

// Runs the loop until `done` holds or the server timeout has passed; whether
// `done` holds.
template <class Done>
bool wait_until(pa_mainloop* loop, Done done) {
  bool fired = false;
  pa_mainloop_api* api = pa().mainloop_get_api(loop);
  timeval when{};
  pa().gettimeofday(&when);
  pa().timeval_add(&when, kServerTimeout);
  pa_time_event* event = api->time_new(
      api, &when,
      [](pa_mainloop_api*, pa_time_event*, const timeval*, void* data) { *static_cast<bool*>(data) = true; }, &fired);
  while (!done() && !fired) {
    if (pa().mainloop_iterate(loop, 1, nullptr) < 0) break;
  }
  if (event != nullptr) api->time_free(event);
  return done();
}

std::string context_error(pa_context* context) { return pa().strerror(pa().context_errno(context)); }

std::optional<AudioSampleFormat> readable_format(pa_sample_format_t format) {
  switch (format) {
    case PA_SAMPLE_U8:
      return AudioSampleFormat::U8;
    case PA_SAMPLE_S16NE:
      return AudioSampleFormat::I16;
    case PA_SAMPLE_S32NE:
      return AudioSampleFormat::I32;
    case PA_SAMPLE_FLOAT32NE:
      return AudioSampleFormat::F32;
    default:
      return std::nullopt;
  }
}

struct SourceEntry {
  std::string name;
  std::string description;
  bool is_monitor = false;
};

struct SinkEntry {
  std::string name;
  std::string description;
  std::string monitor_source;
};

std::string description_or_name(const char* description, const char* name) {
  if (description != nullptr && *description != '\0') return description;
  return name != nullptr ? name : "";
}

}  // namespace

std::vector<std::string> unique_device_names(const std::vector<std::string>& descriptions) {
  std::vector<std::string> names;
  std::set<std::string> used;
  for (const auto& description : descriptions) {
    std::string name = description;
    for (int n = 2; used.contains(name); ++n) name = description + " (" + std::to_string(n) + ")";
    used.insert(name);
    names.push_back(std::move(name));
  }
  return names;
}

struct PulseConnection::Impl {
  pa_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  std::optional<std::string> lost;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    if (context != nullptr) {
      pa().context_set_state_callback(context, nullptr, nullptr);
      pa().context_disconnect(context);
      pa().context_unref(context);
    }
    if (loop != nullptr) pa().mainloop_free(loop);
  }

  // Runs one request to its end.
  bool finish(pa_operation* operation) {
    if (operation == nullptr) return false;
    const bool done = wait_until(loop, [&] { return pa().operation_get_state(operation) != PA_OPERATION_RUNNING; });
    if (!done) pa().operation_cancel(operation);
    pa().operation_unref(operation);
    return done;
  }

  // Watches a ready context: a callback, so that a pass spends no call into
  // the library (each makes a system call) asking whether it still holds.
  static void on_state(pa_context* context, void* data) {
    auto* self = static_cast<Impl*>(data);
    if (!self->lost && !PA_CONTEXT_IS_GOOD(pa().context_get_state(context))) self->lost = context_error(context);
  }
};

struct PulseCapture::Impl {
  pa_stream* stream = nullptr;
  AudioSampleFormat format = AudioSampleFormat::F32;
  PulseSamples on_samples;
  std::optional<std::string> failure;
  bool started = false;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  static void on_read(pa_stream* stream, std::size_t, void* data) {
    auto* self = static_cast<Impl*>(data);
    // Peek alone says when the stream is empty (no data and no length): every
    // call into the library makes a system call (its fork check), so none is
    // spent asking.
    for (;;) {
      const void* bytes = nullptr;
      std::size_t length = 0;
      if (pa().stream_peek(stream, &bytes, &length) < 0 || length == 0) break;
      // A hole in the stream has no data but must be dropped all the same.
      if (bytes != nullptr) self->on_samples(self->format, {static_cast<const std::byte*>(bytes), length});
      pa().stream_drop(stream);
    }
  }

  static void on_state(pa_stream* stream, void* data) {
    auto* self = static_cast<Impl*>(data);
    if (!self->started || self->failure) return;
    // Terminated without our disconnect is a failure as well: the stream
    // is gone either way.
    if (!PA_STREAM_IS_GOOD(pa().stream_get_state(stream)))
      self->failure = context_error(pa().stream_get_context(stream));
  }
};

PulseConnection::PulseConnection(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
PulseConnection::~PulseConnection() = default;

std::expected<std::unique_ptr<PulseConnection>, std::string> PulseConnection::connect() {
  if (const auto& loaded = pulse(); !loaded) {
    // The callers read any failed connection as no device; the reason is
    // said once, as every later connection fails the same way.
    static std::once_flag said;
    std::call_once(said, [&] { log_error("[Audio] {}", loaded.error()); });
    return std::unexpected(loaded.error());
  }
  auto impl = std::make_unique<Impl>();
  impl->loop = pa().mainloop_new();
  if (impl->loop == nullptr) return std::unexpected(std::string("cannot create the sound server event loop"));
  impl->context = pa().context_new(pa().mainloop_get_api(impl->loop), "Lumisk");
  if (impl->context == nullptr) return std::unexpected(std::string("cannot create a sound server context"));
  // Never start a sound server of our own: an absent one means no devices.
  if (pa().context_connect(impl->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return std::unexpected(context_error(impl->context));
  }
  const auto settled = [&] {
    const auto state = pa().context_get_state(impl->context);
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  };
  if (!wait_until(impl->loop, settled)) return std::unexpected(std::string("the sound server did not answer"));
  if (pa().context_get_state(impl->context) != PA_CONTEXT_READY) return std::unexpected(context_error(impl->context));
  pa().context_set_state_callback(impl->context, &Impl::on_state, impl.get());
  return std::unique_ptr<PulseConnection>(new PulseConnection(std::move(impl)));
}

const std::optional<std::string>& PulseConnection::lost() const { return m_impl->lost; }

void PulseConnection::drain() {
  for (int handled = 0; handled < kDrainLimit;) {
    const int dispatched = pa().mainloop_iterate(m_impl->loop, 0, nullptr);
    if (dispatched <= 0) return;
    handled += dispatched;
  }
}

std::expected<PulseDeviceList, std::string> PulseConnection::devices() {
  struct Gathered {
    std::string default_source;
    std::string default_sink;
    std::vector<SourceEntry> sources;
    std::vector<SinkEntry> sinks;
  } gathered;
  {
    const bool answered =
        m_impl->finish(pa().context_get_server_info(
            m_impl->context,
            [](pa_context*, const pa_server_info* info, void* data) {
              auto* g = static_cast<Gathered*>(data);
              if (info == nullptr) return;
              if (info->default_source_name != nullptr) g->default_source = info->default_source_name;
              if (info->default_sink_name != nullptr) g->default_sink = info->default_sink_name;
            },
            &gathered)) &&
        m_impl->finish(pa().context_get_source_info_list(
            m_impl->context,
            [](pa_context*, const pa_source_info* info, int eol, void* data) {
              if (eol != 0 || info == nullptr) return;
              static_cast<Gathered*>(data)->sources.push_back(
                  SourceEntry{info->name, description_or_name(info->description, info->name),
                              info->monitor_of_sink != PA_INVALID_INDEX});
            },
            &gathered)) &&
        m_impl->finish(pa().context_get_sink_info_list(
            m_impl->context,
            [](pa_context*, const pa_sink_info* info, int eol, void* data) {
              if (eol != 0 || info == nullptr || info->monitor_source_name == nullptr) return;
              static_cast<Gathered*>(data)->sinks.push_back(
                  SinkEntry{info->name, description_or_name(info->description, info->name), info->monitor_source_name});
            },
            &gathered));
    if (!answered) return std::unexpected(context_error(m_impl->context));
  }

  PulseDeviceList list;
  std::vector<std::string> descriptions;
  std::vector<const SourceEntry*> inputs;
  for (const auto& source : gathered.sources) {
    if (source.is_monitor) continue;
    inputs.push_back(&source);
    descriptions.push_back(source.description);
  }
  auto names = unique_device_names(descriptions);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (inputs[i]->name == gathered.default_source) list.default_input = i;
    list.inputs.push_back(PulseDevice{std::move(names[i]), inputs[i]->name});
  }
  descriptions.clear();
  for (const auto& sink : gathered.sinks) descriptions.push_back(sink.description);
  names = unique_device_names(descriptions);
  for (std::size_t i = 0; i < gathered.sinks.size(); ++i) {
    if (gathered.sinks[i].name == gathered.default_sink) list.default_output = i;
    list.outputs.push_back(PulseDevice{std::move(names[i]), gathered.sinks[i].monitor_source});
  }
  // A server whose default source is a sink's monitor has no microphone as
  // its default: take the first real input rather than measure the output.
  if (!list.default_input && !list.inputs.empty()) list.default_input = 0;
  if (!list.default_output && !list.outputs.empty()) list.default_output = 0;
  return list;
}

std::expected<std::unique_ptr<PulseCapture>, PulseConnection::CaptureError> PulseConnection::capture(
    const PulseDevice& device, PulseSamples on_samples) {
  using Step = CaptureError::Step;
  auto impl = std::make_unique<PulseCapture::Impl>();
  impl->on_samples = std::move(on_samples);

  struct Layout {
    bool found = false;
    pa_sample_spec spec{};
    pa_channel_map map{};
  } layout;
  const bool answered = m_impl->finish(pa().context_get_source_info_by_name(
      m_impl->context, device.source.c_str(),
      [](pa_context*, const pa_source_info* info, int eol, void* data) {
        if (eol != 0 || info == nullptr) return;
        auto* l = static_cast<Layout*>(data);
        l->found = true;
        l->spec = info->sample_spec;
        l->map = info->channel_map;
      },
      &layout));
  if (!answered || !layout.found) return std::unexpected(CaptureError{Step::Build, context_error(m_impl->context)});

  if (auto format = readable_format(layout.spec.format)) {
    impl->format = *format;
  } else {
    // The server converts any other layout (24-bit, A-law, the other byte order).
    layout.spec.format = PA_SAMPLE_FLOAT32NE;
    impl->format = AudioSampleFormat::F32;
  }
  impl->stream = pa().stream_new(m_impl->context, "Level meter", &layout.spec, &layout.map);
  if (impl->stream == nullptr) return std::unexpected(CaptureError{Step::Build, context_error(m_impl->context)});
  pa().stream_set_read_callback(impl->stream, &PulseCapture::Impl::on_read, impl.get());
  pa().stream_set_state_callback(impl->stream, &PulseCapture::Impl::on_state, impl.get());

  pa_buffer_attr attributes{};
  attributes.maxlength = static_cast<std::uint32_t>(-1);
  attributes.tlength = static_cast<std::uint32_t>(-1);
  attributes.prebuf = static_cast<std::uint32_t>(-1);
  attributes.minreq = static_cast<std::uint32_t>(-1);
  attributes.fragsize = static_cast<std::uint32_t>(pa().usec_to_bytes(kFragment, &layout.spec));
  const auto forget = [&] {
    pa().stream_set_read_callback(impl->stream, nullptr, nullptr);
    pa().stream_set_state_callback(impl->stream, nullptr, nullptr);
    pa().stream_disconnect(impl->stream);
    pa().stream_unref(impl->stream);
    impl->stream = nullptr;
  };
  if (pa().stream_connect_record(impl->stream, device.source.c_str(), &attributes, PA_STREAM_ADJUST_LATENCY) < 0) {
    CaptureError error{Step::Build, context_error(m_impl->context)};
    forget();
    return std::unexpected(std::move(error));
  }
  const auto settled = [&] {
    const auto state = pa().stream_get_state(impl->stream);
    return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
  };
  if (!wait_until(m_impl->loop, settled) || pa().stream_get_state(impl->stream) != PA_STREAM_READY) {
    CaptureError error{Step::Start, context_error(m_impl->context)};
    forget();
    return std::unexpected(std::move(error));
  }
  impl->started = true;
  return std::make_unique<PulseCapture>(std::move(impl));
}

PulseCapture::PulseCapture(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

const std::optional<std::string>& PulseCapture::failure() const { return m_impl->failure; }

PulseCapture::~PulseCapture() {
  if (!m_impl || m_impl->stream == nullptr) return;
  pa().stream_set_read_callback(m_impl->stream, nullptr, nullptr);
  pa().stream_set_state_callback(m_impl->stream, nullptr, nullptr);
  pa().stream_disconnect(m_impl->stream);
  pa().stream_unref(m_impl->stream);
}

}  // namespace lumisk
