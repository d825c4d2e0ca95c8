/*
 * Opens a path for reading only if it is a regular file, testing the type by name before the open
 * and by descriptor after it. Both tests share one rule, and a failure carries the step it
 * happened in. UniqueFd owns the descriptor from the open on, so the later error returns close it.
 */
#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>

namespace lumisk {
namespace {

std::optional<OpenRegularError> refusal(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return OpenRegularError{OpenRegularError::Step::Directory, EISDIR};
  if (!S_ISREG(st.st_mode)) return OpenRegularError{OpenRegularError::Step::NotRegular, 0};
  return std::nullopt;
}

}  // namespace

std::expected<UniqueFd, OpenRegularError> open_regular_file(const std::string& path) {
  using Step = OpenRegularError::Step;
  struct stat st {};
  // stat follows symbolic links, so a link is judged by what it points to.
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(OpenRegularError{Step::Lookup, errno});
  if (auto refused = refusal(st)) return std::unexpected(*refused);
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(OpenRegularError{Step::Open, errno});
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(OpenRegularError{Step::Inspect, errno});
  if (auto refused = refusal(st)) return std::unexpected(*refused);
  // O_NONBLOCK was only for the open; the readers of the file expect reads
  // that wait for the disk as usual.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return std::unexpected(OpenRegularError{Step::Inspect, errno});
  }
  return fd;
}

}  // namespace lumisk
