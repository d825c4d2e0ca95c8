/*
 * Runs three desktop actions, each from settings in the node's data. Sound playback is spawned as
 * a separate task, so the node moves on before the sound ends, while the file and URL openers are
 * started in a blocking job that the node awaits. That await covers the start alone; the file
 * opener's exit status arrives through a callback and is only logged. A missing path lets the
 * graph continue, but a missing or empty URL ends the run with an error.
 */
#include "graph/nodes/categories/actions/desktop_action_nodes.h"

#include <sys/wait.h>

#include <cstring>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>

#include "audio_player/audio_player.h"
#include "json/text_forms.h"
#include "platform/desktop_opener.h"
#include "platform/process_spawn.h"
#include "runtime/log.h"
#include "runtime/runtime.h"
#include "runtime/spawn_logged.h"

namespace lumisk {
namespace {

constexpr std::string_view kUnknownFile = "Unknown file";

// Parameters are taken by value because the task can outlive the node run that spawned it, and
// references into the context could dangle by then. Nobody awaits the result, so a failure ends as
// a log line.
asio::awaitable<void> play_in_background(AppHandle app, std::string node_id, std::string path, float volume) {
  auto played = co_await play_audio_file(std::move(app), std::move(node_id), std::move(path), volume);
  if (!played) log_error("[AudioActionNode] Failed to play audio: {}", played.error());
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const auto lower = static_cast<char>(text[i] >= 'A' && text[i] <= 'Z' ? text[i] - 'A' + 'a' : text[i]);
    if (lower != prefix[i]) return false;
  }
  return true;
}

// The opener runs on after the node has continued; its only report of a
// file it cannot open is its exit status.
void report_opener_exit(const std::string& display, int wait_status) {
  // WEXITSTATUS has a meaning only once WIFEXITED holds, and WTERMSIG once WIFSIGNALED does, so
  // the tests come first. Exit status 0 logs nothing.
  if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) != 0) {
    log_error("[FileOpenActionNode] xdg-open exited with status {} for {}", WEXITSTATUS(wait_status), display);
  } else if (WIFSIGNALED(wait_status)) {
    log_error("[FileOpenActionNode] xdg-open ended by signal {} for {}", WTERMSIG(wait_status), display);
  }
}

std::expected<void, std::string> start_file_opener(const std::string& path, const std::string& display) {
  // xdg-open takes no "--": a path that looks like an option would be read
  // as one, so it is refused rather than handed over.
  if (path.starts_with('-')) return std::unexpected(std::string("File path must not begin with '-'"));
  // The callback copies `display` because it may run after this function has returned and the
  // caller's string is gone.
  auto started = spawn_child({"xdg-open", path}, [display](int status) { report_opener_exit(display, status); });
  if (!started) return std::unexpected(std::string(std::strerror(started.error())));
  return {};
}

}  // namespace

// Without a slash the whole path is the name. "/music/song.mp3" gives "song.mp3"; "/music/" leaves
// an empty rest and gives the fallback.
std::string display_file_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return std::string(kUnknownFile);
  return std::string(last);
}

std::string url_to_open(std::string_view url) {
  if (starts_with_ignoring_case(url, "http://") || starts_with_ignoring_case(url, "https://")) return std::string(url);
  return fmt::format("https://{}", url);
}

NodeTask AudioActionNode::execute_action(const NodeContext& ctx) const {
  auto path = data_string(ctx.node.data, "audioFilePath");
  if (!path) {
    log("[AudioActionNode] Audio output node has no file path set: {}", ctx.node.get_label());
    co_return NodeExecutionResult::continue_to_all();
  }
  // No range check here: the player refuses a volume outside 0 to 1 itself.
  const auto percent = data_number(ctx.node.data, "volume");
  // The data holds percent and the player takes a fraction: 80 becomes 0.8.
  const float volume = percent ? static_cast<float>(*percent / 100.0) : kDefaultVolume;
  log("[AudioActionNode] Playing audio file: {} at volume {}", display_file_name(*path), json::display_f32(volume));
  // `path` is moved away here, so the log line that shows its name has to come first.
  asio::co_spawn(ctx.app_handle.runtime().executor(),
                 play_in_background(ctx.app_handle, ctx.node.id, std::move(*path), volume),
                 spawn_logged("[AudioActionNode] Playback task"));
  co_return NodeExecutionResult::continue_to_all();
}

NodeTask FileOpenActionNode::execute_action(const NodeContext& ctx) const {
  auto path = data_string(ctx.node.data, "filePath");
  const std::string label = ctx.node.get_label();
  if (!path) {
    log("[FileOpenActionNode] File open output node has no file path set: {}", label);
    co_return NodeExecutionResult::continue_to_all();
  }
  // A `fileName` in the data wins over the name cut from the path. It serves messages only; the
  // opener gets `filePath`.
  const std::string display = data_string(ctx.node.data, "fileName").value_or(display_file_name(*path));
  log("[FileOpenActionNode] File open output executing: {} -> {}", label, display);
  // Jobs capture by reference: the frame outlives the await.
  auto started = co_await ctx.app_handle.runtime().run_blocking([&] { return start_file_opener(*path, display); });
  if (!started) {
    // The texts nest: for the path "-x" the run's error reads "File open failed: Failed to open
    // file: File path must not begin with '-'".
    const std::string cause = "Failed to open file: " + started.error();
    log_error("[FileOpenActionNode] Failed to open file {}: {}", display, cause);
    co_return std::unexpected("File open failed: " + cause);
  }
  log("[FileOpenActionNode] Successfully opened file: {}", display);
  co_return NodeExecutionResult::continue_to_all();
}

NodeTask OpenUrlActionNode::execute_action(const NodeContext& ctx) const {
  log("[OpenUrlActionNode] Open URL output executed: {}", ctx.node.get_label());
  const auto url = data_string(ctx.node.data, "url");
  if (!url) co_return std::unexpected(std::string("No URL specified"));
  if (url->empty()) co_return std::unexpected(std::string("URL is empty"));
  const std::string address = url_to_open(*url);
  log("[OpenUrlActionNode] Opening URL: {}", address);
  auto opened = co_await ctx.app_handle.runtime().run_blocking([&] { return open_url_detached(address); });
  if (!opened) {
    std::string message = fmt::format("Failed to open URL {}: {}", address, opened.error());
    log_error("[OpenUrlActionNode] {}", message);
    co_return std::unexpected(std::move(message));
  }
  log("[OpenUrlActionNode] Successfully opened URL: {}", address);
  co_return NodeExecutionResult::continue_to_all();
}

}  // namespace lumisk
