// Wall-clock stamps as the records, node data and events write them: the
// text forms of a moment.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace lumisk {

// Milliseconds since the Unix epoch, rounded down; 0 before the epoch.
std::uint64_t unix_millis(std::chrono::system_clock::time_point t);
std::uint64_t unix_millis_now();

// RFC 3339 in UTC with the offset written "+00:00" and the fraction of the
// second left out when zero, else with 3, 6 or 9 digits, as few as suffice:
// "2024-01-02T03:04:05.120+00:00".
std::string rfc3339_utc(std::chrono::system_clock::time_point t);
std::string rfc3339_utc_now();

}  // namespace lumisk
