// Commands of the graph keyboard manager. The page starts the listener on
// graph activation, registers the shortcut of every keyboard-trigger node
// and stops it on deactivation; the manager stays once made.
#include "graph/commands/graph_commands.h"
#include "graph/executor/processor_slot.h"
#include "graph/keyboard_manager/graph_keyboard_manager.h"

namespace lumisk {
namespace {

using KeyboardState = Shared<std::optional<GraphKeyboardManager>>;

// Answered by the commands that go through with_manager. Starting makes the manager instead, and
// the running query answers false.
constexpr std::string_view kNotInitialized = "Graph keyboard manager not initialized";

// Runs `operation` on the manager while holding its slot.
template <class F>
CommandResult with_manager(const KeyboardState& state, F&& operation) {
  // The lock lasts until the operation has returned. Its result is ignored, so null says only that
  // a manager was there and the call was made.
  auto slot = state->lock();
  if (!slot->has_value()) return command_error(std::string(kNotInitialized));
  std::forward<F>(operation)(**slot);
  return ok_null();
}

CommandTask start_graph_keyboard_listener(KeyboardState state, ProcessorState processor_state) {
  // Held through the check, the making and the start, so two starts at once cannot make two
  // managers.
  auto slot = state->lock();
  if (!slot->has_value()) {
    // Checked only when the manager is first made; a later start reuses the manager without
    // looking for a processor.
    const bool installed = processor_state->with([](auto& processor) { return processor.has_value(); });
    if (!installed) co_return command_error("Graph processor must be initialized before starting keyboard listener");
    // The manager is handed the processor's slot, not the processor just seen in it, since that
    // one may be replaced while the manager stays.
    slot->emplace(processor_state);
  }
  // After a failed start the manager remains in its slot, so the next call goes straight to
  // another attempt.
  if (auto started = (*slot)->start(); !started) co_return command_error(std::move(started.error()));
  co_return ok_null();
}

// Stops the manager but leaves it in the slot, so the other commands still find it afterwards.
CommandTask stop_graph_keyboard_listener(KeyboardState state) {
  co_return with_manager(state, [](GraphKeyboardManager& m) { m.stop(); });
}

CommandTask register_graph_keyboard_shortcut(KeyboardState state, std::string node_id, std::string instance_id,
                                             std::string shortcut_key, std::optional<bool> is_continuous) {
  // A missing isContinuous counts as false.
  co_return with_manager(state, [&](GraphKeyboardManager& m) {
    m.register_shortcut(node_id, instance_id, shortcut_key, is_continuous.value_or(false));
  });
}

CommandTask unregister_graph_keyboard_shortcut(KeyboardState state, std::string node_id, std::string instance_id) {
  co_return with_manager(state, [&](GraphKeyboardManager& m) { m.unregister_shortcut(node_id, instance_id); });
}

CommandTask clear_all_graph_keyboard_shortcuts(KeyboardState state) {
  co_return with_manager(state, [](GraphKeyboardManager& m) { m.clear_all_shortcuts(); });
}

CommandTask is_graph_keyboard_listener_running(KeyboardState state) {
  auto slot = state->lock();
  // The test for a value comes first, so a manager never made gives false, not an error, and the
  // empty optional is not dereferenced.
  co_return Json(slot->has_value() && (*slot)->is_running());
}

}  // namespace

// The state parameters get no name here; the listed names follow the remaining parameters in
// order, and must be kept in step with them.
std::vector<CommandRow> graph_keyboard_commands() {
  std::vector<CommandRow> rows;
  rows.push_back(task_command("start_graph_keyboard_listener", &start_graph_keyboard_listener));
  rows.push_back(task_command("stop_graph_keyboard_listener", &stop_graph_keyboard_listener));
  rows.push_back(task_command("register_graph_keyboard_shortcut", &register_graph_keyboard_shortcut,
                              {"nodeId", "instanceId", "shortcutKey", "isContinuous"}));
  rows.push_back(task_command("unregister_graph_keyboard_shortcut", &unregister_graph_keyboard_shortcut,
                              {"nodeId", "instanceId"}));
  rows.push_back(task_command("clear_all_graph_keyboard_shortcuts", &clear_all_graph_keyboard_shortcuts));
  rows.push_back(task_command("is_graph_keyboard_listener_running", &is_graph_keyboard_listener_running));
  return rows;
}

}  // namespace lumisk
