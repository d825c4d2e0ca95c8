// Switching a source's whole parameter set on and off: one create request
// per parameter not known yet, one delete request per name. Every source
// owning a fixed set ("Gamepad", "Audio", "Hardware", "LoL", "Time", …) uses
// these two, so switching a source on twice asks VTube Studio only once.
//
// The tag names the calling source at the start of each log line
// ("[Audio] Creating 2 parameters in VTS"). Locks are taken per parameter and
// never held across an emit, so an overlapping creation of the same name may
// emit twice; the later registration wins.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/app_handle.h"
#include "runtime/command_table.h"
#include "vts_parameters/core/parameter_manager.h"
#include "vts_parameters/core/parameter_types.h"

namespace lumisk {

struct BatchOperationResult {
  std::uint64_t created = 0;  // requested and registered
  std::uint64_t skipped = 0;  // already listed by VTube Studio or registered
  std::uint64_t deleted = 0;  // were registered and are removed
  bool operator==(const BatchOperationResult&) const = default;
};

// For each definition in order: skip a known name, else emit its create
// request and register it. The definitions are not validated. An emit
// failure stops the batch with the event layer's text: that definition is
// left unregistered, the ones before it stay created, no end line is logged.
std::expected<BatchOperationResult, std::string> create_parameters_batch_now(const AppHandle& app,
                                                                             const Shared<VTSParameterManager>& manager,
                                                                             std::vector<CustomParameter> parameters,
                                                                             std::string_view tag);

// For each name in order: emit its delete request (a failed emit is ignored)
// and unregister it, counting the names that were registered.
std::expected<BatchOperationResult, std::string> delete_parameters_batch_now(const AppHandle& app,
                                                                             const Shared<VTSParameterManager>& manager,
                                                                             std::vector<std::string> names,
                                                                             std::string_view tag);

// The same for command bodies and other coroutines on the runtime. Build
// the list before the co_await: g++ 12 rejects a braced list inside it.
boost::asio::awaitable<std::expected<BatchOperationResult, std::string>> create_parameters_batch(
    AppHandle app, Shared<VTSParameterManager> manager, std::vector<CustomParameter> parameters, std::string tag);
boost::asio::awaitable<std::expected<BatchOperationResult, std::string>> delete_parameters_batch(
    AppHandle app, Shared<VTSParameterManager> manager, std::vector<std::string> names, std::string tag);

// The bodies of a source's create and delete commands: null, or the batch's
// error.
CommandTask create_parameters_command(AppHandle app, Shared<VTSParameterManager> manager,
                                      std::vector<CustomParameter> parameters, std::string tag);
CommandTask delete_parameters_command(AppHandle app, Shared<VTSParameterManager> manager,
                                      std::vector<std::string> names, std::string tag);

}  // namespace lumisk
