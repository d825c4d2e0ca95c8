#include "vts_parameters/core/parameter_request.h"


namespace lumisk {
namespace {

// Keys below are added in ascending byte order on purpose: Json keeps
// insertion order, and that order is the wire order.

Json request(std::string_view type, Json data) {
  Json out = Json::object();
  out["data"] = std::move(data);
  out["type"] = std::string(type);
  return out;
}

Json value_element(const ParameterValue& value, InjectValueForm form) {
  Json out = Json::object();
  if (form == InjectValueForm::Full) {
    out["face_found"] = value.face_found ? Json(*value.face_found) : Json(nullptr);
    out["id"] = value.id;
    out["value"] = json::write_f64(value.value);
    out["weight"] = value.weight ? json::write_f64(*value.weight) : Json(nullptr);
  } else {
    out["id"] = value.id;
    out["value"] = json::write_f64(value.value);
    out["weight"] = json::write_f64(value.weight.value_or(1.0));
  }
  return out;
}

}  // namespace

Json create_parameter_request(const CustomParameter& parameter) {
  Json data = Json::object();
  data["default_value"] = json::write_f64(parameter.default_value);
  data["explanation"] = parameter.explanation;
  data["max"] = json::write_f64(parameter.max);
  data["min"] = json::write_f64(parameter.min);
  data["parameter_name"] = parameter.parameter_name;
  return request("create_custom_parameter", std::move(data));
}

Json delete_parameter_request(std::string_view parameter_name) {
  Json data = Json::object();
  data["parameter_name"] = std::string(parameter_name);
  return request("delete_custom_parameter", std::move(data));
}

Json parameter_list_request() { return request("get_parameter_list", Json::object()); }

Json inject_request(std::span<const ParameterValue> values, const InjectRequest& shape) {
  Json elements = Json::array();
  elements.get_ref<Json::array_t&>().reserve(values.size());
  for (const auto& value : values) elements.push_back(value_element(value, shape.form));
  Json data = Json::object();
  data["face_found"] = shape.face_found;
  if (shape.mode == InjectMode::Set) data["mode"] = "set";
  data["parameter_values"] = std::move(elements);
  const std::string_view type =
      shape.type == InjectType::InjectParameterData ? "inject_parameter_data" : "inject_parameter_values";
  return request(type, std::move(data));
}

std::expected<void, std::string> emit_parameter_request(const AppHandle& app, const Json& request) {
  return app.emit(kParameterRequestEvent, request);
}

}  // namespace lumisk
