/*
 * Sets the parameter manager's starting configuration and fills the registry with the process-wide
 * states. The states built in place are shared objects wrapped in a guard, so their users lock
 * before touching the value; the parameter manager comes from its own factory.
 */
#include "app/states.h"

#include <memory>

namespace lumisk {

ParameterManagerConfig default_parameter_manager_config() {
  ParameterManagerConfig config;
  config.auto_sync_interval_ms = 100;
  config.max_parameters = 100;
  config.default_parameter_range = {-1.0, 1.0};
  config.enable_validation = true;
  return config;
}

void register_shared_states(StateRegistry& registry) {
  // Created before any state is registered, registered last.
  auto parameter_manager = create_parameter_manager(default_parameter_manager_config());

  registry.add(std::make_shared<Guarded<GamepadState>>(), "GamepadState");
  registry.add(std::make_shared<Guarded<PS5GyroManager>>(), "PS5GyroManager");
  registry.add(std::make_shared<Guarded<HardwareState>>(), "HardwareState");
  registry.add(std::make_shared<Guarded<TimeState>>(), "TimeState");
  registry.add(std::make_shared<Guarded<AudioState>>(), "AudioState");
  registry.add(std::make_shared<Guarded<CustomParameterControllerState>>(), "CustomParameterControllerState");
  // The optional states start out empty and are filled later. The hotkey auto-start, for example,
  // locks this slot, leaves if it already holds a manager and emplaces one otherwise.
  registry.add(std::make_shared<Guarded<std::optional<HotkeyManager>>>(), "HotkeyManager");
  registry.add(std::make_shared<Guarded<std::optional<GraphProcessor>>>(), "GraphProcessor");
  registry.add(std::make_shared<Guarded<std::optional<GraphKeyboardManager>>>(), "GraphKeyboardManager");
  registry.add(std::make_shared<Guarded<std::optional<ParameterMonitor>>>(), "ParameterMonitor");
  registry.add(std::make_shared<Guarded<std::optional<TwitchEventSubManager>>>(), "TwitchEventSubManager");
  registry.add(std::make_shared<AsyncGuarded<std::optional<LoLManager>>>(), "LoLManager");
  registry.add(std::make_shared<Guarded<std::optional<WindowsFocusMonitor>>>(), "WindowsFocusMonitor");
  // The move gives up the local pointer, so nothing after this line may use it.
  registry.add(std::move(parameter_manager), "VTSParameterManager");
}

}  // namespace lumisk
