// The owner of one file descriptor: closed when the owner goes, handed on by
// move only. -1 is "none".
//
// Threads: an owner is used by one thread at a time; `get()` may be read from
// any thread while nobody resets it.
#pragma once

#include <unistd.h>

#include <utility>

namespace lumisk {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.m_fd, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return m_fd; }
  bool valid() const { return m_fd >= 0; }

  // Closes the descriptor held (a failed close is not reported: the
  // descriptor is gone either way) and takes `fd` instead.
  void reset(int fd = -1) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
  }

  // Gives the descriptor up without closing it.
  int release() { return std::exchange(m_fd, -1); }

 private:
  int m_fd = -1;
};

}  // namespace lumisk
