#include "vts_parameters/controllers/hardware/system_info.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

namespace lumisk {
namespace {

constexpr std::uint64_t kBytesPerKiB = 1024;

bool is_cpu_line(const std::string& line) {
  return line.size() > 3 && line.compare(0, 3, "cpu") == 0 && line[3] >= '0' && line[3] <= '9';
}

}  // namespace

SystemInfo::SystemInfo(std::filesystem::path proc_root) : m_root(std::move(proc_root)) {}

void SystemInfo::refresh_all() {
  refresh_cpu();
  refresh_memory();
}

void SystemInfo::refresh_cpu() {
  std::ifstream stat(m_root / "stat");
  std::optional<CpuTimes> times;
  std::uint64_t cpus = 0;
  std::string line;
  while (std::getline(stat, line)) {
    if (is_cpu_line(line)) {
      ++cpus;
      continue;
    }
    if (line.rfind("cpu ", 0) != 0) continue;
    // user nice system idle iowait irq softirq steal (guest time is already
    // inside user and nice).
    std::istringstream fields(line.substr(4));
    std::uint64_t value[8] = {};
    int read = 0;
    while (read < 8 && fields >> value[read]) ++read;
    if (read < 4) continue;
    CpuTimes t;
    t.busy = value[0] + value[1] + value[2] + value[5] + value[6] + value[7];
    t.total = t.busy + value[3] + value[4];
    times = t;
  }
  m_cpu_count = cpus > 0 ? cpus : 1;
  if (!times) {
    m_cpu_usage = 0.0f;
    m_last_times.reset();
    return;
  }
  // The first reading, no time passed, or counters that went back (a
  // reset): nothing to compare, so no load.
  m_cpu_usage = 0.0f;
  if (m_last_times && times->total > m_last_times->total && times->busy >= m_last_times->busy) {
    const double busy = static_cast<double>(times->busy - m_last_times->busy);
    const double total = static_cast<double>(times->total - m_last_times->total);
    m_cpu_usage = static_cast<float>(std::min(busy / total * 100.0, 100.0));
  }
  m_last_times = times;
}

void SystemInfo::refresh_memory() {
  std::ifstream meminfo(m_root / "meminfo");
  std::optional<std::uint64_t> total;
  std::optional<std::uint64_t> available;
  std::uint64_t free = 0;
  std::uint64_t buffers = 0;
  std::uint64_t cached = 0;
  std::string key;
  std::uint64_t kib = 0;
  std::string line;
  while (std::getline(meminfo, line)) {
    std::istringstream fields(line);
    if (!(fields >> key >> kib)) continue;
    if (key == "MemTotal:")
      total = kib;
    else if (key == "MemAvailable:")
      available = kib;
    else if (key == "MemFree:")
      free = kib;
    else if (key == "Buffers:")
      buffers = kib;
    else if (key == "Cached:")
      cached = kib;
  }
  m_memory_total = total.value_or(0) * kBytesPerKiB;
  // Kernels before 3.14 give no estimate of their own.
  m_memory_available = std::min(available.value_or(free + buffers + cached) * kBytesPerKiB, m_memory_total);
}

double SystemInfo::load_average_one() const {
  std::ifstream loadavg(m_root / "loadavg");
  double one = 0.0;
  if (!(loadavg >> one)) return 0.0;
  return one;
}

std::uint64_t SystemInfo::uptime() const {
  std::ifstream file(m_root / "uptime");
  double seconds = 0.0;
  if (!(file >> seconds) || seconds < 0.0) return 0;
  return static_cast<std::uint64_t>(seconds);
}

}  // namespace lumisk
