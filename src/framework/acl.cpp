#include "framework/acl.h"

#include <fmt/format.h>

namespace lumisk::framework {

Acl::Acl(const std::vector<std::string>& grants) : m_grants(grants.begin(), grants.end()) {}

bool Acl::allows(std::string_view command) const { return m_grants.contains(std::string(command)); }

bool split_facility_command(std::string_view name, std::string& facility, std::string& command) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!name.starts_with(kPrefix)) return false;
  const auto rest = name.substr(kPrefix.size());
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return false;
  facility = std::string(rest.substr(0, bar));
  command = std::string(rest.substr(bar + 1));
  return true;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string not_allowed_by_acl(std::string_view name) { return fmt::format("Command {} not allowed by ACL", name); }

std::string not_supported_on_platform(std::string_view name) {
  return fmt::format("Command {} is not supported on this platform", name);
}

}  // namespace lumisk::framework
