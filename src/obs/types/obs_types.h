// The OBS connection's records and its one error type.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"

namespace lumisk {

// The one error of the OBS client operations. Kinds in tag order.
class OBSError {
 public:
  enum class Kind {
    Connection,
    Authentication,
    Request,
    SceneNotFound,
    SourceNotFound,
    FilterNotFound,
    NotConnected,
    OBSNotAvailable,
  };

  static OBSError connection(std::string message) { return {Kind::Connection, std::move(message)}; }
  static OBSError authentication(std::string message) { return {Kind::Authentication, std::move(message)}; }
  static OBSError request(std::string message) { return {Kind::Request, std::move(message)}; }
  static OBSError scene_not_found(std::string message) { return {Kind::SceneNotFound, std::move(message)}; }
  static OBSError source_not_found(std::string message) { return {Kind::SourceNotFound, std::move(message)}; }
  static OBSError filter_not_found(std::string message) { return {Kind::FilterNotFound, std::move(message)}; }
  static OBSError not_connected() { return {Kind::NotConnected, {}}; }
  static OBSError obs_not_available() { return {Kind::OBSNotAvailable, {}}; }

  Kind kind() const { return m_kind; }
  const std::string& message() const { return m_message; }
  // "Connection error: …", "Not connected to OBS", …
  std::string display() const;
  // Connection("…"), NotConnected, …
  std::string debug() const;

 private:
  OBSError(Kind kind, std::string message) : m_kind(kind), m_message(std::move(message)) {}
  Kind m_kind;
  std::string m_message;
};

template <class T = void>
using OBSResult = std::expected<T, OBSError>;

struct OBSConnectionConfig {
  std::string host = "localhost";
  std::uint16_t port = 4455;
  std::optional<std::string> password;

  // {"host", "port", "password": null}: the stored password never leaves the back end.
  Json to_json() const;
};

struct OBSConnectionStatus {
  bool is_connected = false;
  bool is_connecting = false;
  std::optional<std::string> last_error;
  std::optional<std::string> obs_version;
  std::optional<std::string> websocket_version;

  Json to_json() const;
};

// One OBS input that can show a picture, as the page receives it. `uuid` is
// always empty and `type_id` repeats the unversioned kind.
struct OBSSource {
  std::string name;
  std::string uuid;
  std::string kind;
  std::string type_id;
  std::string unversioned_type_id;

  Json to_json() const;
};

// One scene of OBS's scene list; `uuid` is always empty, `is_group` false.
struct OBSScene {
  std::string name;
  std::string uuid;
  bool is_group = false;
  bool is_current = false;

  Json to_json() const;
};

// An input of a GetInputList answer.
struct ObsInput {
  std::string name;
  std::string uuid;
  std::string kind;
  std::string unversioned_kind;
};

// The input-list entry of an input ({"kind", "name", "unversioned_kind",
// "uuid"}), or none when only audio inputs are asked for and this is none.
// Unlike the visual-source test, "audio" alone counts and media kinds stay.
std::optional<Json> input_list_entry(const ObsInput& input, bool audio_only);

// A UUID in any letter case, with or without its four hyphens, in the
// canonical lower-case 8-4-4-4-12 form; none for anything else.
std::optional<std::string> canonical_uuid(std::string_view text);

// The status the listener reports when its connection's event stream ends.
OBSConnectionStatus connection_lost_status();
inline constexpr std::string_view kConnectionLost = "Connection lost";

// A semantic version as OBS reports them ("30.2.3", "5.6.0-rc.1+build.5").
struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;
  std::string build;

  // The failure text for a text that is no semantic version.
  static std::expected<SemanticVersion, std::string> parse(std::string_view text);
  // "30.2.3", "5.6.0-rc.1"
  std::string text() const;
  // Version { major: 5, minor: 5, patch: 2 }, with pre and build when present.
  std::string debug() const;
};

}  // namespace lumisk
