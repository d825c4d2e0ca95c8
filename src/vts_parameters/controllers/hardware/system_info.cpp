#include "vts_parameters/controllers/hardware/system_info.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>

namespace lumisk {
namespace {

constexpr std::uint64_t kBytesPerKiB = 1024;

// The next line of `text` from `at`, without its newline; moves `at` past it.
std::string_view proc_next_line(std::string_view text, std::size_t& at) {
  const std::size_t end = std::min(text.find('\n', at), text.size());
  const std::string_view line = text.substr(at, end - at);
  at = end + 1;
  return line;
}

void proc_skip_blanks(std::string_view& text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
}

// The next whitespace-separated number of `text`, consumed; nothing when
// there is none or it does not fit.
template <class T>
std::optional<T> proc_next_number(std::string_view& text) {
  proc_skip_blanks(text);
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc()) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

bool is_proc_cpu_line(std::string_view line) {
  return line.size() > 3 && line.starts_with("cpu") && line[3] >= '0' && line[3] <= '9';
}

// The first number of a small /proc file's text.
std::optional<double> proc_first_number(std::string_view text) {
  const auto value = proc_next_number<double>(text);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

}  // namespace

bool SystemInfo::KeptFile::read(std::string& buffer) {
  buffer.clear();
  if (!m_fd.valid()) m_fd.reset(::open(m_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!m_fd.valid()) return false;
  // /proc files report no size, so this reads to the end.
  if (::lseek(m_fd.get(), 0, SEEK_SET) != 0) {
    m_fd.reset();
    return false;
  }
  constexpr std::size_t kChunk = 4096;
  for (;;) {
    const std::size_t used = buffer.size();
    buffer.resize(used + kChunk);
    const ssize_t got = ::read(m_fd.get(), buffer.data() + used, kChunk);
    if (got < 0 && errno == EINTR) {
      buffer.resize(used);
      continue;
    }
    buffer.resize(used + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    if (got == 0) return true;
    if (got < 0) {
      // Opened afresh next time.
      m_fd.reset();
      return false;
    }
  }
}

SystemInfo::SystemInfo(std::filesystem::path proc_root)
    : m_stat((proc_root / "stat").string()),
      m_meminfo((proc_root / "meminfo").string()),
      m_loadavg((proc_root / "loadavg").string()),
      m_uptime((proc_root / "uptime").string()) {}

void SystemInfo::refresh_all() {
  refresh_cpu();
  refresh_memory();
}

void SystemInfo::refresh_cpu() {
  std::optional<CpuTimes> times;
  std::uint64_t cpus = 0;
  if (m_stat.read(m_buffer)) {
    const std::string_view text = m_buffer;
    for (std::size_t at = 0; at < text.size();) {
      const std::string_view line = proc_next_line(text, at);
      if (is_proc_cpu_line(line)) {
        ++cpus;
        continue;
      }
      if (!line.starts_with("cpu ")) continue;
      // user nice system idle iowait irq softirq steal (guest time is already
      // inside user and nice).
      std::string_view fields = line.substr(4);
      std::uint64_t value[8] = {};
      int read = 0;
      while (read < 8) {
        const auto number = proc_next_number<std::uint64_t>(fields);
        if (!number) break;
        value[read++] = *number;
      }
      if (read < 4) continue;
      CpuTimes t;
      t.busy = value[0] + value[1] + value[2] + value[5] + value[6] + value[7];
      t.total = t.busy + value[3] + value[4];
      times = t;
    }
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
  std::optional<std::uint64_t> total;
  std::optional<std::uint64_t> available;
  std::uint64_t free = 0;
  std::uint64_t buffers = 0;
  std::uint64_t cached = 0;
  if (m_meminfo.read(m_buffer)) {
    const std::string_view text = m_buffer;
    for (std::size_t at = 0; at < text.size();) {
      std::string_view line = proc_next_line(text, at);
      proc_skip_blanks(line);
      const std::size_t key_end = std::min(line.find_first_of(" \t"), line.size());
      const std::string_view key = line.substr(0, key_end);
      line.remove_prefix(key_end);
      const auto kib = proc_next_number<std::uint64_t>(line);
      if (key.empty() || !kib) continue;
      if (key == "MemTotal:")
        total = kib;
      else if (key == "MemAvailable:")
        available = kib;
      else if (key == "MemFree:")
        free = *kib;
      else if (key == "Buffers:")
        buffers = *kib;
      else if (key == "Cached:")
        cached = *kib;
    }
  }
  m_memory_total = total.value_or(0) * kBytesPerKiB;
  // Kernels before 3.14 give no estimate of their own.
  m_memory_available = std::min(available.value_or(free + buffers + cached) * kBytesPerKiB, m_memory_total);
}

double SystemInfo::load_average_one() const {
  if (!m_loadavg.read(m_small_buffer)) return 0.0;
  return proc_first_number(m_small_buffer).value_or(0.0);
}

std::uint64_t SystemInfo::uptime() const {
  const double seconds = m_uptime.read(m_small_buffer) ? proc_first_number(m_small_buffer).value_or(0.0) : 0.0;
  // Beyond 2^64 seconds the figure is no uptime at all.
  if (seconds < 0.0 || seconds >= 18446744073709551616.0) return 0;
  return static_cast<std::uint64_t>(seconds);
}

}  // namespace lumisk
