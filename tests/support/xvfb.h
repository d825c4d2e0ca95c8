// A private X server (Xvfb) for the C++ tests that need a display.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace lumisk::test {

class Xvfb {
 public:
  static constexpr int kAttempts = 3;

  static bool installed();

  // Starts a server on a display it finds free and waits until it accepts
  // clients. A display that turns out taken (by another test at the same
  // moment, or by any server that holds its lock file, from whatever network
  // namespace) is passed over for the next; a start that fails otherwise (a
  // busy machine) is tried again; after kAttempts such failures this throws
  // std::runtime_error with what the server printed.
  Xvfb();
  // Stops the server and waits for it.
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // ":N", for DISPLAY.
  const std::string& display() const { return m_display; }

  // Ends the server at once, the way a crash would (SIGKILL), and waits for
  // it: its clients find their connections broken. The lock and socket
  // files it leaves behind are removed.
  void kill();
  // Starts a server again on the same display, after `kill`; throws as the
  // constructor does.
  void restart();

 private:
  // One start on display `number`; on failure the reason, and no server left
  // running. `taken`: the failure was the display being in use.
  std::optional<std::string> start(int number, bool& taken);
  void stop();

  TempDir m_logs;
  // Frees the number that kill() kept for this process.
  void release_held_lock();

  pid_t m_pid = -1;
  bool m_holds_lock = false;
  std::string m_display;
};

}  // namespace lumisk::test
