/*
 * Turns a DualSense's raw HID reports into smoothed tilt readings and emits each one as an event.
 * A start opens the device and moves it into a reader thread, where read_loop fetches reports and
 * process_report calibrates, smooths and publishes them. The manager and that thread exchange data
 * only through Shared, whose mutexes each guard one value and are never nested. Smoothing is
 * cleared before a new reader starts, while calibration offsets carry over from run to run.
 */
#include "vts_parameters/controllers/gamepad/ps5/ps5_gyro_manager.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <numbers>
#include <string>
#include <string_view>
#include <system_error>

#include "runtime/background.h"
#include "runtime/log.h"
#include "runtime/thread_name.h"

namespace lumisk {

struct PS5GyroManager::Shared {
  mutable std::mutex current_mutex;
  GyroData current_data;
  mutable std::mutex smoothed_mutex;
  GyroPair smoothed_values{0.0f, 0.0f};
  mutable std::mutex offsets_mutex;
  GyroPair calibration_offsets = kDefaultOffsets;

  // Returns a copy made under the lock, so both tilts and the connected flag belong to the same
  // reading.
  GyroData current() const {
    std::lock_guard lock(current_mutex);
    return current_data;
  }
  void set_current(const GyroData& data) {
    std::lock_guard lock(current_mutex);
    current_data = data;
  }
};

namespace {

// Share of the remaining gap closed per report: with a target of 0.8, a value at 0 moves to 0.2,
// then 0.35, then 0.4625.
constexpr float kSmoothing = 0.25f;
constexpr float kCountsPerUnit = 8192.0f;  // 2^13 counts make 1.0
// Position of each axis's low byte; the high byte follows it, so the three axes fill bytes 22 to
// 27.
constexpr std::size_t kXOffset = 22;
constexpr std::size_t kYOffset = 24;
constexpr std::size_t kZOffset = 26;
constexpr std::uint8_t kReportId = 1;

// Joins two little-endian bytes and reinterprets them as signed: 0x00 then 0xE0 gives 0xE000,
// which is -8192 and so -1.0. The byte after at must also lie inside the report.
float read_axis(const std::array<std::uint8_t, PS5GyroManager::kReportSize>& report, std::size_t at) {
  const auto raw = static_cast<std::int16_t>(static_cast<std::uint16_t>(report[at] | (report[at + 1] << 8)));
  return static_cast<float>(raw) / kCountsPerUnit;
}

void emit_data(const AppHandle& app, const GyroData& data, std::string_view failure_line) {
  if (auto sent = app.emit(kPs5GyroEvent, json::write(data)); !sent)
    log_error_line(std::string(failure_line) + sent.error());
}

// The smoothing step towards the calibrated, limited target.
float smoothing_step(float smoothed, float raw, float offset) {
  // The second clamp is needed because the offset can push the sum out of range: raw 0.5 with
  // offset 0.9 gives 1.4, limited to 1.0. From a smoothed 0.6 the step is then 0.1.
  const float target = std::clamp(std::clamp(raw, -1.0f, 1.0f) + offset, -1.0f, 1.0f);
  return (target - smoothed) * kSmoothing;
}

void process_report(const AppHandle& app, PS5GyroManager::Shared& shared,
                    const std::array<std::uint8_t, PS5GyroManager::kReportSize>& report) {
  const auto [fb_raw, lr_raw] =
      ps5_raw_tilt(read_axis(report, kXOffset), read_axis(report, kYOffset), read_axis(report, kZOffset));
  // A report without a gravity vector (all three zero, as a short report
  // leaves them) has no tilt: kept, it would poison the smoothing for good.
  if (std::isnan(fb_raw) || std::isnan(lr_raw)) return;
  GyroPair offsets;
  {
    // Copied out so that no lock is held during the arithmetic; a calibration made after this
    // point takes effect with the next report.
    std::lock_guard lock(shared.offsets_mutex);
    offsets = shared.calibration_offsets;
  }
  GyroPair smoothed;
  {
    std::lock_guard lock(shared.smoothed_mutex);
    smoothed = shared.smoothed_values;
  }
  const float fb_step = smoothing_step(smoothed.first, fb_raw, offsets.first);
  const float lr_step = smoothing_step(smoothed.second, lr_raw, offsets.second);
  {
    // Adding steps computed outside the lock is sound because the reader is the only writer during
    // a run: start and stop clear these values only after the reader has ended.
    std::lock_guard lock(shared.smoothed_mutex);
    shared.smoothed_values.first += fb_step;
    shared.smoothed_values.second += lr_step;
    smoothed = shared.smoothed_values;
  }
  shared.set_current({smoothed.first, smoothed.second, true});
  emit_data(app, shared.current(), "Failed to emit gyro data: ");
}

void read_loop(const AppHandle& app, PS5GyroManager::Shared& shared, HidDevice& device, const PollingThread::Run& run) {
  log("✅ PS5 DualSense gyro monitoring started (USB)");
  std::uint32_t failures = 0;
  std::array<std::uint8_t, PS5GyroManager::kReportSize> report{};
  // A pause after each read; a stop ends it at once.
  TickSchedule passes(std::chrono::milliseconds(PS5GyroManager::kPauseMs), CatchUp::Pause);
  while (run.wait_until(passes.next())) {
    // Clearing first means a short report leaves zeros behind it, not axis bytes from the previous
    // report.
    report.fill(0);
    auto read = device.read_timeout(report, PS5GyroManager::kReadTimeoutMs);
    if (!read) {
      ++failures;
      log_error("Failed to read from PS5 controller: {} (failure {}/{})", read.error(), failures,
                PS5GyroManager::kMaxFailures);
      if (failures >= PS5GyroManager::kMaxFailures) {
        log_error_line("Too many consecutive failures, assuming controller disconnected");
        // Gave up: say so, so that the next start opens the controller again.
        run.give_up();
        break;
      }
    } else if (*read > 0) {
      // Data of any report id resets the count. A read of 0 bytes neither resets nor raises it, so
      // failures separated only by empty reads still add up to the limit.
      failures = 0;
      if (report[0] == kReportId) process_report(app, shared, report);
    }
  }
  // Reached both after a stop and after giving up, so listeners get a last zeroed reading with
  // connected false either way.
  shared.set_current({});
  emit_data(app, shared.current(), "Failed to emit final gyro data: ");
  log("🔴 PS5 DualSense gyro monitoring stopped");
}

}  // namespace

// Each axis is compared with the length of the other two, so the scale of the input cancels out.
// With x 0 and y and z both 1 the angle is 45 degrees, giving 0.5; y alone divides by zero, which
// atan turns into 90 degrees and 1. Dividing by -pi flips the left/right sign, so x alone at 1
// gives -1.
GyroPair ps5_raw_tilt(float x, float y, float z) {
  constexpr float pi = std::numbers::pi_v<float>;
  const float forward_backward = std::atan(y / std::sqrt(x * x + z * z)) * 180.0f / pi / 90.0f;
  const float left_right = std::atan(x / std::sqrt(y * y + z * z)) * 180.0f / (-pi) / 90.0f;
  return {forward_backward, left_right};
}

PS5GyroManager::PS5GyroManager(HidLayerFactory hid) : m_hid(std::move(hid)), m_shared(std::make_shared<Shared>()) {}

PS5GyroManager::~PS5GyroManager() { m_reader.end(); }

std::expected<void, std::string> PS5GyroManager::start_monitoring(AppHandle app) {
  // A running reader keeps the app handle it was started with; the one passed here is dropped.
  if (m_reader.is_running()) return {};
  // A reader that gave up has ended, or is about to; its smoothing goes
  // with it, as a stop would have done.
  m_reader.end();
  {
    std::lock_guard lock(m_shared->smoothed_mutex);
    m_shared->smoothed_values = {0.0f, 0.0f};
  }
  auto layer = m_hid();
  if (!layer) return std::unexpected("Failed to initialize HID API: " + layer.error());
  auto device = (*layer)->open(kVendorId, kProductId);
  if (!device) {
    // hidapi ends its own text with a full stop ("...found in the system."):
    // one stop before the advice, not two.
    std::string_view reason = device.error();
    while (!reason.empty() && (reason.back() == '.' || reason.back() == ' ')) reason.remove_suffix(1);
    return std::unexpected("Failed to open PS5 DualSense controller: " + std::string(reason) +
                           ". Make sure it's connected via USB.");
  }
  log("✅ PS5 DualSense found via USB");
  {
    // Marked and emitted before the thread exists, so this event precedes the reader's first one.
    std::lock_guard lock(m_shared->current_mutex);
    m_shared->current_data.connected = true;
  }
  emit_data(app, m_shared->current(), "Failed to emit initial gyro data: ");
  // The closure owns the app handle and the device and shares the state, but holds no pointer to
  // the manager. The emit above must come first, since app is moved from here.
  auto started = m_reader.start(
      [app = std::move(app), shared = m_shared, device = std::move(*device)](const PollingThread::Run& run) {
        name_this_thread("lumisk-ps5");
        read_loop(app, *shared, *device, run);
      });
  // The system's own text, once, as the thread's constructor would throw it.
  if (!started) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  return {};
}

void PS5GyroManager::stop_monitoring() {
  // Asked before end(), after which the reader no longer counts as running.
  const bool was_running = m_reader.is_running();
  // Waits for the reader, or only joins one that gave up.
  m_reader.end();
  if (!was_running) return;
  m_shared->set_current({});
  std::lock_guard lock(m_shared->smoothed_mutex);
  m_shared->smoothed_values = {0.0f, 0.0f};
}

bool PS5GyroManager::is_running() const { return m_reader.is_running(); }

GyroData PS5GyroManager::get_current_data() const { return m_shared->current(); }

GyroPair PS5GyroManager::get_calibration_offsets() const {
  std::lock_guard lock(m_shared->offsets_mutex);
  return m_shared->calibration_offsets;
}

void PS5GyroManager::reset_calibration() {
  std::lock_guard lock(m_shared->offsets_mutex);
  m_shared->calibration_offsets = kDefaultOffsets;
}

std::expected<GyroPair, std::string> PS5GyroManager::calibrate_current_position() {
  if (!m_reader.is_running()) return std::unexpected(std::string("Cannot calibrate: monitoring is not active"));
  const GyroData current = m_shared->current();
  if (!current.connected) return std::unexpected(std::string("Cannot calibrate: controller not connected"));
  std::lock_guard lock(m_shared->offsets_mutex);
  // The reading already contains the old offset, so it is subtracted from that offset instead of
  // replacing it. With offset 0.9 and raw -0.6 the settled reading is 0.3; the offset becomes 0.6
  // and the target 0. The answer is the change, -0.3, not the new total. Readings then glide to
  // neutral through the smoothing.
  m_shared->calibration_offsets.first -= current.forward_backward;
  m_shared->calibration_offsets.second -= current.left_right;
  return GyroPair{-current.forward_backward, -current.left_right};
}

}  // namespace lumisk
