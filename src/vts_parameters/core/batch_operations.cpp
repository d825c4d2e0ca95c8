/*
 * Sends one request per definition or name and keeps the manager's registry in step with what was
 * sent. The two _now functions hold the loops; the coroutines and command bodies below only wrap
 * them and convert the result. A name is registered once its request has been emitted, without
 * waiting for an answer from VTube Studio, so the registry records what was asked for. Creation
 * gives up at the first failed emit, while deletion goes through the whole list whatever the emits
 * return.
 */
#include "vts_parameters/core/batch_operations.h"

#include "runtime/log.h"
#include "vts_parameters/core/parameter_request.h"

namespace lumisk {

std::expected<BatchOperationResult, std::string> create_parameters_batch_now(const AppHandle& app,
                                                                             const Shared<VTSParameterManager>& manager,
                                                                             std::vector<CustomParameter> parameters,
                                                                             std::string_view tag) {
  log("[{}] Creating {} parameters in VTS", tag, parameters.size());
  BatchOperationResult result;
  for (auto& parameter : parameters) {
    if (parameter_exists(manager, parameter.parameter_name)) {
      log("[{}] Parameter {} already exists, skipping", tag, parameter.parameter_name);
      ++result.skipped;
      continue;
    }
    // The emit comes before the registration: a name registered first would be skipped by a retry,
    // although its request never left. With three new definitions and a failure on the second,
    // only the first is registered, and a full retry then ends with 2 created and 1 skipped.
    if (auto sent = emit_parameter_request(app, create_parameter_request(parameter)); !sent) {
      return std::unexpected(std::move(sent.error()));
    }
    // Moves the definition out of the list, so nothing later in the loop body may read it.
    register_custom_parameter(manager, std::move(parameter));
    ++result.created;
  }
  log("[{}] Controller toggled ON - {} parameters created, {} skipped", tag, result.created, result.skipped);
  return result;
}

std::expected<BatchOperationResult, std::string> delete_parameters_batch_now(const AppHandle& app,
                                                                             const Shared<VTSParameterManager>& manager,
                                                                             std::vector<std::string> names,
                                                                             std::string_view tag) {
  BatchOperationResult result;
  for (const auto& name : names) {
    // A lost delete request must not keep the name registered.
    (void)emit_parameter_request(app, delete_parameter_request(name));
    // A request goes out for unregistered names too, but they are not counted: two names of which
    // one is registered give two requests and deleted = 1.
    if (unregister_custom_parameter(manager, name)) ++result.deleted;
  }
  log("[{}] Controller toggled OFF - {} parameters deleted", tag, result.deleted);
  return result;
}

boost::asio::awaitable<std::expected<BatchOperationResult, std::string>> create_parameters_batch(
    AppHandle app, Shared<VTSParameterManager> manager, std::vector<CustomParameter> parameters, std::string tag) {
  // The arguments are taken by value because an awaitable starts only when awaited; they must live
  // in the coroutine frame until then.
  co_return create_parameters_batch_now(app, manager, std::move(parameters), tag);
}

boost::asio::awaitable<std::expected<BatchOperationResult, std::string>> delete_parameters_batch(
    AppHandle app, Shared<VTSParameterManager> manager, std::vector<std::string> names, std::string tag) {
  co_return delete_parameters_batch_now(app, manager, std::move(names), tag);
}

CommandTask create_parameters_command(AppHandle app, Shared<VTSParameterManager> manager,
                                      std::vector<CustomParameter> parameters, std::string tag) {
  auto created = create_parameters_batch_now(app, manager, std::move(parameters), tag);
  // The page gets only the error text; definitions created before the failure stay registered.
  if (!created) co_return command_error(std::move(created.error()));
  co_return ok_null();
}

CommandTask delete_parameters_command(AppHandle app, Shared<VTSParameterManager> manager,
                                      std::vector<std::string> names, std::string tag) {
  auto deleted = delete_parameters_batch_now(app, manager, std::move(names), tag);
  if (!deleted) co_return command_error(std::move(deleted.error()));
  co_return ok_null();
}

}  // namespace lumisk
