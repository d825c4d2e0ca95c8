// The first NVIDIA GPU through the NVIDIA Management Library, loaded at run
// time: every call loads the library, initialises it, reads, shuts it down
// and unloads it again, so a driver installed, removed or restarted while the
// program runs is seen at the next call (GpuMonitor waits a while after a
// load that failed). Without the library, or when it
// reports no device, the answers are false and every reading 0.
//
// Threads: callable from any thread; each call blocks while the library
// loads and initialises.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace lumisk {

inline constexpr const char* kNvmlLibrary = "libnvidia-ml.so.1";

struct GpuReading {
  bool available = false;          // NVML started, listed a device and opened device 0
  double usage = 0.0;              // percent
  std::uint64_t memory_total = 0;  // MiB, truncated
  std::uint64_t memory_used = 0;   // MiB, truncated
  double memory_usage = 0.0;       // percent, from the byte counts
  double temperature = 0.0;        // degrees Celsius

  bool operator==(const GpuReading&) const = default;
};

// True when the library loads, initialises and counts at least one device.
// `library` is searched for the way dlopen searches (LD_LIBRARY_PATH, the
// loader's cache), or opened as a path when it holds a slash.
bool probe_gpu(const std::string& library = kNvmlLibrary);

// One reading of GPU 0; a reading that fails is 0 without touching the others.
GpuReading read_gpu(const std::string& library = kNvmlLibrary);

// The GPU readings of one monitoring run. While the library loads, every
// reading is a full cycle, as read_gpu makes it. Most machines have no such
// library, and a failed load is costly (the loader reads its cache and tries
// every folder), so after one fails the next reading tries again only once
// kLoadRetry has passed, and those between are 0 without a load: a driver
// installed meanwhile is seen within kLoadRetry.
//
// Threads: not thread-safe; one task reads at a time.
class GpuMonitor {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kLoadRetry{5};

  explicit GpuMonitor(std::string library = kNvmlLibrary) : m_library(std::move(library)) {}

  // True while a reading at `now` loads nothing and is 0.
  bool backing_off(Clock::time_point now) const { return m_retry_at && now < *m_retry_at; }
  GpuReading read(Clock::time_point now);

 private:
  std::string m_library;
  std::optional<Clock::time_point> m_retry_at;  // set while the last load failed
};

}  // namespace lumisk
