// The machine's CPU, memory, load and uptime figures from the kernel's /proc
// files. The CPU usage is the busy share of the time that passed between two
// refreshes, as the aggregate "cpu" line of /proc/stat counts it. Each file
// is read with plain system calls into a buffer the reader keeps, so a
// refresh allocates nothing once the first one has sized it, and is kept
// open from one read to the next: reading it again from its start makes the
// kernel write it afresh, and spares an open and a close each tick.
//
// Threads: not thread-safe; the hardware manager keeps one behind a mutex.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "platform/unique_fd.h"

namespace lumisk {

class SystemInfo {
 public:
  // Reads below `proc_root` (another folder only in tests). Reads nothing yet.
  explicit SystemInfo(std::filesystem::path proc_root = "/proc");
  SystemInfo(const SystemInfo&) = delete;
  SystemInfo& operator=(const SystemInfo&) = delete;

  // Every figure.
  void refresh_all();
  // The CPU times and the CPU list.
  void refresh_cpu();
  void refresh_memory();

  // Percent, 0 to 100, over the time between the last two CPU refreshes; 0
  // before there are two, or when no time passed.
  float cpu_usage() const { return m_cpu_usage; }
  // The cpuN lines of /proc/stat: every logical CPU, also those outside the
  // process's affinity mask. At least 1.
  std::uint64_t cpu_count() const { return m_cpu_count; }
  std::uint64_t memory_total() const { return m_memory_total; }          // bytes
  std::uint64_t memory_available() const { return m_memory_available; }  // bytes
  // Read afresh on each call; 0 when the file cannot be read.
  double load_average_one() const;
  std::uint64_t uptime() const;  // whole seconds

 private:
  struct CpuTimes {
    std::uint64_t busy = 0;
    std::uint64_t total = 0;
  };

  // One file, opened at its first read and again after a failed one.
  class KeptFile {
   public:
    explicit KeptFile(std::string path) : m_path(std::move(path)) {}
    // The whole file into `buffer`, read from its start; false when it
    // cannot be opened or read.
    bool read(std::string& buffer);

   private:
    std::string m_path;
    UniqueFd m_fd;
  };

  KeptFile m_stat;
  KeptFile m_meminfo;
  // Read by the const getters.
  mutable KeptFile m_loadavg;
  mutable KeptFile m_uptime;
  mutable std::string m_small_buffer;
  // The text of the last file read, its storage kept for the next refresh.
  std::string m_buffer;
  std::optional<CpuTimes> m_last_times;
  float m_cpu_usage = 0.0f;
  std::uint64_t m_cpu_count = 1;
  std::uint64_t m_memory_total = 0;
  std::uint64_t m_memory_available = 0;
};

}  // namespace lumisk
