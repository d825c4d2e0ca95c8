#include <glib.h>
#include <sys/utsname.h>

#include <fstream>

#include "framework/facilities.h"

namespace lumisk::framework {
namespace {

std::string os_version() {
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VERSION_ID=")) {
      std::string value = line.substr(11);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      if (!value.empty()) return value;
    }
  }
  utsname name{};
  if (uname(&name) == 0) return name.release;
  return "unknown";
}

std::string os_arch() {
  utsname name{};
  if (uname(&name) == 0) return name.machine;
  return "unknown";
}

// "en_US.UTF-8" -> "en-US"; the C locale has none.
Json os_locale() {
  const char* const* names = g_get_language_names();
  if (names == nullptr || names[0] == nullptr) return nullptr;
  std::string name = names[0];
  // The suffix goes first, so "C.UTF-8" is the C locale too.
  if (auto cut = name.find_first_of(".@"); cut != std::string::npos) name.resize(cut);
  if (name.empty() || name == "C" || name == "POSIX") return nullptr;
  for (auto& c : name) {
    if (c == '_') c = '-';
  }
  return name;
}

class OsFacility : public Facility {
 public:
  OsFacility() {
    m_record = Json::object();
    m_record["eol"] = "\n";
    m_record["os_type"] = "linux";
    m_record["platform"] = "linux";
    m_record["family"] = "unix";
    m_record["version"] = os_version();
    m_record["arch"] = os_arch();
    m_record["exe_extension"] = "";
  }
  std::string name() const override { return "os"; }

  std::vector<std::string> page_scripts() const override {
    // The record is JSON text, so it is a literal of the script, never code.
    return {"Object.defineProperty(window, '__LUMISK_OS__', { value: Object.freeze(" + json::dump(m_record) +
            "), writable: false, configurable: false });"};
  }

  std::vector<FacilityRow> rows() override {
    std::vector<FacilityRow> rows{facility_command("locale", []() -> CommandResult { return os_locale(); })};
    for (const char* key : {"arch", "exe_extension", "family", "os_type", "platform", "version"}) {
      rows.push_back(facility_command(key, [value = m_record[key]]() -> CommandResult { return value; }));
    }
    return rows;
  }

 private:
  Json m_record;
};

}  // namespace

std::unique_ptr<Facility> make_os_facility() { return std::make_unique<OsFacility>(); }

}  // namespace lumisk::framework
