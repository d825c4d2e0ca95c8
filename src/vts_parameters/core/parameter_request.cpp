#include "vts_parameters/core/parameter_request.h"

namespace lumisk {
namespace {

// Objects are built as ordered vectors of members, added in ascending byte
// order of their keys: Json keeps insertion order, so that order is the
// wire order. Building the vectors directly, sized up front, keeps the
// inject path (every source, 30-60 times a second) free of key searches and
// regrowth.

Json object_of(Json::object_t members) { return Json(std::move(members)); }

Json request(std::string_view type, Json data) {
  Json::object_t out;
  out.reserve(2);
  out.emplace_back("data", std::move(data));
  out.emplace_back("type", std::string(type));
  return object_of(std::move(out));
}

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

}  // namespace

Json create_parameter_request(const CustomParameter& parameter) {
  Json::object_t data;
  data.reserve(5);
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

Json parameter_list_request() { return request("get_parameter_list", Json::object()); }

Json inject_request(std::span<const ParameterValue> values, const InjectRequest& shape) {
  Json::array_t elements;
  elements.reserve(values.size());
  for (const auto& value : values) elements.push_back(value_element(value, shape.form));
  Json::object_t data;
  data.reserve(3);
  data.emplace_back("face_found", shape.face_found);
  if (shape.mode == InjectMode::Set) data.emplace_back("mode", "set");
  data.emplace_back("parameter_values", std::move(elements));
  const std::string_view type =
      shape.type == InjectType::InjectParameterData ? "inject_parameter_data" : "inject_parameter_values";
  return request(type, object_of(std::move(data)));
}

std::expected<void, std::string> emit_parameter_request(const AppHandle& app, const Json& request) {
  return app.emit(kParameterRequestEvent, request);
}

}  // namespace lumisk
