// The PS5 motion reader on a scripted HID device: the tilt of a report, the
// smoothing from the start-up offsets, reports that carry nothing, the
// failure count and giving up, and calibration; the commands against the
// machine's real hidapi, which finds no controller here.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <mutex>
#include <thread>
#include <variant>

#include "gamepad/gamepad_test_support.h"
#include "support/eventually.h"
#include "support/recording_sink.h"
#include "support/row_name.h"
#include "vts_parameters/controllers/gamepad/ps5/ps5_gyro_manager.h"

namespace lumisk {
namespace {

using Report = std::vector<std::uint8_t>;
// A read that fails with `text`. It is a type of its own so that the `Read` variant can tell a
// failed read from the bytes of a report.
struct Failure {
  std::string text;
};
using Read = std::variant<Report, Failure>;

// What the test and the scripted device share: the reads still to come
// (none: a time-out) and how often the controller was opened.
struct HidScript {
  // Guards the queue between the test, which pushes, and the reader's thread, which pops while the
  // test runs on.
  std::mutex mutex;
  std::deque<Read> reads;
  int opens = 0;
  std::string open_failure;

  void push(Read read) {
    std::lock_guard lock(mutex);
    reads.push_back(std::move(read));
  }
  // True as soon as the last read has been taken off the queue, which is before the reader has
  // acted on it. A test that checks the effect of that last read must still wait a little.
  bool drained() {
    std::lock_guard lock(mutex);
    return reads.empty();
  }
};

class ScriptedDevice final : public HidDevice {
 public:
  explicit ScriptedDevice(std::shared_ptr<HidScript> script) : m_script(std::move(script)) {}
  // Each call uses up one scripted entry from the front. The entry is moved out under the lock and
  // handled after it, so a test can push more reads while the reader is busy or sleeping. The
  // requested time-out is ignored.
  std::expected<std::size_t, std::string> read_timeout(std::span<std::uint8_t> buffer, int) override {
    std::optional<Read> next;
    {
      std::lock_guard lock(m_script->mutex);
      if (!m_script->reads.empty()) {
        next = std::move(m_script->reads.front());
        m_script->reads.pop_front();
      }
    }
    // An empty queue plays a read that timed out: zero bytes and no error. The short sleep keeps
    // the reader's loop from spinning, and it happens without the lock.
    if (!next) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return 0;
    }
    if (auto* failure = std::get_if<Failure>(&*next)) return std::unexpected(failure->text);
    const auto& report = std::get<Report>(*next);
    // A short report is delivered short. Only `n` bytes are written, so the rest of the caller's
    // buffer keeps what it held and the returned count alone says what is new.
    const std::size_t n = std::min(report.size(), buffer.size());
    std::copy_n(report.begin(), n, buffer.begin());
    return n;
  }

 private:
  std::shared_ptr<HidScript> m_script;
};

class ScriptedHid final : public HidLayer {
 public:
  explicit ScriptedHid(std::shared_ptr<HidScript> script) : m_script(std::move(script)) {}
  std::expected<std::unique_ptr<HidDevice>, std::string> open(std::uint16_t vendor, std::uint16_t product) override {
    std::lock_guard lock(m_script->mutex);
    // The ids are checked first, then the scripted failure, and only then is the open counted.
    // `opens` therefore counts successful opens: a failed start followed by a good one leaves it
    // at 1.
    if (vendor != 0x054C || product != 0x0CE6) return std::unexpected(std::string("wrong ids"));
    if (!m_script->open_failure.empty()) return std::unexpected(m_script->open_failure);
    ++m_script->opens;
    return std::make_unique<ScriptedDevice>(m_script);
  }

 private:
  std::shared_ptr<HidScript> m_script;
};

// A 64-byte report with id `id` and the three motion values.
Report report(std::int16_t x, std::int16_t y, std::int16_t z, std::uint8_t id = 1) {
  Report out(64, 0);
  out[0] = id;
  // Writes the low byte first. Going through the unsigned type keeps the sign bits out of the
  // shift: 8192 is 0x2000, so z puts 0x00 at 26 and 0x20 at 27.
  auto put = [&](std::size_t at, std::int16_t v) {
    out[at] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) & 0xFF);
    out[at + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8);
  };
  put(22, x);
  put(24, y);
  put(26, z);
  return out;
}

