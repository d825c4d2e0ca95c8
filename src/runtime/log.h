// Whole-line logging: each line is written at once under one lock, so lines
// from different threads never interleave. Informational lines go to standard
// output, failures of background work to standard error. A line stays one
// line: a CR or LF inside it is written as "\r" or "\n". Never log a secret.
#pragma once

#include <string_view>

#include <fmt/format.h>

namespace lumisk {

void log_line(std::string_view line);
void log_error_line(std::string_view line);

template <class... Args>
void log(fmt::format_string<Args...> format, Args&&... args) {
  log_line(fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void log_error(fmt::format_string<Args...> format, Args&&... args) {
  log_error_line(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace lumisk
