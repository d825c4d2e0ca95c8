#include "runtime/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace lumisk {
namespace {

std::mutex& log_mutex() {
  static std::mutex m;
  return m;
}

void write_line(std::FILE* stream, std::string_view line) {
  std::string buffer;
  buffer.reserve(line.size() + 1);
  buffer.append(line);
  buffer.push_back('\n');
  std::lock_guard lock(log_mutex());
  std::fwrite(buffer.data(), 1, buffer.size(), stream);
  std::fflush(stream);
}

}  // namespace

void log_line(std::string_view line) { write_line(stdout, line); }
void log_error_line(std::string_view line) { write_line(stderr, line); }

}  // namespace lumisk
