// The PS5 motion reader: a DualSense on USB, read through the HID layer by
// one reader thread that turns the controller's gravity vector into two tilt
// values (forward/backward, left/right; -1 to 1), adds the calibration
// offsets, smooths them and publishes each reading as "ps5-gyro-data".
//
// Threads: the manager's methods are called by the PS5 commands with the
// manager's own lock held; the reader never takes that lock, only the locks
// of the parts it shares (one at a time), so a stop may wait for it.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "json/record.h"
#include "runtime/app_handle.h"
#include "runtime/polling_thread.h"
#include "vts_parameters/controllers/gamepad/ps5/hid_layer.h"

namespace lumisk {

struct GyroData {
  float forward_backward = 0.0f;
  float left_right = 0.0f;
  bool connected = false;

  static constexpr std::string_view json_name = "GyroData";
  static constexpr auto json_fields() {
    return std::tuple{json::field("forward_backward", &GyroData::forward_backward),
                      json::field("left_right", &GyroData::left_right), json::field("connected", &GyroData::connected)};
  }
  bool operator==(const GyroData&) const = default;
};

// Forward/backward first, left/right second.
using GyroPair = std::pair<float, float>;

inline constexpr std::string_view kPs5GyroEvent = "ps5-gyro-data";

class PS5GyroManager {
 public:
  static constexpr std::uint16_t kVendorId = 0x054C;
  static constexpr std::uint16_t kProductId = 0x0CE6;
  static constexpr std::size_t kReportSize = 64;
  static constexpr int kReadTimeoutMs = 100;
  static constexpr int kPauseMs = 16;
  static constexpr std::uint32_t kMaxFailures = 50;
  // The controller lies flat with the calibration at rest.
  static constexpr GyroPair kDefaultOffsets{0.9f, 0.0f};

  explicit PS5GyroManager(HidLayerFactory hid = create_hidapi_layer);
  // Stops the reader and waits for it.
  ~PS5GyroManager();
  PS5GyroManager(const PS5GyroManager&) = delete;
  PS5GyroManager& operator=(const PS5GyroManager&) = delete;

  // Opens the controller and starts the reader; succeeds at once while
  // running. A reader that gave up (50 failed reads) has ended its run: it
  // is joined and the controller opened again.
  std::expected<void, std::string> start_monitoring(AppHandle app);
  // Ends the run and waits for the reader (at most one read time-out; a
  // pause ends at once), then zeroes the reading and the smoothing.
  void stop_monitoring();
  bool is_running() const;
  GyroData get_current_data() const;
  GyroPair get_calibration_offsets() const;
  void reset_calibration();
  // Makes the current reading the neutral position; answers the amount
  // added to the offsets.
  std::expected<GyroPair, std::string> calibrate_current_position();

  struct Shared;

 private:
  HidLayerFactory m_hid;
  std::shared_ptr<Shared> m_shared;
  PollingThread m_reader;
};

// The two raw tilt values of one report's x, y and z (each already divided
// by 8192): the angles in degrees divided by 90, in 32-bit arithmetic. Not
// numbers when x, y and z are all 0.
GyroPair ps5_raw_tilt(float x, float y, float z);

}  // namespace lumisk
