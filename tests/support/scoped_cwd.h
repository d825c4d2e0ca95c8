// A change of the test process's working directory, undone at the end of its
// scope. A driver started inside the scope keeps that directory.
#pragma once

#include <filesystem>

namespace lumisk::test {

class ScopedCwd {
 public:
  explicit ScopedCwd(const std::filesystem::path& to) : m_before(std::filesystem::current_path()) {
    std::filesystem::current_path(to);
  }
  ~ScopedCwd() { std::filesystem::current_path(m_before); }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::filesystem::path m_before;
};

}  // namespace lumisk::test
