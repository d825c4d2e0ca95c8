#pragma once

namespace lumisk {

struct MotionValues {
  double gyro_x = 0, gyro_y = 0, gyro_z = 0;
  double accel_x = 0, accel_y = 0, accel_z = 0;
};

// The PS5 motion reader: stopped, no device open, values and offsets zero.
class PS5GyroManager {
 public:
  PS5GyroManager() = default;
  bool is_running() const { return m_running; }
  bool has_device() const { return m_device_open; }
  const MotionValues& motion() const { return m_motion; }
  const MotionValues& calibration() const { return m_calibration; }

 private:
  bool m_running = false;
  bool m_device_open = false;
  MotionValues m_motion;
  MotionValues m_calibration;
};

}  // namespace lumisk