class Ps5Reader : public ::testing::Test {
 protected:
  Ps5Reader()
      : manager([s = script] {
          return std::expected<std::unique_ptr<HidLayer>, std::string>(std::make_unique<ScriptedHid>(s));
        }) {}

  std::vector<Json> readings() {
    std::vector<Json> out;
    for (const auto& e : t.sink->named(kPs5GyroEvent)) out.push_back(e.json());
    return out;
  }
  // Reads the whole list again after the wait, so the result can hold more than `count` readings.
  // The size checks in the tests thus also catch a reading too many.
  std::vector<Json> wait_readings(std::size_t count) {
    t.sink->wait_for(kPs5GyroEvent, count);
    return readings();
  }

  test::TestApp t;
  std::shared_ptr<HidScript> script = std::make_shared<HidScript>();
  // Declared last on purpose: its factory copies `script`, which must be built by then, and it is
  // destroyed first, while the application and its sink still exist.
  PS5GyroManager manager;
};

// Each report closes a quarter of the gap between the smoothed tilt and its target. A flat report
// has a raw tilt of 0, so the target is the offset 0.9: 0.9 / 4 = 0.225, then 0.225 + 0.675 / 4 =
// 0.39375, then 0.39375 + 0.50625 / 4 = 0.5203. The first event, all zeros, comes from the start
// itself.
TEST_F(Ps5Reader, SmoothsFromTheStartUpOffsets) {
  for (int i = 0; i < 3; ++i) script->push(report(0, 0, 8192));
  ASSERT_TRUE(manager.start_monitoring(t.app));
  auto events = wait_readings(4);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(json::dump(events[0]), R"({"forward_backward":0.0,"left_right":0.0,"connected":true})");
  EXPECT_EQ(json::dump(events[1]), R"({"forward_backward":0.225,"left_right":0.0,"connected":true})");
  // 0.39375 in 32-bit arithmetic.
  EXPECT_NEAR(events[2]["forward_backward"].get<double>(), 0.39375, 1e-6);
  EXPECT_NEAR(events[3]["forward_backward"].get<double>(), 0.5203, 0.0001);
  EXPECT_EQ(events[3]["left_right"], 0.0);

  // Calibration answers the adjustment; the offsets carry it.
  const auto current = manager.get_current_data();
  // The three reports are used up and time-outs leave the tilt alone, so `current` is still the
  // value calibration works on. With about 0.5203 the adjustment is -0.5203 and the forward offset
  // becomes about 0.3797.
  auto adjustment = manager.calibrate_current_position();
  ASSERT_TRUE(adjustment);
  EXPECT_EQ(adjustment->first, -current.forward_backward);
  EXPECT_EQ(manager.get_calibration_offsets().first, 0.9f - current.forward_backward);
  manager.reset_calibration();
  EXPECT_EQ(json::dump(json::write(manager.get_calibration_offsets())), "[0.9,0.0]");

  // The closing event is read without a wait, so it must have been sent by the time the stop
  // returns.
  manager.stop_monitoring();
  EXPECT_EQ(json::dump(readings().back()), R"({"forward_backward":0.0,"left_right":0.0,"connected":false})");
  EXPECT_EQ(manager.get_current_data(), GyroData{});
  EXPECT_FALSE(manager.is_running());
}

TEST_F(Ps5Reader, ReportsWithoutTiltOrOfAnotherIdChangeNothing) {
  ASSERT_TRUE(manager.start_monitoring(t.app));
  script->push(report(0, 0, 8192));
  // Waits until the first report is smoothed to 0.225, so that the reports which follow meet a
  // known state.
  wait_readings(2);
  script->push(Report(10, 0));                    // all zero: no gravity vector
  script->push(Report{1});                        // a one-byte report of id 1
  script->push(report(0, 8192, 0, /*id=*/0x31));  // another report id
  script->push(report(0, 0, 8192));
  // One start event and two used reports make three. Had one of the skipped reports been used,
  // there would be a further event or a value other than the second smoothing step.
  auto events = wait_readings(3);
  ASSERT_EQ(events.size(), 3u);
  // The next used report steps on from where the smoothing was.
  EXPECT_EQ(json::dump(events[2]), R"({"forward_backward":0.39374998,"left_right":0.0,"connected":true})");
  test::quiet_period(std::chrono::milliseconds(50));
  EXPECT_EQ(readings().size(), 3u);
}

