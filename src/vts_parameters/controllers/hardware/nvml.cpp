/*
 * Reads GPU figures by looking up NVML functions by name in a library opened with dlopen. An Nvml
 * object owns one load-to-unload cycle, and both the device probe and the full reading run inside
 * the lifetime of such an object. GpuMonitor adds the only state kept between readings, the time
 * before which no new load is tried.
 */
#include "vts_parameters/controllers/hardware/nvml.h"

#include <dlfcn.h>

#include <utility>

namespace lumisk {
namespace {

// The few parts of the library's C interface that are used; the library is
// found at run time only, so its headers are not needed to build.
using NvmlReturn = int;
constexpr NvmlReturn kNvmlSuccess = 0;
using NvmlDevice = struct NvmlDeviceOpaque*;

struct NvmlUtilization {
  unsigned int gpu;
  unsigned int memory;
};

// The library fills this record in place, so field order and widths must match its own layout. On
// the sizes asserted below, version takes 4 bytes, 4 bytes of padding follow, and the four
// counters take 32, which makes 40.
struct NvmlMemoryV2 {
  unsigned int version;
  unsigned long long total;
  unsigned long long reserved;
  unsigned long long free;
  unsigned long long used;
};
static_assert(sizeof(NvmlMemoryV2) == 40);
// The record's size with its version, 2, in the top byte.
constexpr unsigned int kNvmlMemoryV2Version = static_cast<unsigned int>(sizeof(NvmlMemoryV2)) | (2u << 24);
// 40 is 0x28, and 2 shifted left by 24 bits is 0x2000000.
static_assert(kNvmlMemoryV2Version == 0x2000028);
constexpr int kNvmlTemperatureGpu = 0;
constexpr unsigned long long kBytesPerMiB = 1048576;

// The library while it is loaded and initialised; shuts it down and unloads
// it when dropped.
class Nvml {
 public:
  // Never fails outright: the caller tells the outcomes apart by loaded() and initialised(). A
  // library that loads but does not start is still held, and the destructor then unloads it
  // without calling shutdown.
  static Nvml open(const std::string& library) {
    Nvml nvml;
    nvml.m_handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (nvml.m_handle == nullptr) return nvml;
    nvml.m_shutdown = nvml.function<NvmlReturn (*)()>("nvmlShutdown");
    const auto init = nvml.function<NvmlReturn (*)()>("nvmlInit_v2");
    nvml.m_initialised = init != nullptr && init() == kNvmlSuccess;
    return nvml;
  }

  // Takes over the duty to shut down and unload. The source keeps its shutdown pointer, but with
  // the flag cleared and the handle null its destructor does nothing.
  Nvml(Nvml&& other) noexcept
      : m_handle(std::exchange(other.m_handle, nullptr)),
        m_shutdown(other.m_shutdown),
        m_initialised(std::exchange(other.m_initialised, false)) {}
  Nvml(const Nvml&) = delete;
  Nvml& operator=(const Nvml&) = delete;
  Nvml& operator=(Nvml&&) = delete;
  ~Nvml() {
    // Shutdown must come before dlclose, since its code lives in the library being unloaded.
    if (m_initialised && m_shutdown != nullptr) m_shutdown();
    if (m_handle != nullptr) dlclose(m_handle);
  }

  bool loaded() const { return m_handle != nullptr; }
  bool initialised() const { return m_initialised; }

  // The named function, or null when the library lacks it.
  template <class F>
  F function(const char* name) const {
    // F must match the C signature exactly, as nothing checks the cast. Needs a loaded library,
    // and the pointer is valid only while this object holds it.
    return reinterpret_cast<F>(dlsym(m_handle, name));
  }

  bool device_count(unsigned int& count) const {
    const auto get = function<NvmlReturn (*)(unsigned int*)>("nvmlDeviceGetCount_v2");
    return get != nullptr && get(&count) == kNvmlSuccess;
  }

 private:
  Nvml() = default;

  void* m_handle = nullptr;
  NvmlReturn (*m_shutdown)() = nullptr;
  bool m_initialised = false;
};

bool probe_nvml_devices(const std::string& library) {
  const auto nvml = Nvml::open(library);
  if (!nvml.initialised()) return false;
  unsigned int count = 0;
  return nvml.device_count(count) && count > 0;
}

GpuReading read_loaded_gpu(const Nvml& nvml) {
  GpuReading reading;
  if (!nvml.initialised()) return reading;
  unsigned int count = 0;
  if (!nvml.device_count(count) || count == 0) return reading;
  const auto handle_by_index =
      nvml.function<NvmlReturn (*)(unsigned int, NvmlDevice*)>("nvmlDeviceGetHandleByIndex_v2");
  NvmlDevice device = nullptr;
  if (handle_by_index == nullptr || handle_by_index(0, &device) != kNvmlSuccess) return reading;
  // Set before the figures are read, so a device that refuses one of them still counts as
  // available.
  reading.available = true;

  NvmlUtilization utilization{};
  if (const auto get = nvml.function<NvmlReturn (*)(NvmlDevice, NvmlUtilization*)>("nvmlDeviceGetUtilizationRates");
      get != nullptr && get(device, &utilization) == kNvmlSuccess) {
    reading.usage = static_cast<double>(utilization.gpu);
  }

  NvmlMemoryV2 memory{};
  // Must be set before the call, because the library reads it to learn which record layout it was
  // given.
  memory.version = kNvmlMemoryV2Version;
  if (const auto get = nvml.function<NvmlReturn (*)(NvmlDevice, NvmlMemoryV2*)>("nvmlDeviceGetMemoryInfo_v2");
      get != nullptr && get(device, &memory) == kNvmlSuccess) {
    // 1572864 bytes become 1 MiB here, which is why the percentage below uses the bytes instead.
    reading.memory_total = memory.total / kBytesPerMiB;
    reading.memory_used = memory.used / kBytesPerMiB;
    reading.memory_usage =
        memory.total == 0 ? 0.0 : static_cast<double>(memory.used) / static_cast<double>(memory.total) * 100.0;
  }

  unsigned int temperature = 0;
  if (const auto get = nvml.function<NvmlReturn (*)(NvmlDevice, int, unsigned int*)>("nvmlDeviceGetTemperature");
      get != nullptr && get(device, kNvmlTemperatureGpu, &temperature) == kNvmlSuccess) {
    reading.temperature = static_cast<double>(temperature);
  }
  return reading;
}

}  // namespace

bool probe_gpu(const std::string& library) { return probe_nvml_devices(library); }

// The temporary lives until the full expression ends, so the library stays loaded throughout the
// reading.
GpuReading read_gpu(const std::string& library) { return read_loaded_gpu(Nvml::open(library)); }

GpuReading GpuMonitor::read(Clock::time_point now) {
  if (backing_off(now)) return {};
  const auto nvml = Nvml::open(m_library);
  if (!nvml.loaded()) {
    // Counted from the caller's `now`, not from the end of the load. After a failure at second 10,
    // a reading at 14.9 is skipped and one at 15 loads again.
    m_retry_at = now + kLoadRetry;
    return {};
  }
  // Only a failed load causes a wait; a library that loads but does not initialise is tried again
  // at the next reading.
  m_retry_at.reset();
  return read_loaded_gpu(nvml);
}

}  // namespace lumisk
