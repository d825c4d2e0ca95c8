// The client's requests on scenes, inputs, scene items and outputs.
#include <algorithm>
#include <array>

#include "json/text_forms.h"
#include "json/unicode_text.h"
#include "obs/client/obs_client.h"
#include "runtime/log.h"

namespace lumisk {
namespace {

// Readers of OBS's answers: the value, or the description of what is wrong.
std::expected<std::string, std::string> answer_text(const Json& answer, std::string_view key) {
  auto it = answer.find(key);
  if (it == answer.end()) return std::unexpected(fmt::format("the answer has no `{}`", key));
  if (!it->is_string()) return std::unexpected(fmt::format("the answer's `{}` is not a text", key));
  return it->get<std::string>();
}

std::expected<bool, std::string> answer_flag(const Json& answer, std::string_view key) {
  auto it = answer.find(key);
  if (it == answer.end()) return std::unexpected(fmt::format("the answer has no `{}`", key));
  if (!it->is_boolean()) return std::unexpected(fmt::format("the answer's `{}` is not a boolean", key));
  return it->get<bool>();
}

std::expected<std::int64_t, std::string> answer_whole_number(const Json& answer, std::string_view key) {
  auto it = answer.find(key);
  if (it == answer.end()) return std::unexpected(fmt::format("the answer has no `{}`", key));
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::unexpected(fmt::format("the answer's `{}` is not a whole number", key));
}

std::expected<const Json*, std::string> answer_list(const Json& answer, std::string_view key) {
  auto it = answer.find(key);
  if (it == answer.end()) return std::unexpected(fmt::format("the answer has no `{}`", key));
  if (!it->is_array()) return std::unexpected(fmt::format("the answer's `{}` is not a list", key));
  return &*it;
}

// The inputs of a GetInputList answer; every input needs its three texts.
// obs-websocket before 5.3 (OBS Studio 29, as Debian ships it) lists inputs
// without "inputUuid": such an input is then only named, with an empty uuid,
// like the scenes of those versions. A uuid that is sent must read as one.
std::expected<std::vector<ObsInput>, std::string> answer_inputs(const Json& answer) {
  auto list = answer_list(answer, "inputs");
  if (!list) return std::unexpected(list.error());
  std::vector<ObsInput> inputs;
  for (std::size_t i = 0; i < (*list)->size(); ++i) {
    const Json& entry = (**list)[i];
    auto wrong = [&](const std::string& what) { return std::unexpected(fmt::format("input {}: {}", i, what)); };
    if (!entry.is_object()) return wrong("not an object");
    ObsInput input;
    for (auto [key, field] : {std::pair{"inputName", &input.name}, std::pair{"inputKind", &input.kind},
                              std::pair{"unversionedInputKind", &input.unversioned_kind}}) {
      auto text = answer_text(entry, key);
      if (!text) return wrong(text.error());
      *field = std::move(*text);
    }
    if (entry.contains("inputUuid")) {
      auto text = answer_text(entry, "inputUuid");
      if (!text) return wrong(text.error());
      auto uuid = canonical_uuid(*text);
      if (!uuid) return wrong(fmt::format("`inputUuid` {} is not a UUID", json::debug_str(*text)));
      input.uuid = std::move(*uuid);
    }
    inputs.push_back(std::move(input));
  }
  return inputs;
}

// Every failure message ends in the description of what went wrong.
std::string fill(std::string_view failure, std::string_view description) {
  return std::string(failure) + std::string(description);
}

}  // namespace

bool OBSWebSocketClient::is_audio_only_source(std::string_view kind) {
  static constexpr std::array<std::string_view, 5> kDrivers{"wasapi", "coreaudio", "pulse", "alsa", "jack"};
  static constexpr std::array<std::string_view, 3> kMedia{"ffmpeg", "vlc", "media"};
  auto has = [&](std::string_view word) { return kind.contains(word); };
  const bool driver = std::ranges::any_of(kDrivers, has);
  const bool capture = (has("audio") && has("capture")) || has("input_capture") || has("output_capture");
  return (driver || capture) && !std::ranges::any_of(kMedia, has);
}

asio::awaitable<OBSResult<Json>> OBSWebSocketClient::exchange(std::string type, Json data, std::string failure) const {
  auto requesting = request(std::move(type), std::move(data));
  auto answer = co_await std::move(requesting);
  if (!answer && answer.error().kind() == OBSError::Kind::Request) {
    co_return std::unexpected(OBSError::request(fill(failure, answer.error().message())));
  }
  co_return answer;
}

asio::awaitable<OBSResult<>> OBSWebSocketClient::simple(std::string type, std::string_view failure,
                                                        std::string_view success) const {
  auto requesting = exchange(std::move(type), nullptr, std::string(failure));
  auto answer = co_await std::move(requesting);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  log_line(success);
  co_return OBSResult<>{};
}

asio::awaitable<OBSResult<std::vector<OBSScene>>> OBSWebSocketClient::get_scenes() const {
  static constexpr std::string_view kFailure = "Failed to get scenes: ";
  auto requesting = exchange("GetSceneList", nullptr, std::string(kFailure));
  auto answer = co_await std::move(requesting);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  auto refuse = [&](const std::string& what) { return std::unexpected(OBSError::request(fill(kFailure, what))); };
  auto scenes = answer_list(*answer, "scenes");
  if (!scenes) co_return refuse(scenes.error());
  // The program scene may be absent (OBS without scenes): then none is current.
  std::optional<std::string> current;
  if (answer->contains("currentProgramSceneName")) {
    auto name = answer_text(*answer, "currentProgramSceneName");
    if (!name) co_return refuse(name.error());
    current = std::move(*name);
  }
  std::vector<OBSScene> out;
  for (std::size_t i = 0; i < (*scenes)->size(); ++i) {
    const Json& entry = (**scenes)[i];
    auto name = entry.is_object() ? answer_text(entry, "sceneName") : std::unexpected(std::string("not an object"));
    if (!name) co_return refuse(fmt::format("scene {}: {}", i, name.error()));
    OBSScene scene;
    scene.is_current = current && *current == *name;
    scene.name = std::move(*name);
    out.push_back(std::move(scene));
  }
  co_return out;
}

asio::awaitable<OBSResult<std::vector<OBSSource>>> OBSWebSocketClient::get_sources() const {
  static constexpr std::string_view kFailure = "Failed to get sources: ";
  auto requesting = exchange("GetInputList", nullptr, std::string(kFailure));
  auto answer = co_await std::move(requesting);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  auto inputs = answer_inputs(*answer);
  if (!inputs) co_return std::unexpected(OBSError::request(fill(kFailure, inputs.error())));
  std::vector<OBSSource> out;
  for (auto& input : *inputs) {
    if (is_audio_only_source(json::to_lower(input.unversioned_kind))) continue;
    out.push_back(OBSSource{.name = std::move(input.name),
                            .uuid = {},
                            .kind = std::move(input.kind),
                            .type_id = input.unversioned_kind,
                            .unversioned_type_id = input.unversioned_kind});
  }
  log("[OBS] Filtered {} visual sources (excluded audio-only inputs)", out.size());
  co_return out;
}

asio::awaitable<OBSResult<Json>> OBSWebSocketClient::get_input_list(std::optional<std::string> kind) const {
  static constexpr std::string_view kFailure = "Failed to get input list: ";
  const bool audio_only = kind == "audio_only";
  Json data = nullptr;
  if (kind && !audio_only) data = Json{{"inputKind", *kind}};
  auto requesting = exchange("GetInputList", std::move(data), std::string(kFailure));
  auto answer = co_await std::move(requesting);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  auto inputs = answer_inputs(*answer);
  if (!inputs) co_return std::unexpected(OBSError::request(fill(kFailure, inputs.error())));
  log("[OBS] Retrieved {} inputs", inputs->size());
  Json out = Json::array();
  for (const auto& input : *inputs) {
    if (auto entry = input_list_entry(input, audio_only)) out.push_back(std::move(*entry));
  }
  log("[OBS] Returning {} inputs (audio_only: {})", out.size(), audio_only);
  co_return out;
}

asio::awaitable<OBSResult<>> OBSWebSocketClient::set_input_mute(std::string input, bool muted) const {
  auto requesting =
      exchange("SetInputMute", Json{{"inputName", input}, {"inputMuted", muted}}, "Failed to set input mute: ");
  auto answer = co_await std::move(requesting);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  log("[OBS] {} {}", input, muted ? "muted" : "unmuted");
  co_return OBSResult<>{};
}

asio::awaitable<OBSResult<bool>> OBSWebSocketClient::get_input_mute(std::string input) const {
  static constexpr std::string_view kFailure = "Failed to get input mute state: ";
  auto requesting = exchange("GetInputMute", Json{{"inputName", input}}, std::string(kFailure));
  auto answer = co_await std::move(requesting);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  auto muted = answer_flag(*answer, "inputMuted");
  if (!muted) co_return std::unexpected(OBSError::request(fill(kFailure, muted.error())));
  log("[OBS] {} is {}", input, *muted ? "muted" : "unmuted");
  co_return *muted;
}

asio::awaitable<OBSResult<std::int64_t>> OBSWebSocketClient::scene_item_id(const std::string& scene,
                                                                           const std::string& source) const {
  const std::string failure = fmt::format("Failed to find source '{}' in scene '{}': ", source, scene);
  auto requesting = exchange("GetSceneItemId", Json{{"sceneName", scene}, {"sourceName", source}}, failure);
  auto answer = co_await std::move(requesting);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  auto id = answer_whole_number(*answer, "sceneItemId");
  if (!id) co_return std::unexpected(OBSError::request(fill(failure, id.error())));
  co_return *id;
}

asio::awaitable<OBSResult<>> OBSWebSocketClient::set_source_visibility(std::string scene, std::string source,
                                                                       bool visible) const {
  if (!m_connection) co_return std::unexpected(OBSError::not_connected());
  auto finding = scene_item_id(scene, source);
  auto id = co_await std::move(finding);
  if (!id) co_return std::unexpected(std::move(id.error()));
  auto setting =
      exchange("SetSceneItemEnabled", Json{{"sceneName", scene}, {"sceneItemId", *id}, {"sceneItemEnabled", visible}},
               fmt::format("Failed to set visibility of source '{}' in scene '{}': ", source, scene));
  auto set = co_await std::move(setting);
  if (!set) co_return std::unexpected(std::move(set.error()));
  log("[OBS] Set source '{}' visibility to {} in scene '{}'", source, visible, scene);
  co_return OBSResult<>{};
}

asio::awaitable<OBSResult<>> OBSWebSocketClient::toggle_source_visibility(std::string scene, std::string source) const {
  if (!m_connection) co_return std::unexpected(OBSError::not_connected());
  auto finding = scene_item_id(scene, source);
  auto id = co_await std::move(finding);
  if (!id) co_return std::unexpected(std::move(id.error()));
  const std::string read_failure =
      fmt::format("Failed to get current visibility of source '{}' in scene '{}': ", source, scene);
  auto reading = exchange("GetSceneItemEnabled", Json{{"sceneName", scene}, {"sceneItemId", *id}}, read_failure);
  auto state = co_await std::move(reading);
  if (!state) co_return std::unexpected(std::move(state.error()));
  auto enabled = answer_flag(*state, "sceneItemEnabled");
  if (!enabled) co_return std::unexpected(OBSError::request(fill(read_failure, enabled.error())));
  const bool visible = !*enabled;
  auto setting =
      exchange("SetSceneItemEnabled", Json{{"sceneName", scene}, {"sceneItemId", *id}, {"sceneItemEnabled", visible}},
               fmt::format("Failed to toggle visibility of source '{}' in scene '{}': ", source, scene));
  auto set = co_await std::move(setting);
  if (!set) co_return std::unexpected(std::move(set.error()));
  log("[OBS] Toggled source '{}' visibility from {} to {} in scene '{}'", source, *enabled, visible, scene);
  co_return OBSResult<>{};
}

asio::awaitable<OBSResult<>> OBSWebSocketClient::switch_scene(std::string scene) const {
  auto requesting = exchange("SetCurrentProgramScene", Json{{"sceneName", scene}}, "Failed to switch scene: ");
  auto answer = co_await std::move(requesting);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  log("[OBS] Scene: {}", scene);
  co_return OBSResult<>{};
}

asio::awaitable<OBSResult<>> OBSWebSocketClient::start_streaming() const {
  return simple("StartStream", "Failed to start streaming: ", "[OBS] Streaming started");
}
asio::awaitable<OBSResult<>> OBSWebSocketClient::stop_streaming() const {
  return simple("StopStream", "Failed to stop streaming: ", "[OBS] Streaming stopped");
}
asio::awaitable<OBSResult<>> OBSWebSocketClient::start_recording() const {
  return simple("StartRecord", "Failed to start recording: ", "[OBS] Recording started");
}
// The path of the finished recording is not used, so its absence is no failure.
asio::awaitable<OBSResult<>> OBSWebSocketClient::stop_recording() const {
  return simple("StopRecord", "Failed to stop recording: ", "[OBS] Recording stopped");
}
asio::awaitable<OBSResult<>> OBSWebSocketClient::pause_recording() const {
  return simple("PauseRecord", "Failed to pause recording: ", "[OBS] Recording paused");
}
asio::awaitable<OBSResult<>> OBSWebSocketClient::resume_recording() const {
  return simple("ResumeRecord", "Failed to resume recording: ", "[OBS] Recording resumed");
}
asio::awaitable<OBSResult<>> OBSWebSocketClient::toggle_recording() const {
  return simple("ToggleRecord", "Failed to toggle recording: ", "[OBS] Recording toggled");
}
asio::awaitable<OBSResult<>> OBSWebSocketClient::toggle_recording_pause() const {
  return simple("ToggleRecordPause", "Failed to toggle pause recording: ", "[OBS] Recording pause toggled");
}
asio::awaitable<OBSResult<>> OBSWebSocketClient::start_virtual_cam() const {
  return simple("StartVirtualCam", "Failed to start virtual camera: ", "[OBS] Virtual camera started");
}
asio::awaitable<OBSResult<>> OBSWebSocketClient::stop_virtual_cam() const {
  return simple("StopVirtualCam", "Failed to stop virtual camera: ", "[OBS] Virtual camera stopped");
}
asio::awaitable<OBSResult<>> OBSWebSocketClient::toggle_virtual_cam() const {
  return simple("ToggleVirtualCam", "Failed to toggle virtual camera: ", "[OBS] Virtual camera toggled");
}

asio::awaitable<OBSResult<bool>> OBSWebSocketClient::get_virtual_cam_status() const {
  static constexpr std::string_view kFailure = "Failed to get virtual camera status: ";
  auto requesting = exchange("GetVirtualCamStatus", nullptr, std::string(kFailure));
  auto answer = co_await std::move(requesting);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  auto active = answer_flag(*answer, "outputActive");
  if (!active) co_return std::unexpected(OBSError::request(fill(kFailure, active.error())));
  log("[OBS] Virtual camera status: {}", *active);
  co_return *active;
}

asio::awaitable<OBSResult<std::string>> OBSWebSocketClient::current_program_scene() const {
  static constexpr std::string_view kFailure = "Failed to get current program scene: ";
  auto requesting = exchange("GetCurrentProgramScene", nullptr, std::string(kFailure));
  auto answer = co_await std::move(requesting);
  std::optional<OBSError> failure;
  if (!answer) {
    failure = std::move(answer.error());
  } else if (auto name = answer_text(*answer, "currentProgramSceneName")) {
    co_return std::move(*name);
  } else {
    failure = OBSError::request(fill(kFailure, name.error()));
  }
  if (failure->kind() == OBSError::Kind::Request) log("[OBS] {}", failure->message());
  co_return std::unexpected(std::move(*failure));
}

}  // namespace lumisk
