/*
 * Builds the create, delete, list and inject requests and hands them to the event layer. Inject
 * requests exist in two forms, a Json tree and directly written text, which must agree byte for
 * byte; a change to keys, order or null handling in one has to be made in the other. The other
 * requests go through the tree only. The builders check nothing, so names, ranges and finite
 * values are the caller's concern.
 */
#include "vts_parameters/core/parameter_request.h"

namespace lumisk {
namespace {

// Objects are built as ordered vectors of members, added in ascending byte
// order of their keys: Json keeps insertion order, so that order is the
// wire order. Building the vectors directly, sized up front, keeps the
// inject path (every source, 30-60 times a second) free of key searches and
// regrowth.

Json object_of(Json::object_t members) { return Json(std::move(members)); }

// Wraps the payload in the envelope every tree-built request shares. The data is moved in, so a
// large element array is not copied.
Json request(std::string_view type, Json data) {
  Json::object_t out;
  out.reserve(2);
  out.emplace_back("data", std::move(data));
  out.emplace_back("type", std::string(type));
  return object_of(std::move(out));
}

// For id "A", value 0.5 and no options, Full gives
// {"face_found":null,"id":"A","value":0.5,"weight":null} and Weighted gives
// {"id":"A","value":0.5,"weight":1.0}.
Json value_element(const ParameterValue& value, InjectValueForm form) {
  Json::object_t out;
  if (form == InjectValueForm::Full) {
    out.reserve(4);
    out.emplace_back("face_found", value.face_found ? Json(*value.face_found) : Json(nullptr));
    out.emplace_back("id", value.id);
    out.emplace_back("value", json::write_f64(value.value));
    out.emplace_back("weight", value.weight ? json::write_f64(*value.weight) : Json(nullptr));
  } else {
    out.reserve(3);
    out.emplace_back("id", value.id);
    out.emplace_back("value", json::write_f64(value.value));
    out.emplace_back("weight", json::write_f64(value.weight.value_or(1.0)));
  }
  return object_of(std::move(out));
}

std::string_view inject_type_name(InjectType type) {
  return type == InjectType::InjectParameterData ? "inject_parameter_data" : "inject_parameter_values";
}

// A number as the value writer writes write_f64(value).
void write_f64_text(std::string& out, double value) { json::dump_to(out, json::write_f64(value)); }

void write_bool_text(std::string& out, bool value) { out += value ? "true" : "false"; }

// value_element's text: the same keys in the same order.
void write_value_element_text(std::string& out, const ParameterValue& value, InjectValueForm form) {
  // Keys and punctuation are fixed literals, each carrying the comma before its key, so the first
  // key of either form has none. Only the id needs quoting and escaping, which dump_string_to
  // does.
  if (form == InjectValueForm::Full) {
    out += R"({"face_found":)";
    if (value.face_found) {
      write_bool_text(out, *value.face_found);
    } else {
      out += "null";
    }
    out += R"(,"id":)";
    json::dump_string_to(out, value.id);
    out += R"(,"value":)";
    write_f64_text(out, value.value);
    out += R"(,"weight":)";
    if (value.weight) {
      write_f64_text(out, *value.weight);
    } else {
      out += "null";
    }
  } else {
    out += R"({"id":)";
    json::dump_string_to(out, value.id);
    out += R"(,"value":)";
    write_f64_text(out, value.value);
    out += R"(,"weight":)";
    write_f64_text(out, value.weight.value_or(1.0));
  }
  out += '}';
}

// Room for the request around its elements, and for each element.
constexpr std::size_t kInjectTextReserve = 96;
// An estimate, not a limit: 10 values reserve 96 + 96 * 10 = 1056 bytes, and longer ids merely
// make the string grow.
constexpr std::size_t kElementTextReserve = 96;

}  // namespace

Json create_parameter_request(const CustomParameter& parameter) {
  Json::object_t data;
  data.reserve(5);
  // These members are appended in sorted order, which differs from the declared order
  // CustomParameter::write_json uses. Appending does not sort or look for duplicates, so a new key
  // must be placed by hand.
  data.emplace_back("default_value", json::write_f64(parameter.default_value));
  data.emplace_back("explanation", parameter.explanation);
  data.emplace_back("max", json::write_f64(parameter.max));
  data.emplace_back("min", json::write_f64(parameter.min));
  data.emplace_back("parameter_name", parameter.parameter_name);
  return request("create_custom_parameter", object_of(std::move(data)));
}

Json delete_parameter_request(std::string_view parameter_name) {
  Json::object_t data;
  data.emplace_back("parameter_name", std::string(parameter_name));
  return request("delete_custom_parameter", object_of(std::move(data)));
}

// An explicit empty object makes "data" {} where a default Json would be null.
Json parameter_list_request() { return request("get_parameter_list", Json::object()); }

Json inject_request(std::span<const ParameterValue> values, const InjectRequest& shape) {
  Json::array_t elements;
  elements.reserve(values.size());
  for (const auto& value : values) elements.push_back(value_element(value, shape.form));
  Json::object_t data;
  data.reserve(3);
  data.emplace_back("face_found", shape.face_found);
  // With Omitted the key is left out altogether, not written as null. When present it belongs
  // here, between "face_found" and "parameter_values", to keep the keys sorted.
  if (shape.mode == InjectMode::Set) data.emplace_back("mode", "set");
  data.emplace_back("parameter_values", std::move(elements));
  return request(inject_type_name(shape.type), object_of(std::move(data)));
}

std::string inject_request_text(std::span<const ParameterValue> values, const InjectRequest& shape) {
  std::string out;
  out.reserve(kInjectTextReserve + kElementTextReserve * values.size());
  // One Set request with face_found false grows as
  // {"data":{"face_found":false,"mode":"set","parameter_values":[...]},"type":"inject_parameter_values"}.
  // The pieces are appended strictly in wire order, since nothing is rearranged afterwards.
  out += R"({"data":{"face_found":)";
  write_bool_text(out, shape.face_found);
  if (shape.mode == InjectMode::Set) out += R"(,"mode":"set")";
  out += R"(,"parameter_values":[)";
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The comma goes before each element but the first, so no trailing comma can appear and an
    // empty list becomes [].
    if (i > 0) out += ',';
    write_value_element_text(out, values[i], shape.form);
  }
  out += R"(]},"type":)";
  json::dump_string_to(out, inject_type_name(shape.type));
  out += '}';
  return out;
}

std::expected<void, std::string> emit_parameter_request(const AppHandle& app, const Json& request) {
  return app.emit(kParameterRequestEvent, request);
}

std::expected<void, std::string> emit_parameter_request_text(const AppHandle& app, std::string request) {
  // The text goes out as given and is not parsed or checked here, so it must already be a complete
  // JSON request.
  return app.emit_text(kParameterRequestEvent, std::move(request));
}

}  // namespace lumisk
