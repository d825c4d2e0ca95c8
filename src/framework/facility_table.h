// The facility commands of one application: the rows of every registered
// facility by "plugin:NAME|command", and the grants derived from them. A
// command is granted only through a row of a granted facility, so a command
// without a row cannot be granted and a granted facility's row is never left
// out.
//
// Threads: built on the main thread before the window exists; immutable
// afterwards; calls run on the main thread.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "framework/acl.h"
#include "framework/facility.h"

namespace lumisk::framework {

class FacilityTable {
 public:
  // Every row of `facilities`; the page is granted all rows of the facilities
  // named in `granted_facilities`, each of which must be registered with rows.
  static std::expected<FacilityTable, std::string> build(const std::vector<Facility*>& facilities,
                                                         const std::vector<std::string>& granted_facilities);

  bool is_granted(std::string_view name) const { return m_acl.allows(name); }
  // In ascending order.
  const std::vector<std::string>& granted() const { return m_granted; }
  const FacilityRow* find(std::string_view name) const;

  // Runs the call's row. A body that throws answers the exception's text
  // (when it still holds the reply): a bad call never ends the process.
  void run(FacilityCall& call) const;

 private:
  FacilityTable(std::map<std::string, FacilityRow, std::less<>> rows, std::vector<std::string> granted);

  std::map<std::string, FacilityRow, std::less<>> m_rows;
  std::vector<std::string> m_granted;
  Acl m_acl;
};

std::string facility_command_name(std::string_view facility, std::string_view command);

}  // namespace lumisk::framework
