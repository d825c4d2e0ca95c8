#include "vts_parameters/controllers/manual/controller_polling.h"

#include <boost/asio/co_spawn.hpp>

#include "runtime/background.h"
#include "runtime/runtime.h"
#include "runtime/spawn_logged.h"
#include "vts_parameters/core/parameter_request.h"

namespace lumisk {
namespace {

enum class Pass { Continue, End };

// One look at the controller, all under the lock; the emit too, so that a
// repeat can never go out after the inject of a newer value.
Pass poll_once(const AppHandle& app, const std::string& id, const RunGate::Run& run,
               CustomParameterControllerState& state) {
  const auto it = state.controllers.find(id);
  if (it == state.controllers.end() || !it->second.is_active || !it->second.polling_enabled) {
    run.give_up();
    state.polled.erase(id);
    return Pass::End;
  }
  const auto& controller = it->second;
  if (!controller.last_update) return Pass::Continue;
  const auto now = std::chrono::system_clock::now();
  // A clock set back behind the change sends nothing until it has passed it.
  if (now < *controller.last_update) return Pass::Continue;
  const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(now - *controller.last_update);
  if (age > kControllerQuietPeriod) {
    // A failed emit is tried again at the next tick.
    (void)emit_parameter_request(app, controller_inject_request(controller.parameter_name, controller.current_value));
  }
  return Pass::Continue;
}

asio::awaitable<void> poll_controller(AppHandle app, std::string id, Shared<CustomParameterControllerState> state,
                                      RunGate::Run run) {
  try {
    // Ticks at fixed steps from the start. After a stall (a suspended
    // machine, a busy thread) the next tick is a whole period on: missed
    // ticks are not made up by repeats sent back to back.
    TickSchedule ticks(kControllerPollInterval, CatchUp::Skip);
    for (;;) {
      if (!co_await run.async_wait_until(ticks.next())) co_return;
      const Pass pass = state->with([&](CustomParameterControllerState& s) { return poll_once(app, id, run, s); });
      if (pass == Pass::End) co_return;
    }
  } catch (...) {
    // A task that failed no longer polls: the next start may begin another.
    state->with([&](CustomParameterControllerState& s) {
      run.give_up();
      s.polled.erase(id);
    });
    throw;
  }
}

}  // namespace

Json controller_inject_request(const std::string& parameter_name, double value) {
  const ParameterValue entry{parameter_name, value, 1.0, std::nullopt};
  return inject_request(std::span(&entry, 1), {.type = InjectType::InjectParameterValues,
                                               .face_found = false,
                                               .mode = InjectMode::Set,
                                               .form = InjectValueForm::Weighted});
}

void start_controller_polling(const AppHandle& app, std::string controller_id,
                              const Shared<CustomParameterControllerState>& state) {
  auto run = state->with([&](CustomParameterControllerState& s) { return s.polled[controller_id].begin(); });
  if (!run) return;
  try {
    // It wakes four times a second to do little: on the pollers' thread.
    asio::co_spawn(app.runtime().ticker_executor(), poll_controller(app, controller_id, state, *run),
                   spawn_logged("[CustomParameterController] Polling task"));
  } catch (...) {
    state->with([&](CustomParameterControllerState& s) {
      run->give_up();
      s.polled.erase(controller_id);
    });
    throw;
  }
}

}  // namespace lumisk
