/*
 * Gives the OBS types their JSON and text forms, and checks two sorts of incoming text, UUIDs and
 * semantic versions. The functions share no mutable state and can be called in any order. Refused
 * text is reported through an empty optional or an error string. The version parser cuts its input
 * from the right, build, then pre-release, then the three numbers, and text() joins the parts
 * again in the opposite order.
 */
#include "obs/types/obs_types.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "json/text_forms.h"
#include "json/unicode_text.h"

namespace lumisk {
namespace {

Json opt_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// There is no default label, so a compiler can warn when a new kind lacks a case; the final return
// covers a value outside the enumerators.
std::string_view kind_name(OBSError::Kind kind) {
  switch (kind) {
    case OBSError::Kind::Connection:
      return "Connection";
    case OBSError::Kind::Authentication:
      return "Authentication";
    case OBSError::Kind::Request:
      return "Request";
    case OBSError::Kind::SceneNotFound:
      return "SceneNotFound";
    case OBSError::Kind::SourceNotFound:
      return "SourceNotFound";
    case OBSError::Kind::FilterNotFound:
      return "FilterNotFound";
    case OBSError::Kind::NotConnected:
      return "NotConnected";
    case OBSError::Kind::OBSNotAvailable:
      return "OBSNotAvailable";
  }
  return "Unknown";
}

// A numeric identifier: digits only, no leading zero unless it is "0".
std::optional<std::uint64_t> numeric(std::string_view part) {
  // "0" passes, while "01" and an empty part are refused.
  if (part.empty() || (part.size() > 1 && part[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  // from_chars stops at the first character that is not a digit, so "1x" is caught by the end
  // test. A number too large for 64 bits, such as 18446744073709551616, is caught by the error
  // code.
  if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

// Dot-separated identifiers of [0-9A-Za-z-]; numeric ones of the pre-release
// part without leading zeros.
bool valid_identifiers(std::string_view text, bool numeric_without_zeros) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const auto dot = text.find('.', start);
    const auto part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Refuses a leading, trailing or doubled dot. For "a." the next start equals the text's
    // length, which substr allows, and the part comes out empty.
    if (part.empty()) return false;
    bool all_digits = true;
    for (char c : part) {
      const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!alnum) return false;
      if (c < '0' || c > '9') all_digits = false;
    }
    // In a pre-release "rc.1" and "rc.0a" pass but "rc.01" does not; in build data "01" is
    // accepted.
    if (numeric_without_zeros && all_digits && part.size() > 1 && part[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::string OBSError::display() const {
  switch (m_kind) {
    case Kind::Connection:
      return "Connection error: " + m_message;
    case Kind::Authentication:
      return "Authentication error: " + m_message;
    case Kind::Request:
      return "Request error: " + m_message;
    case Kind::SceneNotFound:
      return "Scene not found: " + m_message;
    case Kind::SourceNotFound:
      return "Source not found: " + m_message;
    case Kind::FilterNotFound:
      return "Filter not found: " + m_message;
    case Kind::NotConnected:
      return "Not connected to OBS";
    case Kind::OBSNotAvailable:
      return "OBS is not running or WebSocket plugin is not enabled";
  }
  return m_message;
}

// The two kinds whose display text leaves out the message leave it out here too; the others carry
// it beside the kind name.
std::string OBSError::debug() const {
  if (m_kind == Kind::NotConnected || m_kind == Kind::OBSNotAvailable) return json::debug_kind(kind_name(m_kind));
  return json::debug_kind(kind_name(m_kind), m_message);
}

Json OBSConnectionConfig::to_json() const {
  Json out = Json::object();
  out["host"] = host;
  out["port"] = port;
  // Written as null whatever the configuration holds, so the password does not reach a reader of
  // this JSON, while the key stays present.
  out["password"] = nullptr;
  return out;
}

Json OBSConnectionStatus::to_json() const {
  Json out = Json::object();
  out["is_connected"] = is_connected;
  out["is_connecting"] = is_connecting;
  out["last_error"] = opt_text(last_error);
  out["obs_version"] = opt_text(obs_version);
  out["websocket_version"] = opt_text(websocket_version);
  return out;
}

Json OBSSource::to_json() const {
  Json out = Json::object();
  out["name"] = name;
  out["uuid"] = uuid;
  out["kind"] = kind;
  out["type_id"] = type_id;
  out["unversioned_type_id"] = unversioned_type_id;
  return out;
}

Json OBSScene::to_json() const {
  Json out = Json::object();
  out["name"] = name;
  out["uuid"] = uuid;
  out["is_group"] = is_group;
  out["is_current"] = is_current;
  return out;
}

// With audio_only set, an input whose kind contains none of the words gives no entry. The words
// are lower case and matched anywhere in the lowered kind: "wasapi_input_capture" is kept,
// "ffmpeg_source" is not.
std::optional<Json> input_list_entry(const ObsInput& input, bool audio_only) {
  if (audio_only) {
    const std::string kind = json::to_lower(input.unversioned_kind);
    static constexpr std::array<std::string_view, 8> kAudioWords{"audio", "wasapi", "coreaudio",     "pulse",
                                                                 "alsa",  "jack",   "input_capture", "output_capture"};
    const bool audio = std::ranges::any_of(kAudioWords, [&](std::string_view w) { return kind.contains(w); });
    if (!audio) return std::nullopt;
  }
  // Written sorted by key, whatever the order the fields are known in.
  Json out = Json::object();
  out["kind"] = input.kind;
  out["name"] = input.name;
  out["unversioned_kind"] = input.unversioned_kind;
  out["uuid"] = input.uuid;
  return out;
}

// Accepts 36 characters with hyphens or 32 without, in either letter case, and returns the
// lower-case hyphenated form, so results can be compared as plain text. Braces, spaces or any
// other length are refused.
std::optional<std::string> canonical_uuid(std::string_view text) {
  static constexpr std::array<std::size_t, 4> kHyphens{8, 13, 18, 23};
  std::string digits;
  if (text.size() == 36) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const bool hyphen_place = std::ranges::find(kHyphens, i) != kHyphens.end();
      // One comparison refuses both a missing hyphen at a required place and a stray hyphen
      // elsewhere.
      if (hyphen_place != (text[i] == '-')) return std::nullopt;
      if (!hyphen_place) digits.push_back(text[i]);
    }
  } else if (text.size() == 32) {
    digits = text;
  } else {
    return std::nullopt;
  }
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const char c = digits[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return std::nullopt;
    // These count digits, not characters of the output: the hyphens already written shift 12, 16
    // and 20 to places 13, 18 and 23.
    if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
    out.push_back(c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

OBSConnectionStatus connection_lost_status() {
  OBSConnectionStatus status;
  status.last_error = std::string(kConnectionLost);
  return status;
}

std::expected<SemanticVersion, std::string> SemanticVersion::parse(std::string_view text) {
  auto refuse = [&] { return std::unexpected(fmt::format("invalid semantic version {}", json::debug_str(text))); };
  SemanticVersion version;
  std::string_view core = text;
  // The build part must go first because it may itself contain a hyphen: "1.2.3+a-b" has build
  // "a-b" and no pre-release.
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    version.build = std::string(core.substr(plus + 1));
    if (!valid_identifiers(version.build, false)) return refuse();
    core = core.substr(0, plus);
  }
  // Only the first hyphen separates, so "1.2.3-a-b" has the pre-release "a-b".
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    version.pre = std::string(core.substr(dash + 1));
    if (!valid_identifiers(version.pre, true)) return refuse();
    core = core.substr(0, dash);
  }
  const auto first = core.find('.');
  if (first == std::string_view::npos) return refuse();
  const auto second = core.find('.', first + 1);
  if (second == std::string_view::npos) return refuse();
  auto major = numeric(core.substr(0, first));
  auto minor = numeric(core.substr(first + 1, second - first - 1));
  auto patch = numeric(core.substr(second + 1));
  if (!major || !minor || !patch) return refuse();
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

// For a parsed version this gives back the exact input, since parse() refuses leading zeros in the
// numbers and keeps the other parts as written.
std::string SemanticVersion::text() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre.empty()) out += "-" + pre;
  if (!build.empty()) out += "+" + build;
  return out;
}

std::string SemanticVersion::debug() const { return json::debug_version(major, minor, patch, pre, build); }

}  // namespace lumisk
