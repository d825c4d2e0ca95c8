// The real OBS Studio (Debian's, with its obs-websocket plugin) for the
// end-to-end OBS tests: on a private Xvfb display, in a network namespace of
// its own (only its loopback, so it reaches nothing and nothing reaches it
// but what the test starts inside), with a private HOME and XDG folders that
// hold a pre-written configuration: the WebSocket server on port 4455
// without a password, no first-run wizard, and a small studio to work on.
//
// The studio: scenes "Main" (items "Cam", a colour source, and "Mic", a
// PulseAudio input that finds no server) and "BRB" (empty), "Main" on
// program. Recordings go to recordings_dir(); the stream goes to an RTMP
// address inside the namespace where nothing listens, so OBS starts it and
// stops it again by itself.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/xvfb.h"

namespace lumisk::test {

class RealObs {
 public:
  static constexpr std::uint16_t kPort = 4455;
  // OBS listens about a second and a half after its start on an idle
  // machine; a loaded one can take many times that.
  static constexpr std::chrono::seconds kStartTimeout{90};
  static constexpr std::chrono::seconds kStopTimeout{30};

  // Why this machine cannot run it (OBS, Xvfb, unshare, nsenter or ip
  // missing, or a network namespace not permitted), or nullopt.
  static std::optional<std::string> unavailable();

  // Starts OBS and waits until its WebSocket port accepts connections inside
  // its namespace; throws std::runtime_error with OBS's log when it does not.
  RealObs();
  // Stops OBS with SIGINT, as its own shutdown expects, and waits for it;
  // kills it when it does not end in time.
  ~RealObs();
  RealObs(const RealObs&) = delete;
  RealObs& operator=(const RealObs&) = delete;

  // The command that runs a program inside OBS's network namespace, for
  // DriverOptions::launcher: there 127.0.0.1:4455 is this OBS.
  std::vector<std::string> launcher() const;
  const std::filesystem::path& home() const { return m_home.path(); }
  std::filesystem::path recordings_dir() const;
  // What OBS printed so far.
  std::string log() const;

 private:
  void stop();

  Xvfb m_display;
  TempDir m_home;
  pid_t m_pid = -1;
};

}  // namespace lumisk::test
