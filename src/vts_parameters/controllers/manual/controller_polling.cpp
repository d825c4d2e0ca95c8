#include "vts_parameters/controllers/manual/controller_polling.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/runtime.h"
#include "runtime/spawn_logged.h"
#include "vts_parameters/core/parameter_request.h"

namespace lumisk {
namespace {

enum class Pass { Continue, End };

// One look at the controller, all under the lock; the emit too, so that a
// repeat can never go out after the inject of a newer value.
Pass poll_once(const AppHandle& app, const std::string& id, CustomParameterControllerState& state) {
  const auto it = state.controllers.find(id);
  if (it == state.controllers.end() || !it->second.is_active || !it->second.polling_enabled) {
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

asio::awaitable<void> poll_controller(AppHandle app, std::string id, Shared<CustomParameterControllerState> state) {
  try {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto next = std::chrono::steady_clock::now();
    for (;;) {
      timer.expires_at(next);
      co_await timer.async_wait(asio::use_awaitable);
      // Ticks at fixed steps from the start. After a stall (a suspended
      // machine, a busy runtime) the next tick is a whole period from now:
      // missed ticks are not made up by repeats sent back to back.
      next += kControllerPollInterval;
      if (const auto now = std::chrono::steady_clock::now(); next < now) next = now + kControllerPollInterval;
      const Pass pass = state->with([&](CustomParameterControllerState& s) { return poll_once(app, id, s); });
      if (pass == Pass::End) co_return;
    }
  } catch (...) {
    // A task that failed no longer polls: the next start may begin another.
    state->with([&](CustomParameterControllerState& s) { s.polled.erase(id); });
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
  const bool fresh =
      state->with([&](CustomParameterControllerState& s) { return s.polled.insert(controller_id).second; });
  if (!fresh) return;
  try {
    asio::co_spawn(app.runtime().executor(), poll_controller(app, controller_id, state),
                   spawn_logged("[CustomParameterController] Polling task"));
  } catch (...) {
    state->with([&](CustomParameterControllerState& s) { s.polled.erase(controller_id); });
    throw;
  }
}

}  // namespace lumisk
