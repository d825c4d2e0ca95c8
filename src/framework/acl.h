// The grant check of facility calls: the command must be granted to the
// window's local page, an opener URL must match a configured pattern.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace lumisk::framework {

class Acl {
 public:
  explicit Acl(const std::vector<std::string>& grants);
  bool allows(std::string_view command) const;

 private:
  std::unordered_set<std::string> m_grants;
};

// "plugin:fs|read_dir" -> {"fs", "read_dir"}; false for other names.
bool split_facility_command(std::string_view name, std::string& facility, std::string& command);

// Glob match where '*' matches any run of characters (including none).
bool glob_match(std::string_view pattern, std::string_view text);

std::string not_allowed_by_acl(std::string_view name);
std::string not_supported_on_platform(std::string_view name);

}  // namespace lumisk::framework
