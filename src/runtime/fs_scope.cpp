#include "runtime/fs_scope.h"

namespace lumisk {

FsScope::FsScope(std::filesystem::path data_dir) : m_data_dir(std::move(data_dir)) {}

std::expected<void, std::string> FsScope::allow_directory(const std::string&) {
  return std::unexpected(std::string("file-system scope is not available yet"));
}
std::expected<void, std::string> FsScope::allow_file(const std::string&) {
  return std::unexpected(std::string("file-system scope is not available yet"));
}
bool FsScope::is_allowed(const std::filesystem::path&) const { return false; }
std::vector<std::string> FsScope::allowed_patterns() const { return {}; }
std::vector<std::string> FsScope::forbidden_patterns() const { return {}; }
std::filesystem::path FsScope::grants_file() const { return m_data_dir / ".persisted-scope"; }
void FsScope::load() {}
std::expected<void, std::string> FsScope::save_locked() const { return {}; }

}  // namespace lumisk
