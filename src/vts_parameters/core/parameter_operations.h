// The two checked operations behind the single-create and inject commands,
// for any caller that wants their checks and texts.
#pragma once

#include <expected>
#include <span>
#include <string>

#include "runtime/app_handle.h"
#include "vts_parameters/core/parameter_manager.h"
#include "vts_parameters/core/parameter_types.h"

namespace lumisk {

// Validates the definition (its ParameterError text on failure), refuses a
// known name ("Parameter '{name}' already exists"), emits the create request
// and registers the definition, setting last_sync. The existence check and
// the registration are separate holdings of the locks with the emit between
// them. An emit failure leaves the parameter unregistered.
std::expected<void, std::string> create_custom_parameter(const AppHandle& app,
                                                         const Shared<VTSParameterManager>& manager,
                                                         const CustomParameter& parameter);

// Every id must be non-blank after Unicode white-space trimming ("Parameter
// ID cannot be empty") and every value finite ("Parameter value must be
// finite"), the id tested before the value; the first bad element fails the
// whole call and nothing is emitted. Then one "inject_parameter_data" request
// with "mode" "set", each element {id, value, weight} with an absent weight
// sent as 1.0. The registry is not consulted.
std::expected<void, std::string> inject_parameter_values(const AppHandle& app, std::span<const ParameterValue> values,
                                                         bool face_found);

}  // namespace lumisk
