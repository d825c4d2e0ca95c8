// What other subsystems use of the parameter core: the shared records, the
// registry (Shared<VTSParameterManager>, handed to commands by type), the
// checks, the parameter request with its builders, the batch create and
// delete of a source's parameter set, and the checked single create and
// inject. Everything here may be called from any thread; the awaitable batch
// forms from coroutines on the runtime.
//
// A source's life with the core:
//   switched on:   co_await create_parameters_batch(app, manager, definitions, "Audio");
//   every tick:    emit_parameter_request(app, inject_request(values, {InjectType::InjectParameterValues,
//                                                                    false, InjectMode::Set}));
//   switched off:  co_await delete_parameters_batch(app, manager, names, "Audio");
// A controller that creates one parameter of its own checks
// `manager->lock()->parameter_exists(name)`, emits create_parameter_request
// and then calls register_custom_parameter; deleting, it emits
// delete_parameter_request and calls unregister_custom_parameter.
#pragma once

#include "vts_parameters/core/batch_operations.h"
#include "vts_parameters/core/parameter_manager.h"
#include "vts_parameters/core/parameter_operations.h"
#include "vts_parameters/core/parameter_request.h"
#include "vts_parameters/core/parameter_types.h"
#include "vts_parameters/core/parameter_validation.h"
