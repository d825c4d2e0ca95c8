// The OBS nodes that work on inputs and sources: mute, visibility and
// screenshots.
#include <algorithm>
#include <array>

#include "graph/nodes/categories/actions/obs_action_nodes.h"
#include "json/text_forms.h"
#include "obs/client/obs_client.h"
#include "runtime/log.h"

namespace lumisk {
namespace {

// Takes the state itself, not the request, so a toggle's log can show both sides by passing the
// reading and its negation.
const char* mute_word(bool muted) { return muted ? "muted" : "unmuted"; }

// Stands for "no particular source". It is also the default when the node has no sourceName, so an
// unset node and one set to this marker take the same path.
constexpr std::string_view kAnySource = "__any__";

}  // namespace

// Checks the input name first, then takes the client lock, then picks one of three actions. Mute
// and Unmute send the state directly, while Toggle has to read it first. Every failed step ends
// the run with an error, and only a fully successful one reaches obs_node::done.
NodeTask ObsAudioControlActionNode::execute_action(const NodeContext& ctx) const {
  static constexpr std::string_view kTag = "[ObsAudioControlActionNode] ";
  // A missing name becomes an empty one here, so the single empty check below covers both cases. A
  // missing action means Mute.
  const std::string input = data_string(ctx.node.data, "inputName").value_or("");
  const std::string action = data_string(ctx.node.data, "action").value_or("Mute");
  if (input.empty()) {
    log("{}Error: No input name provided for audio control", kTag);
    co_return std::unexpected(std::string("No input specified"));
  }
  log("{}Executing audio control: {} -> {}", kTag, input, action);
  auto& holder = OBS_CLIENT();
  // The lock is a local of this coroutine, so it stays held across each co_await below. `client`
  // refers into the holder and relies on that until the run ends.
  auto lock = co_await holder.mutex().lock_shared();
  // Tested only once the lock is held, because the holder's value may be empty and is dereferenced
  // on the next line.
  if (!holder.value()) co_return obs_node::fail(kTag, "OBS client not connected");
  const OBSWebSocketClient& client = *holder.value();
  if (action == "Mute" || action == "Unmute") {
    // One flag serves the request, the error text and the success line. The enclosing test has
    // already ruled out other actions, so false can only mean Unmute.
    const bool muted = action == "Mute";
    auto setting = client.set_input_mute(input, muted);
    auto set = co_await std::move(setting);
    if (!set) {
      co_return obs_node::fail(
          kTag, fmt::format("Failed to {} input '{}': {}", muted ? "mute" : "unmute", input, set.error().display()));
    }
    log("{}Successfully {} input: {}", kTag, mute_word(muted), input);
  } else if (action == "Toggle") {
    // The state to send is derived from this reading, so a failed read ends the run before
    // anything is changed. A reading of false (unmuted) sends true and logs "unmuted -> muted".
    auto reading = client.get_input_mute(input);
    auto was = co_await std::move(reading);
    if (!was) {
      co_return obs_node::fail(
          kTag, fmt::format("Failed to get current mute state for '{}': {}", input, was.error().display()));
    }
    auto setting = client.set_input_mute(input, !*was);
    auto set = co_await std::move(setting);
    if (!set) {
      co_return obs_node::fail(kTag, fmt::format("Failed to toggle input '{}': {}", input, set.error().display()));
    }
    log("{}Successfully toggled input: {} ({} -> {})", kTag, input, mute_word(*was), mute_word(!*was));
  } else {
    // Reached only after the connection check, so with no client an unknown action is reported as
    // a missing connection.
    co_return obs_node::fail(kTag, "Unknown audio action: " + action);
  }
  log_line("  Audio control action completed successfully");
  co_return obs_node::done(ctx);
}

// Needs both a source and a scene, since visibility is set for a source within a scene. The three
// actions leave their outcome in one `result`, which is checked once after the branches.
NodeTask ObsSourceVisibilityActionNode::execute_action(const NodeContext& ctx) const {
  static constexpr std::string_view kTag = "[ObsSourceVisibilityActionNode] ";
  const std::string source = data_string(ctx.node.data, "sourceName").value_or("");
  const std::string scene = data_string(ctx.node.data, "sceneName").value_or("");
  const std::string action = data_string(ctx.node.data, "action").value_or("Show");
  // The source is checked before the scene, so a node lacking both reports only the source. Both
  // checks run before the lock is taken.
  if (source.empty()) {
    log("{}Error: No source name provided for source visibility control", kTag);
    co_return std::unexpected(std::string("No source specified"));
  }
  if (scene.empty()) {
    log("{}Error: No scene name provided for source visibility control", kTag);
    co_return std::unexpected(std::string("No scene specified"));
  }
  log("{}Controlling source visibility: {} in scene {} (action: {})", kTag, source, scene, action);
  auto& holder = OBS_CLIENT();
  auto lock = co_await holder.mutex().lock_shared();
  if (!holder.value()) co_return obs_node::fail(kTag, "OBS client not connected");
  const OBSWebSocketClient& client = *holder.value();
  // Each branch that goes on assigns this, and the unknown-action branch returns. A new action
  // must assign it too, or the check below would judge the initial value.
  OBSResult<> result;
  if (action == "Show" || action == "Hide") {
    // The scene goes first and the source second. Both are strings, so swapping them would still
    // compile.
    auto setting = client.set_source_visibility(scene, source, action == "Show");
    result = co_await std::move(setting);
  } else if (action == "Toggle") {
    // The client does the whole flip in one call, so there is no earlier state here to log, unlike
    // the mute toggle.
    auto toggling = client.toggle_source_visibility(scene, source);
    result = co_await std::move(toggling);
  } else {
    co_return obs_node::fail(kTag, fmt::format("Unknown action '{}'. Supported actions: Show, Hide, Toggle", action));
  }
  if (!result) {
    co_return obs_node::fail(kTag, fmt::format("Failed to execute '{}' action for source '{}' in scene '{}': {}",
                                               action, source, scene, result.error().display()));
  }
  log("{}Successfully executed '{}' action for source '{}' in scene '{}'", kTag, action, source, scene);
  log_line("  Source visibility action completed successfully");
  co_return obs_node::done(ctx);
}

// Looks the kind up by exact match, audio list first. "wasapi_input_capture" gives false and
// "browser_source" gives true; a kind in neither list gives true with a log line, so an unfamiliar
// source goes on to the capture instead of being refused here.
bool ObsScreenshotCaptureActionNode::is_video_source(std::string_view kind) {
  // The array sizes are written out, so adding an entry without raising the number does not
  // compile.
  static constexpr std::array<std::string_view, 8> kAudio{
      "alsa_input_capture",   "alsa_output_capture",   "pulse_input_capture",     "pulse_output_capture",
      "wasapi_input_capture", "wasapi_output_capture", "coreaudio_input_capture", "coreaudio_output_capture"};
  static constexpr std::array<std::string_view, 19> kVideo{
      "scene",           "group",           "slideshow",       "obs_scene",      "vlc_source",
      "dshow_input",     "game_capture",    "image_source",    "color_source",   "text_gdiplus",
      "ffmpeg_source",   "spout_capture",   "window_capture",  "browser_source", "spout2_capture",
      "monitor_capture", "color_source_v2", "color_source_v3", "text_ft2_source"};
  if (std::ranges::find(kAudio, kind) != kAudio.end()) return false;
  if (std::ranges::find(kVideo, kind) != kVideo.end()) return true;
  log("  Unknown source type '{}', assuming it's a video source", kind);
  return true;
}

namespace {

// The check of a named source before a capture into the default folder: an
// error text when it is missing or carries no picture.
asio::awaitable<std::expected<void, std::string>> check_video_source(const OBSWebSocketClient& client,
                                                                     const std::string& source) {
  auto listing = client.get_sources();
  auto sources = co_await std::move(listing);
  if (!sources) {
    std::string text = "Failed to get sources from OBS: " + sources.error().display();
    log("  {}", text);
    co_return std::unexpected(std::move(text));
  }
  std::vector<OBSSource> video;
  // Video records are moved out of the listing, so `*sources` must not be searched by name after
  // this loop. The second lookup below uses a fresh listing for that.
  for (auto& record : *sources) {
    if (ObsScreenshotCaptureActionNode::is_video_source(record.kind)) video.push_back(std::move(record));
  }
  if (video.empty())
    co_return std::unexpected(std::string("No video sources available for screenshot. Only audio sources found."));
  // The name must match exactly, and the search covers only video records, so an audio source with
  // that name falls through to the error path.
  if (auto it = std::ranges::find(video, source, &OBSSource::name); it != video.end()) {
    log("  Source '{}' validated as video source (type: {})", source, it->kind);
    log_line("  Taking screenshot of selected source (default directory)");
    co_return std::expected<void, std::string>{};
  }
  // Asked again to tell a source without a picture from one OBS lacks.
  auto relisting = client.get_sources();
  auto again = co_await std::move(relisting);
  // A failed second listing counts as "not listed" and gives the "not found" text. With Mic
  // (wasapi_input_capture) and Cam (dshow_input) listed, asking for Mic gives the audio text and
  // asking for Foo the "not found" text, both offering [Cam].
  const bool listed = again && std::ranges::find(*again, source, &OBSSource::name) != again->end();
  std::vector<std::string> names;
  names.reserve(video.size());
  for (const auto& record : video) names.push_back(record.name);
  std::string text =
      listed
          ? fmt::format("Source '{}' is an audio source and cannot be screenshotted. Available video sources: [{}]",
                        source, fmt::join(names, ", "))
          : fmt::format("Source '{}' not found in OBS. Available video sources: [{}]", source, fmt::join(names, ", "));
  log("  {}", text);
  co_return std::unexpected(std::move(text));
}

}  // namespace

// Two choices, any or named source and custom or default folder, give four client calls. Only a
// named source with the default folder is checked beforehand; the other three go straight to the
// capture.
NodeTask ObsScreenshotCaptureActionNode::execute_action(const NodeContext& ctx) const {
  static constexpr std::string_view kIndent = "  ";
  const std::string source = data_string(ctx.node.data, "sourceName").value_or(std::string(kAnySource));
  const std::optional<std::string> directory = data_string(ctx.node.data, "saveDirectory");
  log("[ObsScreenshotCaptureActionNode] Screenshot capture action executed: {} (source: {}, directory: {})",
      ctx.node.get_label(), source, json::debug_opt_str(directory));
  auto& holder = OBS_CLIENT();
  auto lock = co_await holder.mutex().lock_shared();
  if (!holder.value()) co_return obs_node::fail(kIndent, "OBS client not connected");
  const OBSWebSocketClient& client = *holder.value();
  OBSResult<> result;
  // The order matters: the plain `directory` branch below takes it for granted that the any-source
  // marker was handled here, and would otherwise pass the marker on as a source name.
  if (directory && source == kAnySource) {
    log("  Using 'Any Source' with custom directory: {}", *directory);
    auto capturing = client.trigger_screenshot_output_to_directory(*directory);
    result = co_await std::move(capturing);
  } else if (directory) {
    log("  Using specific source '{}' with custom directory: {}", source, *directory);
    auto capturing = client.save_source_screenshot_to_directory(source, "png", *directory);
    result = co_await std::move(capturing);
  } else if (source == kAnySource) {
    log_line("  Using 'Any Source' - taking screenshot of current program scene (default directory)");
    auto capturing = client.trigger_screenshot_output();
    result = co_await std::move(capturing);
  } else {
    // Runs under the lock taken above and with the same client. Its error text is returned as it
    // stands, without the "Failed to capture" prefix used below.
    auto checking = check_video_source(client, source);
    auto checked = co_await std::move(checking);
    if (!checked) co_return std::unexpected(std::move(checked.error()));
    auto capturing = client.trigger_screenshot_selected_source(source);
    result = co_await std::move(capturing);
  }
  // Shared by all four captures; each branch that gets here has assigned `result`.
  if (!result) co_return obs_node::fail(kIndent, "Failed to capture OBS screenshot: " + result.error().display());
  log_line("  Successfully captured OBS screenshot using GetSourceScreenshot API");
  co_return obs_node::done(ctx);
}

}  // namespace lumisk
