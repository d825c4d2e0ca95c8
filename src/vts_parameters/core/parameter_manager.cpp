/*
 * Builds the registry and answers or changes which parameter names it knows. The free functions
 * take the manager lock first and reach the state through it, so a lookup or change finishes
 * before another holder of that lock begins.
 */
#include "vts_parameters/core/parameter_manager.h"

#include <memory>

namespace lumisk {

VTSParameterManager::VTSParameterManager(ParameterManagerConfig config)
    : m_state(std::make_shared<Guarded<ParameterManagerState>>()),
      m_config(std::make_shared<Guarded<ParameterManagerConfig>>(config)) {}

bool VTSParameterManager::parameter_exists(std::string_view name) const {
  return m_state->with([&](const ParameterManagerState& state) {
    // Either map is enough: a name can be in both, or only in the created ones until a listing
    // includes it.
    return state.active_parameters.contains(name) || state.custom_parameters.contains(name);
  });
}

Shared<VTSParameterManager> create_parameter_manager(std::optional<ParameterManagerConfig> config) {
  return std::make_shared<Guarded<VTSParameterManager>>(config.value_or(ParameterManagerConfig{}));
}

bool parameter_exists(const Shared<VTSParameterManager>& manager, std::string_view name) {
  // The temporary lock lives to the end of the full expression, so it covers the whole lookup.
  return manager->lock()->parameter_exists(name);
}

void register_custom_parameter(const Shared<VTSParameterManager>& manager, CustomParameter parameter) {
  with_parameter_state(manager, [&](ParameterManagerState& state) {
    // The key is copied out first because the same call moves the definition that holds it.
    std::string name = parameter.parameter_name;
    state.custom_parameters.insert_or_assign(std::move(name), std::move(parameter));
  });
}

bool unregister_custom_parameter(const Shared<VTSParameterManager>& manager, std::string_view name) {
  return with_parameter_state(manager, [&](ParameterManagerState& state) {
    auto it = state.custom_parameters.find(name);
    if (it == state.custom_parameters.end()) return false;
    state.custom_parameters.erase(it);
    return true;
  });
}

}  // namespace lumisk