TEST_F(Ps5Reader, FiftyFailedReadsInARowEndTheReader) {
  for (int i = 0; i < 49; ++i) script->push(Failure{"I/O error"});
  script->push(Report{0x31});  // any read of at least one byte resets the count
  for (int i = 0; i < 49; ++i) script->push(Failure{"I/O error"});
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(manager.start_monitoring(t.app));
  // The drained queue only shows that the 98th failure was taken. The pause after it gives the
  // reader time to count it before the test claims that the reader is still running.
  ASSERT_TRUE(test::eventually([&] { return script->drained(); }));
  test::quiet_period(std::chrono::milliseconds(100));
  EXPECT_TRUE(manager.is_running());
  EXPECT_EQ(readings().size(), 1u);

  // The fiftieth failure in a row. The time-outs during the pause returned zero bytes and must not
  // have reset the count, or this one would be logged as 1/50.
  script->push(Failure{"I/O error"});
  ASSERT_TRUE(test::eventually([&] { return !manager.is_running(); }));
  auto events = wait_readings(2);
  const auto err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(json::dump(events[1]), R"({"forward_backward":0.0,"left_right":0.0,"connected":false})");
  EXPECT_NE(err.find("Failed to read from PS5 controller: I/O error (failure 49/50)\n"), std::string::npos);
  EXPECT_NE(err.find("Failed to read from PS5 controller: I/O error (failure 50/50)\n"
                     "Too many consecutive failures, assuming controller disconnected\n"),
            std::string::npos);
  // A reader that ended by itself refuses calibration with the same text as one that was never
  // started.
  EXPECT_EQ(manager.calibrate_current_position().error(), "Cannot calibrate: monitoring is not active");

  // The next start opens the controller again.
  ASSERT_TRUE(manager.start_monitoring(t.app));
  EXPECT_TRUE(manager.is_running());
  EXPECT_EQ(script->opens, 2);
}

TEST_F(Ps5Reader, StartAndStopAreHarmlessTwiceAndFailuresChangeNothing) {
  EXPECT_EQ(manager.calibrate_current_position().error(), "Cannot calibrate: monitoring is not active");
  manager.stop_monitoring();
  EXPECT_TRUE(readings().empty());

  script->open_failure = "no device";
  auto failed = manager.start_monitoring(t.app);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Failed to open PS5 DualSense controller: no device. Make sure it's connected via USB.");
  EXPECT_FALSE(manager.is_running());
  EXPECT_TRUE(readings().empty());

  script->open_failure.clear();
  ASSERT_TRUE(manager.start_monitoring(t.app));
  ASSERT_TRUE(manager.start_monitoring(t.app));
  // The second start succeeds without opening the device again and without a second start event.
  EXPECT_EQ(script->opens, 1);
  EXPECT_EQ(readings().size(), 1u);
}

struct OpenFailureRow {
  const char* name;
  const char* layer_text;
  const char* expected;
};

class Ps5OpenFailure : public Ps5Reader, public ::testing::WithParamInterface<OpenFailureRow> {};

TEST_P(Ps5OpenFailure, TheOpenFailureHasOneFullStopBeforeTheAdvice) {
  // The manager adds its own full stop before the advice, so a stop or a stop and a space at the
  // end of the layer's text has to go first: "device busy. " must not give "device busy. . Make
  // sure".
  const OpenFailureRow& row = GetParam();
  script->open_failure = row.layer_text;
  const auto failed = manager.start_monitoring(t.app);
  ASSERT_FALSE(failed) << row.layer_text;
  EXPECT_EQ(failed.error(), row.expected);
  EXPECT_FALSE(manager.is_running());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Ps5OpenFailure,
    ::testing::Values(
        // hidapi's own text ends with a stop.
        OpenFailureRow{"HidapisTextWithItsStop", "No HID devices with requested VID/PID found in the system.",
                       "Failed to open PS5 DualSense controller: No HID devices with requested VID/PID found in the "
                       "system. Make sure it's connected via USB."},
        OpenFailureRow{"NoStop", "no device",
                       "Failed to open PS5 DualSense controller: no device. Make sure it's connected via USB."},
        OpenFailureRow{"AStopAndASpace", "device busy. ",
                       "Failed to open PS5 DualSense controller: device busy. Make sure it's connected via USB."}),
    test::RowName{});

