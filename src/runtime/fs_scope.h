// The file-system access scope of the page: the folders and files it may read,
// kept in the persisted grants file ".persisted-scope" of the data folder.
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace lumisk {

class FsScope {
 public:
  explicit FsScope(std::filesystem::path data_dir);
  FsScope(const FsScope&) = delete;
  FsScope& operator=(const FsScope&) = delete;

  // Grants `dir` and everything below it, literally (pattern characters are
  // escaped), and persists the grant.
  std::expected<void, std::string> allow_directory(const std::string& dir);
  // Grants one file (picked in a native dialog) and persists the grant.
  std::expected<void, std::string> allow_file(const std::string& file);

  // True when `path` may be read: ".." and symbolic links are resolved first,
  // and the grants file itself is never readable.
  bool is_allowed(const std::filesystem::path& path) const;

  std::vector<std::string> allowed_patterns() const;
  std::vector<std::string> forbidden_patterns() const;
  std::filesystem::path grants_file() const;

 private:
  void load();
  std::expected<void, std::string> save_locked() const;

  std::filesystem::path m_data_dir;
  mutable std::mutex m_mutex;
  std::vector<std::string> m_allowed;
  std::vector<std::string> m_forbidden;
};

}  // namespace lumisk
