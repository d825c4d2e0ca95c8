/*
 * Forwards scene, input, output and screenshot commands to the held OBS client. Each command goes
 * through with_client, directly or by way of output_command, handing it a small closure that calls
 * one const method of the client. with_client holds the shared lock, awaits that method and turns
 * a failure into a command error. On success, overload resolution on the result type picks the
 * answer_of that builds the JSON. A command whose method returns a new kind of result therefore
 * needs a matching answer_of.
 */
#include "obs/commands/obs_control_commands.h"

#include <utility>

#include "json/text_forms.h"
#include "obs/client/obs_client.h"
#include "runtime/log.h"

namespace lumisk {
namespace {

// An operation without a value answers null. The overloads below dereference their result
// unchecked, so they may be called only after the error case has been ruled out, as with_client
// does.
Json answer_of(const OBSResult<>& /*done*/) { return nullptr; }
Json answer_of(const OBSResult<bool>& value) { return Json(*value); }
Json answer_of(const OBSResult<Json>& value) { return *value; }
// Takes a list of any record type that has to_json(), keeping the client's order. Starting from
// Json::array() makes an empty list answer [] and not null.
template <class Record>
Json answer_of(const OBSResult<std::vector<Record>>& records) {
  Json out = Json::array();
  for (const auto& record : *records) out.push_back(record.to_json());
  return out;
}

// The shared body: the read side of the holder across the whole exchange,
// "OBS client not connected" without a client, the error's display text on
// failure. `operation` returns the client's awaitable; its arguments are
// taken by value by the operation, so nothing refers back to the caller.
template <class Operation>
asio::awaitable<CommandResult> with_client(Operation operation) {
  auto& holder = OBS_CLIENT();
  // Shared, so these commands can overlap one another, while connecting and disconnecting wait
  // until they are done. The lock is held until the answer is built, which keeps the client
  // reference given to the operation valid across the await.
  auto lock = co_await holder.mutex().lock_shared();
  if (!holder.value()) co_return command_error("OBS client not connected");
  // The const view limits operations to const methods, which fits the shared lock. The closure
  // itself is a parameter of this coroutine, so its captures live in the coroutine frame until the
  // exchange ends.
  auto running = operation(std::as_const(*holder.value()));
  auto result = co_await std::move(running);
  if (!result) co_return command_error(result.error().display());
  // The error case has returned above, so answer_of can read the value.
  co_return answer_of(result);
}

CommandTask get_obs_scenes() {
  auto running = with_client([](const OBSWebSocketClient& c) { return c.get_scenes(); });
  co_return co_await std::move(running);
}

CommandTask get_obs_sources() {
  // Nothing is captured here; the closure's return type alone decides that the answer is built
  // from what get_sources yields.
  auto running = with_client([](const OBSWebSocketClient& c) { return c.get_sources(); });
  co_return co_await std::move(running);
}

CommandTask get_obs_input_list(std::optional<std::string> kind) {
  log("[OBS Command] Getting input list (kind: {})", json::debug_opt_str(kind));
  // An absent kind is passed on as an empty optional, so the client decides what a list without a
  // kind contains.
  auto running = with_client([kind](const OBSWebSocketClient& c) { return c.get_input_list(kind); });
  co_return co_await std::move(running);
}

CommandTask set_obs_input_mute(std::string input, bool muted) {
  log("[OBS Command] Setting {} mute state to {}", input, muted);
  // input and muted are captured by copy. with_client is itself a coroutine, so its closure should
  // not depend on references into another frame.
  auto running = with_client([input, muted](const OBSWebSocketClient& c) { return c.set_input_mute(input, muted); });
  co_return co_await std::move(running);
}

CommandTask set_obs_source_visibility(std::string scene, std::string source, bool visible) {
  // The line names the source before the scene, while the parameters and the client call take the
  // scene first. Both are strings, so the compiler would not notice a swap.
  log("[OBS Command] Setting {} visibility to {} in scene {}", source, visible, scene);
  auto running = with_client([scene, source, visible](const OBSWebSocketClient& c) {
    return c.set_source_visibility(scene, source, visible);
  });
  co_return co_await std::move(running);
}

CommandTask switch_obs_scene(std::string scene) {
  log("[OBS Command] Switching to scene: {}", scene);
  auto running = with_client([scene](const OBSWebSocketClient& c) { return c.switch_scene(scene); });
  co_return co_await std::move(running);
}

// The output commands differ only in their line and their operation.
using OutputOperation = asio::awaitable<OBSResult<>> (OBSWebSocketClient::*)() const;

// Takes a pointer to a const client method without arguments and an empty result, so the answer on
// success is null. For start_obs_streaming, operation is &OBSWebSocketClient::start_streaming, and
// the closure calls it on the locked client. The view in line must outlive the await; the callers
// pass string literals, which do.
asio::awaitable<CommandResult> output_command(std::string_view line, OutputOperation operation) {
  log_line(line);
  // The inner parentheses are required: a call binds tighter than .*, so c.*operation() would not
  // compile.
  auto running = with_client([operation](const OBSWebSocketClient& c) { return (c.*operation)(); });
  co_return co_await std::move(running);
}

CommandTask start_obs_streaming() {
  co_return co_await output_command("[OBS Command] Starting streaming", &OBSWebSocketClient::start_streaming);
}
CommandTask stop_obs_streaming() {
  co_return co_await output_command("[OBS Command] Stopping streaming", &OBSWebSocketClient::stop_streaming);
}
CommandTask start_obs_recording() {
  co_return co_await output_command("[OBS Command] Starting recording", &OBSWebSocketClient::start_recording);
}
CommandTask stop_obs_recording() {
  co_return co_await output_command("[OBS Command] Stopping recording", &OBSWebSocketClient::stop_recording);
}
CommandTask start_obs_virtual_cam() {
  co_return co_await output_command("[OBS Command] Starting virtual camera", &OBSWebSocketClient::start_virtual_cam);
}
CommandTask stop_obs_virtual_cam() {
  co_return co_await output_command("[OBS Command] Stopping virtual camera", &OBSWebSocketClient::stop_virtual_cam);
}
// Answers null like the other output commands, not the new state. A caller that needs the state
// asks get_obs_virtual_cam_status afterwards.
CommandTask toggle_obs_virtual_cam() {
  co_return co_await output_command("[OBS Command] Toggling virtual camera", &OBSWebSocketClient::toggle_virtual_cam);
}
CommandTask get_obs_virtual_cam_status() {
  log("[OBS Command] Getting virtual camera status");
  // Calls with_client itself, because OutputOperation describes methods without a value and this
  // one has a status to return.
  auto running = with_client([](const OBSWebSocketClient& c) { return c.get_virtual_cam_status(); });
  co_return co_await std::move(running);
}

CommandTask capture_obs_screenshot_source(std::string source) {
  log("[OBS Command] Capturing screenshot of source: {}", source);
  auto running =
      with_client([source](const OBSWebSocketClient& c) { return c.trigger_screenshot_selected_source(source); });
  co_return co_await std::move(running);
}

CommandTask capture_obs_screenshot_output() {
  log("[OBS Command] Capturing screenshot of current output");
  auto running = with_client([](const OBSWebSocketClient& c) { return c.trigger_screenshot_output(); });
  co_return co_await std::move(running);
}

CommandTask capture_obs_screenshot_output_to_directory(std::string directory) {
  log("[OBS Command] Capturing screenshot of current output to: {}", directory);
  auto running = with_client(
      [directory](const OBSWebSocketClient& c) { return c.trigger_screenshot_output_to_directory(directory); });
  co_return co_await std::move(running);
}

CommandTask capture_obs_screenshot_source_to_directory(std::string source, std::string directory) {
  log("[OBS Command] Capturing screenshot of source '{}' to: {}", source, directory);
  auto running = with_client([source, directory](const OBSWebSocketClient& c) {
    // The image format is fixed to "png" for this command, so callers choose only the source and
    // the directory.
    return c.save_source_screenshot_to_directory(source, "png", directory);
  });
  co_return co_await std::move(running);
}

}  // namespace

// The names in braces are what callers send, and they can differ from the C++ parameters:
// switch_obs_scene lists "sceneName" for its parameter scene. Their order has to follow the
// parameters, since the names themselves do not match.
std::vector<CommandRow> obs_control_commands() {
  std::vector<CommandRow> rows;
  rows.push_back(task_command("get_obs_scenes", &get_obs_scenes));
  rows.push_back(task_command("get_obs_sources", &get_obs_sources));
  rows.push_back(task_command("get_obs_input_list", &get_obs_input_list, {"inputKind"}));
  rows.push_back(task_command("set_obs_input_mute", &set_obs_input_mute, {"inputName", "muted"}));
  // Two strings in a row: "sceneName" stands first because scene is the first parameter. Reversing
  // the names would still compile and would exchange the two values.
  rows.push_back(
      task_command("set_obs_source_visibility", &set_obs_source_visibility, {"sceneName", "sourceName", "visible"}));
  rows.push_back(task_command("switch_obs_scene", &switch_obs_scene, {"sceneName"}));
  rows.push_back(task_command("start_obs_streaming", &start_obs_streaming));
  rows.push_back(task_command("stop_obs_streaming", &stop_obs_streaming));
  rows.push_back(task_command("start_obs_recording", &start_obs_recording));
  rows.push_back(task_command("stop_obs_recording", &stop_obs_recording));
  rows.push_back(task_command("start_obs_virtual_cam", &start_obs_virtual_cam));
  rows.push_back(task_command("stop_obs_virtual_cam", &stop_obs_virtual_cam));
  rows.push_back(task_command("toggle_obs_virtual_cam", &toggle_obs_virtual_cam));
  rows.push_back(task_command("get_obs_virtual_cam_status", &get_obs_virtual_cam_status));
  rows.push_back(task_command("capture_obs_screenshot_source", &capture_obs_screenshot_source, {"sourceName"}));
  rows.push_back(task_command("capture_obs_screenshot_output", &capture_obs_screenshot_output));
  rows.push_back(task_command("capture_obs_screenshot_output_to_directory", &capture_obs_screenshot_output_to_directory,
                              {"directory"}));
  // Source before directory, as in the function's parameters; both are strings here as well.
  rows.push_back(task_command("capture_obs_screenshot_source_to_directory", &capture_obs_screenshot_source_to_directory,
                              {"sourceName", "directory"}));
  return rows;
}

}  // namespace lumisk