// Here the factory fails, before there is a layer to open a device with. The message has another
// prefix and carries no advice about the cable.
TEST(Ps5Layer, AnHidLayerThatCannotStartIsReported) {
  test::TestApp t;
  PS5GyroManager manager(
      [] { return std::expected<std::unique_ptr<HidLayer>, std::string>(std::unexpected("no hidraw")); });
  EXPECT_EQ(manager.start_monitoring(t.app).error(), "Failed to initialize HID API: no hidraw");
}

// The three counts are divided by 8192 before use, so 8192 stands for 1.0. The expected angles are
// fractions of ninety degrees: 5793 / 8192 is about 0.7071 on both y and z, which is 45 degrees
// and so 0.5.
struct TiltRow {
  const char* name;
  std::int16_t x, y, z;
  float forward_backward, left_right;
};

class Ps5Tilt : public ::testing::TestWithParam<TiltRow> {};

TEST_P(Ps5Tilt, AnglesOverNinety) {
  const auto& row = GetParam();
  const auto [fb, lr] = ps5_raw_tilt(row.x / 8192.0f, row.y / 8192.0f, row.z / 8192.0f);
  EXPECT_NEAR(fb, row.forward_backward, 1e-4f);
  EXPECT_NEAR(lr, row.left_right, 1e-4f);
}

INSTANTIATE_TEST_SUITE_P(Rows, Ps5Tilt,
                         ::testing::Values(TiltRow{"Flat", 0, 0, 8192, 0.0f, 0.0f},
                                           TiltRow{"OnItsSide", 8192, 0, 0, 0.0f, -1.0f},
                                           TiltRow{"Upright", 0, 8192, 0, 1.0f, 0.0f},
                                           TiltRow{"FortyFiveDegrees", 0, 5793, 5793, 0.5f, 0.0f},
                                           TiltRow{"TiltedBackwards", 0, -5793, 5793, -0.5f, 0.0f}),
                         test::RowName{});

TEST(Ps5Commands, WithoutAControllerNothingStarts) {
  test::TestApp t;
  auto call = [&](const char* name) { return test::call_command(t.app, name); };
  EXPECT_EQ(json::dump(call("get_ps5_gyro_calibration").value), "[0.9,0.0]");
  auto started = call("start_ps5_gyro_monitoring");
  ASSERT_FALSE(started.ok);
  const auto text = started.value.get<std::string>();
  EXPECT_TRUE(text.starts_with("Failed to open PS5 DualSense controller: ") ||
              text.starts_with("Failed to initialize HID API: "))
      << text;
  // Only the failure to open ends with the advice; when hidapi itself cannot start, the text has
  // another form. Either is accepted, as the outcome depends on the machine.
  EXPECT_TRUE(text.ends_with(". Make sure it's connected via USB.") || text.starts_with("Failed to initialize"))
      << text;
  EXPECT_EQ(call("is_ps5_gyro_monitoring").value, false);
  EXPECT_EQ(json::dump(call("get_ps5_gyro_data").value),
            R"({"forward_backward":0.0,"left_right":0.0,"connected":false})");
  EXPECT_EQ(call("calibrate_ps5_gyro").value, "Cannot calibrate: monitoring is not active");
  EXPECT_EQ(call("stop_ps5_gyro_monitoring").value, Json(nullptr));
  EXPECT_EQ(call("reset_ps5_gyro_calibration").value, Json(nullptr));
  // A failed start, a stop with nothing running and a reset must all leave the page without an
  // event.
  EXPECT_TRUE(t.sink->all().empty());
}

}  // namespace
}  // namespace lumisk
