// Opening a file for reading that must be a regular file, without ever
// waiting on what the path turns out to be: a FIFO whose writer never comes,
// a device that never answers.
//
// Blocks only as long as the file system takes to look the path up and open
// it. Thread-safe.
#pragma once

#include <expected>
#include <string>

#include "platform/unique_fd.h"

namespace lumisk {

struct OpenRegularError {
  enum class Step {
    Lookup,      // the path could not be looked up (`error` is the errno)
    Open,        // the open failed (`error` is the errno)
    Inspect,     // the open file could not be looked at or set up (`error` is the errno)
    Directory,   // the path names a folder (`error` is EISDIR)
    NotRegular,  // the path names a FIFO, a device or a socket (`error` is 0)
  };
  Step step;
  int error;
};

// The path's type is checked before the open, so a device is never opened,
// and again on the open file, in case the path changed in between; the open
// does not wait for a FIFO's writer. The descriptor is close-on-exec, never
// becomes a controlling terminal, and reads as any other (blocking) one.
//
// The path is used as a C string: a caller that takes outside input refuses
// a NUL byte first.
std::expected<UniqueFd, OpenRegularError> open_regular_file(const std::string& path);

}  // namespace lumisk
