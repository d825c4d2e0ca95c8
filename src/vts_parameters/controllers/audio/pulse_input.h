// The audio device input layer: the sound server reached through the
// PulseAudio client library (PipeWire serves the same protocol). Input
// devices are the sources that are not monitors; output devices are the
// sinks, heard through each sink's monitor source. Devices are named by the
// server's descriptions, made unique ("Speakers", "Speakers (2)"), and only
// a device of the listing is ever opened: a name from the page never reaches
// the server.
//
// Threads: a connection and its captures belong to the thread that made
// them, and run no thread of their own. Nothing arrives while that thread
// sleeps: the server's blocks wait in the socket until drain(), which hands
// them to the capture callbacks, so a sleeping monitor costs no wake-ups.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vts_parameters/controllers/audio/audio_level.h"

namespace lumisk {

struct PulseDevice {
  std::string name;    // the unique description shown to the user
  std::string source;  // the server's name of the source to record from
};

struct PulseDeviceList {
  std::vector<PulseDevice> inputs;
  std::vector<PulseDevice> outputs;
  // Indexes into the lists: the server's default source when it is no
  // monitor (else the first input), the default sink (else the first sink).
  std::optional<std::size_t> default_input;
  std::optional<std::size_t> default_output;
};

// Called for every captured buffer, inside drain().
using PulseSamples = std::function<void(AudioSampleFormat, std::span<const std::byte>)>;

class PulseCapture;

class PulseConnection {
 public:
  // Connects without starting a server of its own; fails with the library's
  // text when no server answers within a few seconds.
  static std::expected<std::unique_ptr<PulseConnection>, std::string> connect();
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  std::expected<PulseDeviceList, std::string> devices();

  // Handles, without waiting, what the server has sent since the last call:
  // every captured buffer reaches its callback, in order, and a server that
  // went away or a capture that failed is marked so.
  void drain();

  // The library's text once the connection has failed (the server ended or
  // dropped this client); a lost connection never comes back, and every
  // capture on it has failed too. Known after a drain(); asks nothing.
  const std::optional<std::string>& lost() const;

  // Records `device` in its own sample layout (the server converts formats
  // the level step does not read to F32). The error names what failed:
  // "build" (the stream was refused) or "start" (it never ran).
  struct CaptureError {
    enum class Step { Build, Start } step;
    std::string text;
  };
  std::expected<std::unique_ptr<PulseCapture>, CaptureError> capture(const PulseDevice& device,
                                                                     PulseSamples on_samples);

  struct Impl;

 private:
  explicit PulseConnection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

// A running capture; destroying it stops the stream and its callbacks. Must
// be destroyed before its connection.
class PulseCapture {
 public:
  ~PulseCapture();
  PulseCapture(const PulseCapture&) = delete;
  PulseCapture& operator=(const PulseCapture&) = delete;

  // The server's text once the stream has failed (its device went away, the
  // server killed it); a failed stream sends nothing more. Known after a
  // drain() of its connection; asks nothing.
  const std::optional<std::string>& failure() const;

  struct Impl;
  explicit PulseCapture(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> m_impl;
};

// Descriptions made unique in list order: the second "X" becomes "X (2)".
std::vector<std::string> unique_device_names(const std::vector<std::string>& descriptions);

}  // namespace lumisk
