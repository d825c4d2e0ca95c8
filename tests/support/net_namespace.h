// A private network namespace (unshare --net, loopback up) held open by a
// child process, with a hosts file of the test's own. Programs reach it
// through `launcher()` (DriverOptions::launcher), which also gives them a
// private mount namespace where that hosts file stands at /etc/hosts, so a
// client dialling a real service name meets a test server on 127.0.0.1.
// Sockets of the test process join it through `run_inside`.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace lumisk::test {

class NetNamespace {
 public:
  // Why this machine cannot make one (a missing tool, no permission).
  static std::optional<std::string> unavailable();

  // `hosts`: the text of the hosts file its programs see.
  explicit NetNamespace(const std::string& hosts);
  ~NetNamespace();
  NetNamespace(const NetNamespace&) = delete;
  NetNamespace& operator=(const NetNamespace&) = delete;

  // A program and its arguments that exec the rest of the command line
  // inside the namespace, with the hosts file in place.
  std::vector<std::string> launcher() const;

  // Runs `job` on a thread that has joined the namespace: sockets it makes
  // (and servers it starts or stops) live there. Rethrows what `job` throws.
  void run_inside(const std::function<void()>& job) const;

 private:
  TempDir m_dir;
  std::filesystem::path m_hosts;
  pid_t m_pid = -1;
};

}  // namespace lumisk::test
