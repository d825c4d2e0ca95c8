#include "framework/facility_table.h"

#include <algorithm>
#include <exception>
#include <set>

#include "json/text_forms.h"
#include "runtime/log.h"

namespace lumisk::framework {

CommandAnswer to_answer(CommandResult result) {
  if (result) return CommandAnswer{true, std::move(*result)};
  return CommandAnswer{false, Json(std::move(result.error()))};
}

std::string facility_command_name(std::string_view facility, std::string_view command) {
  return "plugin:" + std::string(facility) + "|" + std::string(command);
}

FacilityTable::FacilityTable(std::map<std::string, FacilityRow, std::less<>> rows, std::vector<std::string> granted)
    : m_rows(std::move(rows)), m_granted(std::move(granted)), m_acl(m_granted) {}

std::expected<FacilityTable, std::string> FacilityTable::build(const std::vector<Facility*>& facilities,
                                                               const std::vector<std::string>& granted_facilities) {
  std::map<std::string, FacilityRow, std::less<>> rows;
  std::map<std::string, std::vector<std::string>> by_facility;
  for (Facility* facility : facilities) {
    const std::string facility_name = facility->name();
    auto& names = by_facility[facility_name];
    for (auto& row : facility->rows()) {
      std::string name = facility_command_name(facility_name, row.command);
      names.push_back(name);
      if (!rows.emplace(name, std::move(row)).second) {
        return std::unexpected("facility command declared twice: " + name);
      }
    }
  }
  std::set<std::string> granted;
  for (const auto& facility_name : granted_facilities) {
    auto it = by_facility.find(facility_name);
    if (it == by_facility.end() || it->second.empty()) {
      return std::unexpected("granted facility " + facility_name + " has no commands");
    }
    granted.insert(it->second.begin(), it->second.end());
  }
  return FacilityTable(std::move(rows), std::vector<std::string>(granted.begin(), granted.end()));
}

const FacilityRow* FacilityTable::find(std::string_view name) const {
  auto it = m_rows.find(name);
  return it == m_rows.end() ? nullptr : &it->second;
}

void FacilityTable::run(FacilityCall& call) const {
  const FacilityRow* row = find(call.name);
  if (row == nullptr) {
    call.fail(command_not_found(call.name));
    return;
  }
  std::string failure;
  try {
    row->run(call);
    return;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "an exception of unknown type";
  }
  if (call.reply) {
    call.fail(std::move(failure));
  } else {
    log_error("[Framework] {} failed after handing on its answer: {}", call.name, json::debug_str(failure));
  }
}

}  // namespace lumisk::framework
