// The parameter registry: what VTube Studio last listed, what this program
// created, the parameter groups and the connection flag the page reported.
//
// One registry exists, registered as Shared<VTSParameterManager>. Three
// locks: the manager lock (the Guarded around the manager), then the state
// lock, and the configuration lock only after the manager lock and released
// before the state lock. No lock is held across an emit or a suspension.
// Any thread may call these functions.
//
// C++ mutexes are not poisoned by a failed holder (RAII releases them), so
// none of these operations can fail on a lock.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "runtime/guarded.h"
#include "vts_parameters/core/parameter_types.h"

namespace lumisk {

class VTSParameterManager {
 public:
  explicit VTSParameterManager(ParameterManagerConfig config);

  // True when `name` (exact bytes) is listed by VTube Studio or registered as
  // created. The caller holds the manager lock; the state lock is taken here.
  bool parameter_exists(std::string_view name) const;

  const Shared<ParameterManagerState>& state() const { return m_state; }
  const Shared<ParameterManagerConfig>& config() const { return m_config; }

 private:
  Shared<ParameterManagerState> m_state;
  Shared<ParameterManagerConfig> m_config;
};

// The registry behind its manager lock. Without a configuration the defaults
// (100 ms, 100 parameters, validation on, range -1..1) are stored.
Shared<VTSParameterManager> create_parameter_manager(std::optional<ParameterManagerConfig> config = std::nullopt);

// Runs `f(ParameterManagerState&)` under the manager lock, then the state lock.
template <class F>
auto with_parameter_state(const Shared<VTSParameterManager>& manager, F&& f) {
  auto locked = manager->lock();
  return locked->state()->with(std::forward<F>(f));
}

// Under the manager lock: whether the name is known (see parameter_exists).
bool parameter_exists(const Shared<VTSParameterManager>& manager, std::string_view name);

// Inserts the definition under its name, replacing an entry of that name.
// Leaves last_sync alone.
void register_custom_parameter(const Shared<VTSParameterManager>& manager, CustomParameter parameter);

// Removes the name from the created parameters; true when it was there.
// Leaves last_sync alone.
bool unregister_custom_parameter(const Shared<VTSParameterManager>& manager, std::string_view name);

}  // namespace lumisk
