// A private PulseAudio server for the audio level tests: its own runtime
// folder and socket, the modules a test names (null sinks, remapped or pipe
// sources), no D-Bus, no user or system daemon. Signals are played into it
// with pacat, or written straight into a pipe source.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace lumisk::test {

class PulseServer {
 public:
  static bool installed();

  // Starts a server at `socket` (by default one in its own folder) that
  // loads `modules`, lines of a PulseAudio script before the protocol module,
  // and waits until it accepts clients; throws std::runtime_error with the
  // server's log when it does not.
  explicit PulseServer(const std::vector<std::string>& modules,
                       std::optional<std::filesystem::path> socket = std::nullopt);
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // Ends the server at once (SIGKILL), as a crash would: its clients see
  // their connection drop, and its socket file stays behind.
  void kill();
  // Stops the server (SIGSTOP), as a server that hangs: its clients keep
  // their connections and hear nothing; resume() continues it (SIGCONT).
  // Each returns once the server has stopped or continued.
  void pause();
  void resume();

  // How many record streams the server has (pactl's source outputs); throws
  // std::runtime_error when pactl fails.
  std::size_t record_streams() const;

  const std::filesystem::path& socket() const { return m_socket; }
  const std::filesystem::path& folder() const { return m_folder.path(); }

  // The environment that points a client (the driver, pacat) at this server
  // only: PULSE_SERVER, a private XDG_RUNTIME_DIR and HOME.
  std::map<std::string, std::optional<std::string>> client_env() const;
  // The same for a server that is not running (yet) at `socket`.
  static std::map<std::string, std::optional<std::string>> client_env(const std::filesystem::path& socket,
                                                                      const std::filesystem::path& home);

 private:
  TempDir m_folder;
  std::filesystem::path m_socket;
  pid_t m_pid = -1;
  bool m_paused = false;
};

// Interleaved signed 16-bit stereo at 48 kHz: a square wave of `amplitude`
// and `frequency_hz`, one period.
std::vector<std::int16_t> square_wave(std::int16_t amplitude, int frequency_hz);

// Plays `period` over and over into one sink through pacat (48 kHz, stereo,
// s16le), until destroyed.
class SignalPlayer {
 public:
  SignalPlayer(const PulseServer& server, const std::string& sink, std::vector<std::int16_t> period);
  ~SignalPlayer();
  SignalPlayer(const SignalPlayer&) = delete;
  SignalPlayer& operator=(const SignalPlayer&) = delete;

 private:
  pid_t m_pid = -1;
  int m_pipe = -1;
  std::atomic<bool> m_stop{false};
  std::thread m_writer;
};

// Writes `period` over and over into a FIFO that a module-pipe-source reads,
// paced at 48 kHz stereo, until destroyed. The server's module creates the
// FIFO: start the server first.
class FifoWriter {
 public:
  FifoWriter(const std::filesystem::path& fifo, std::vector<std::int16_t> period);
  ~FifoWriter();
  FifoWriter(const FifoWriter&) = delete;
  FifoWriter& operator=(const FifoWriter&) = delete;

 private:
  std::atomic<bool> m_stop{false};
  std::thread m_writer;
};

}  // namespace lumisk::test
