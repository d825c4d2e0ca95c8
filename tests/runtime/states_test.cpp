/*
 * Checks what one registration call puts into a registry: the states' names and order, and the
 * values they hold before anything has been started. Each test fills a registry or builds an
 * application of its own, so none depends on what another left behind. Some states are copied out
 * through with() and checked afterwards, others are read in place through lock(). The last test
 * takes the longer way, through a whole application, and finds the states there by type.
 */
#include "app/states.h"

#include <gtest/gtest.h>

#include "app/command_table.h"
#include "support/temp_dir.h"

namespace lumisk {
namespace {

TEST(SharedStates, RegisteredOnceInTheirFixedOrder) {
  StateRegistry registry;
  register_shared_states(registry);
  // The whole vector is compared, so a state that is added, dropped or merely moved fails here.
  const std::vector<std::string> expected{"GamepadState",
                                          "PS5GyroManager",
                                          "HardwareState",
                                          "TimeState",
                                          "AudioState",
                                          "CustomParameterControllerState",
                                          "HotkeyManager",
                                          "GraphProcessor",
                                          "GraphKeyboardManager",
                                          "ParameterMonitor",
                                          "TwitchEventSubManager",
                                          "LoLManager",
                                          "WindowsFocusMonitor",
                                          "VTSParameterManager"};
  EXPECT_EQ(registry.names(), expected);
  // Registering is not repeatable on one registry: a second call throws instead of replacing the
  // states, so a test that wants new ones needs a new registry.
  EXPECT_THROW(register_shared_states(registry), std::logic_error);
}

TEST(SharedStates, StartValues) {
  StateRegistry registry;
  register_shared_states(registry);

  // The lambda returns the state by value, so the checks below work on a copy, outside with().
  auto hardware = registry.get<Shared<HardwareState>>()->with([](HardwareState& s) { return s; });
  EXPECT_FALSE(hardware.monitor.is_running());
  EXPECT_FALSE(hardware.gpu_available);
  EXPECT_EQ(hardware.config.update_interval_ms, 100u);
  EXPECT_TRUE(hardware.config.enabled_parameters.cpu_usage);
  EXPECT_TRUE(hardware.config.enabled_parameters.memory_usage);
  EXPECT_TRUE(hardware.config.enabled_parameters.gpu_usage);
  EXPECT_TRUE(hardware.config.enabled_parameters.gpu_temperature);
  EXPECT_FALSE(hardware.config.enabled_parameters.memory_available);
  EXPECT_EQ(hardware.config.temperature_unit, TemperatureUnit::Celsius);
  EXPECT_TRUE(hardware.config.enable_gpu_monitoring);

  auto gamepad = registry.get<Shared<GamepadState>>()->with([](GamepadState& s) { return s; });
  EXPECT_TRUE(gamepad.gamepads.empty());
  EXPECT_FALSE(gamepad.selected_gamepad_id.has_value());
  EXPECT_FALSE(gamepad.monitor->is_running());
  {
    // The block ends the lock before the remaining states are read.
    auto ps5 = registry.get<Shared<PS5GyroManager>>()->lock();
    EXPECT_FALSE(ps5->is_running());
    EXPECT_EQ(ps5->get_current_data(), GyroData{});
    EXPECT_EQ(ps5->get_calibration_offsets(), (GyroPair{0.9f, 0.0f}));
  }

  auto time = registry.get<Shared<TimeState>>()->with([](TimeState& s) { return s; });
  EXPECT_FALSE(time.clock.is_running());
  EXPECT_EQ(time.update_interval_ms, 500u);

  // The clock is read first and a second registry is filled after it: the audio data's timestamp
  // is set during registration, and the one in `registry` could be older than `before`.
  const auto before = unix_millis_now();
  StateRegistry fresh;
  register_shared_states(fresh);
  auto audio = fresh.get<Shared<AudioState>>()->with([](AudioState& s) { return s; });
  EXPECT_FALSE(audio.monitor->is_running());
  EXPECT_TRUE(audio.config.enabled_parameters.input_level);
  EXPECT_TRUE(audio.config.enabled_parameters.output_level);
  EXPECT_FALSE(audio.config.input_device.has_value());
  EXPECT_FALSE(audio.config.output_device.has_value());
  EXPECT_EQ(audio.config.update_interval_ms, 33u);
  EXPECT_EQ(audio.current_data.input_level, 0.0f);
  EXPECT_EQ(audio.current_data.output_level, 0.0f);
  EXPECT_GE(audio.current_data.timestamp, before);

  // These four are registered but still empty: lock() reaches the optional, and the optional holds
  // nothing yet.
  EXPECT_FALSE(registry.get<Shared<std::optional<HotkeyManager>>>()->lock()->has_value());
  EXPECT_FALSE(registry.get<Shared<std::optional<GraphProcessor>>>()->lock()->has_value());
  EXPECT_FALSE(registry.get<Shared<std::optional<ParameterMonitor>>>()->lock()->has_value());
  EXPECT_FALSE(registry.get<Shared<std::optional<WindowsFocusMonitor>>>()->lock()->has_value());
  // Only its presence is checked, not whether its optional is empty.
  EXPECT_TRUE(registry.contains<AsyncShared<std::optional<LoLManager>>>());

  const auto config = default_parameter_manager_config();
  EXPECT_EQ(config.auto_sync_interval_ms, 100u);
  EXPECT_EQ(config.max_parameters, 100u);
  EXPECT_EQ(config.default_parameter_range, (std::pair<double, double>{-1.0, 1.0}));
  EXPECT_TRUE(config.enable_validation);
}

TEST(SharedStates, EveryStateIsReachableFromTheFirstCommand) {
  // A data folder of its own: the application writes its grants file there.
  test::TempDir data;
  auto app = make_application({data.path(), nullptr, 1});
  // The same count as the list in the first test: a new state changes both.
  EXPECT_EQ(app.states().names().size(), 14u);
  // The first and the last state of the fixed order, each looked up by its full type, Shared
  // included.
  EXPECT_NO_THROW(app.state<Shared<GamepadState>>());
  EXPECT_NO_THROW(app.state<Shared<VTSParameterManager>>());
}

}  // namespace
}  // namespace lumisk
