// One running copy per desktop session, on the D-Bus session bus. A second
// copy hands its argv and working directory to the first and exits.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace lumisk::framework {

class Application;

struct SingleInstanceNames {
  std::string bus_name;     // org.<key>.SingleInstance
  std::string object_path;  // /org/<key>/SingleInstance
  static constexpr const char* kInterface = "org.SingleInstance.DBus";
};

// The key is the identifier with "." and "-" replaced by "_".
SingleInstanceNames single_instance_names(const std::string& identifier);

using SecondInstanceCallback = std::function<void(std::vector<std::string> argv, std::string cwd)>;

enum class InstanceRole { First, Unenforced };

// Main thread. A second copy never returns: it calls the first and exits 0.
// Errors are fatal to the caller (no bus address, a name or path D-Bus rejects).
// The first copy releases the name when its window is asked to close; call
// this before adding other close listeners, so the release comes first.
std::expected<InstanceRole, std::string> register_single_instance(Application& application,
                                                                  std::vector<std::string> argv,
                                                                  SecondInstanceCallback callback);

}  // namespace lumisk::framework
