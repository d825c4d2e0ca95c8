// The program's one OBS connection: the holder `OBS_CLIENT` and the client
// it holds, with its settings, its status as the page sees it ("obs-status-
// update") and the listener task of each successful connect.
//
// Locking: `OBS_CLIENT()` is an AsyncSharedMutex around an optional client.
// Connect and disconnect take it for writing, everything else for reading,
// across their exchanges with OBS. A connect that replaces a connection never
// waits for the replaced listener (that one may itself wait for the lock).
//
// Threads: a client's methods run on runtime workers, under the holder's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "obs/client/obs_websocket.h"
#include "obs/types/obs_types.h"
#include "runtime/app_handle.h"
#include "runtime/async_shared_mutex.h"

namespace lumisk {

namespace asio = boost::asio;

class OBSWebSocketClient {
 public:
  OBSWebSocketClient() = default;
  OBSWebSocketClient(OBSWebSocketClient&&) = default;
  OBSWebSocketClient& operator=(OBSWebSocketClient&&) = default;

  void set_app_handle(AppHandle app) { m_app = std::move(app); }

  // The write lock is held by the caller across the whole attempt. A socket
  // that OBS closed before the attempt would report success fails it, with
  // OBS's reason.
  asio::awaitable<OBSResult<>> connect(OBSConnectionConfig config);
  // Drops the connection (which closes it), resets the connection fields and
  // emits the status.
  void disconnect();

  void emit_status_update() const;
  // The status as reported: connected only with a connection held.
  OBSConnectionStatus get_status() const;
  const OBSConnectionConfig& config() const { return m_config; }
  bool has_connection() const { return m_connection != nullptr; }
  // ping_obs_connection: the stored flag and a connection held.
  bool is_usable() const { return m_status.is_connected && m_connection; }

  // One request through the held connection; NotConnected without one. The
  // failure text of OBS or of the connection otherwise.
  asio::awaitable<std::expected<Json, OBSError>> request(std::string type, Json data = nullptr) const;

  // The requests on scenes, inputs and outputs. Each fails with NotConnected
  // without a connection (sending nothing), otherwise with Request carrying
  // its own message around the connection's description of the failure. An
  // answer that lacks a field the operation reads, or holds it with another
  // type, is such a failure too.
  asio::awaitable<OBSResult<std::vector<OBSScene>>> get_scenes() const;
  // The inputs that can show a picture (audio-only kinds left out).
  asio::awaitable<OBSResult<std::vector<OBSSource>>> get_sources() const;
  // Every input, or those of `kind`; "audio_only" asks for all and keeps the
  // audio entries.
  asio::awaitable<OBSResult<Json>> get_input_list(std::optional<std::string> kind) const;
  asio::awaitable<OBSResult<>> set_input_mute(std::string input, bool muted) const;
  asio::awaitable<OBSResult<bool>> get_input_mute(std::string input) const;
  asio::awaitable<OBSResult<>> set_source_visibility(std::string scene, std::string source, bool visible) const;
  asio::awaitable<OBSResult<>> toggle_source_visibility(std::string scene, std::string source) const;

  asio::awaitable<OBSResult<>> switch_scene(std::string scene) const;
  asio::awaitable<OBSResult<>> start_streaming() const;
  asio::awaitable<OBSResult<>> stop_streaming() const;
  asio::awaitable<OBSResult<>> start_recording() const;
  asio::awaitable<OBSResult<>> stop_recording() const;
  asio::awaitable<OBSResult<>> pause_recording() const;
  asio::awaitable<OBSResult<>> resume_recording() const;
  asio::awaitable<OBSResult<>> toggle_recording() const;
  asio::awaitable<OBSResult<>> toggle_recording_pause() const;
  asio::awaitable<OBSResult<>> start_virtual_cam() const;
  asio::awaitable<OBSResult<>> stop_virtual_cam() const;
  asio::awaitable<OBSResult<>> toggle_virtual_cam() const;
  asio::awaitable<OBSResult<bool>> get_virtual_cam_status() const;

  // Screenshots, always saved by OBS itself. "obs_screenshots" under the
  // working directory, created when nothing is there.
  asio::awaitable<OBSResult<std::string>> get_screenshot_directory() const;
  // Asks OBS to save `source` as "screenshot_{name}_{UTC time}.{format}" in
  // `directory`; a name already on disk or handed out within the same second
  // gets "_2", "_3", … before the extension.
  asio::awaitable<OBSResult<>> save_source_screenshot_to_directory(std::string source, std::string format,
                                                                   std::string directory) const;
  asio::awaitable<OBSResult<>> trigger_screenshot_selected_source(std::string source) const;
  asio::awaitable<OBSResult<>> trigger_screenshot_output() const;
  asio::awaitable<OBSResult<>> trigger_screenshot_output_to_directory(std::string directory) const;

  // Whether an input of this (already lower-cased) kind only carries sound:
  // a sound driver or capture kind that is no media player. Case-sensitive.
  static bool is_audio_only_source(std::string_view kind);

  // Starts the listener task of the held connection.
  void start_event_listener();

  // The listener of connection `generation` saw its stream end. When that
  // connection is still held (no disconnect or connect came between), it is
  // dropped and the status says "Connection lost". True when the listener
  // should report the loss: its connection was not replaced by a later one.
  bool connection_ended(std::uint64_t generation);

 private:
  // One request whose failure becomes Request(failure + description).
  asio::awaitable<OBSResult<Json>> exchange(std::string type, Json data, std::string failure) const;
  // A request without data whose answer is not read: only its success counts.
  asio::awaitable<OBSResult<>> simple(std::string type, std::string_view failure, std::string_view success) const;
  // GetCurrentProgramScene's name; a failure is also logged.
  asio::awaitable<OBSResult<std::string>> current_program_scene() const;
  // GetSceneItemId of `source` in `scene`.
  asio::awaitable<OBSResult<std::int64_t>> scene_item_id(const std::string& scene, const std::string& source) const;

  std::unique_ptr<obs::ObsConnection> m_connection;
  OBSConnectionConfig m_config;
  OBSConnectionStatus m_status;
  std::optional<AppHandle> m_app;
  // The connection's number; a new one for each successful connect.
  std::uint64_t m_generation = 0;
};

using ObsClientHolder = AsyncGuarded<std::optional<OBSWebSocketClient>>;

// Whether a connect failure points at the password: its text holds the
// lower-case word "authentication".
bool suggests_password_problem(std::string_view message);

// OBS_CLIENT: the process-wide holder, empty until the first connect command.
ObsClientHolder& OBS_CLIENT();

// Fills the holder with a new client when it is empty ("[OBS] Client initialized").
asio::awaitable<void> initialize_obs_client();

}  // namespace lumisk
