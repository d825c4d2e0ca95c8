// The parameter request: the one way the back end asks VTube Studio to
// create, feed, delete or list parameters. It is the payload {"type", "data"}
// of the event "vts_parameter_request"; the page's parameter relay turns
// each into one VTube Studio message, or drops it while not connected.
// Nothing comes back through the event.
//
// Payloads are objects built key by key, so every object in them is written
// with its keys in ascending byte order ("data" before "type").
//
// Thread-safe; emitting never blocks. Sources on their own threads call the
// same functions as command bodies.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "json/json.h"
#include "runtime/app_handle.h"
#include "vts_parameters/core/parameter_types.h"

namespace lumisk {

inline constexpr std::string_view kParameterRequestEvent = "vts_parameter_request";

// The two inject types mean the same to the relay; which one a sender uses
// is part of that sender's contract.
enum class InjectType {
  InjectParameterData,    // "inject_parameter_data"
  InjectParameterValues,  // "inject_parameter_values"
};

// Whether "data" carries "mode": "set" (the relay uses "set" when absent).
enum class InjectMode { Set, Omitted };

// How each element of "parameter_values" is written.
enum class InjectValueForm {
  // {"face_found", "id", "value", "weight"}: the ParameterValue form, null for
  // an absent option.
  Full,
  // {"id", "value", "weight"}: an absent weight is written as 1.0 and the
  // element's face_found is dropped.
  Weighted,
};

struct InjectRequest {
  InjectType type = InjectType::InjectParameterValues;
  bool face_found = false;
  InjectMode mode = InjectMode::Set;
  InjectValueForm form = InjectValueForm::Full;
};

// {"data": {"default_value", "explanation", "max", "min", "parameter_name"},
//  "type": "create_custom_parameter"}
Json create_parameter_request(const CustomParameter& parameter);
// {"data": {"parameter_name"}, "type": "delete_custom_parameter"}
Json delete_parameter_request(std::string_view parameter_name);
// {"data": {}, "type": "get_parameter_list"}
Json parameter_list_request();
// {"data": {"face_found", ["mode": "set",] "parameter_values": [...]}, "type": ...}
Json inject_request(std::span<const ParameterValue> values, const InjectRequest& shape);

// The text of inject_request(values, shape), exactly as the value writes it,
// without the value tree: the sources' injects go out many times a second.
std::string inject_request_text(std::span<const ParameterValue> values, const InjectRequest& shape);

// Emits one request on "vts_parameter_request"; the error is the event
// layer's text, unchanged.
std::expected<void, std::string> emit_parameter_request(const AppHandle& app, const Json& request);
// The same for a request already written as text.
std::expected<void, std::string> emit_parameter_request_text(const AppHandle& app, std::string request);

}  // namespace lumisk
