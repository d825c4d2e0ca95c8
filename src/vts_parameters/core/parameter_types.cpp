#include "vts_parameters/core/parameter_types.h"

#include <fmt/format.h>

#include <chrono>

#include "json/text_forms.h"
#include "vts_parameters/core/record_reader.h"

namespace lumisk {

using record_detail::field;
using record_detail::read_record;

namespace {

Json optional_f64(const std::optional<double>& value) { return value ? json::write_f64(*value) : Json(nullptr); }
Json optional_bool(const std::optional<bool>& value) { return value ? Json(*value) : Json(nullptr); }

template <class T>
Json map_to_json(const NameMap<T>& map) {
  Json out = Json::object();
  for (const auto& [key, item] : map) out[key] = item.to_json();
  return out;
}

}  // namespace

json::ReadResult<VTSParameter> VTSParameter::read_json(const Json& value) {
  return read_record(value, "VTSParameter", field("name", &VTSParameter::name),
                     field("added_by", &VTSParameter::added_by), field("value", &VTSParameter::value),
                     field("min", &VTSParameter::min), field("max", &VTSParameter::max),
                     field("default_value", &VTSParameter::default_value));
}

Json VTSParameter::to_json() const {
  Json out = Json::object();
  out["name"] = name;
  out["added_by"] = added_by;
  out["value"] = json::write_f64(value);
  out["min"] = json::write_f64(min);
  out["max"] = json::write_f64(max);
  out["default_value"] = json::write_f64(default_value);
  return out;
}

json::ReadResult<CustomParameter> CustomParameter::read_json(const Json& value) {
  return read_record(value, "CustomParameter", field("parameter_name", &CustomParameter::parameter_name),
                     field("explanation", &CustomParameter::explanation), field("min", &CustomParameter::min),
                     field("max", &CustomParameter::max), field("default_value", &CustomParameter::default_value));
}

Json CustomParameter::to_json() const {
  Json out = Json::object();
  out["parameter_name"] = parameter_name;
  out["explanation"] = explanation;
  out["min"] = json::write_f64(min);
  out["max"] = json::write_f64(max);
  out["default_value"] = json::write_f64(default_value);
  return out;
}

json::ReadResult<ParameterValue> ParameterValue::read_json(const Json& value) {
  return read_record(value, "ParameterValue", field("id", &ParameterValue::id), field("value", &ParameterValue::value),
                     field("weight", &ParameterValue::weight), field("face_found", &ParameterValue::face_found));
}

Json ParameterValue::to_json() const {
  Json out = Json::object();
  out["id"] = id;
  out["value"] = json::write_f64(value);
  out["weight"] = optional_f64(weight);
  out["face_found"] = optional_bool(face_found);
  return out;
}

Json parameter_values_to_json(const std::vector<ParameterValue>& values) {
  Json out = Json::array();
  for (const auto& value : values) out.push_back(value.to_json());
  return out;
}

Json ParameterGroup::to_json() const {
  Json out = Json::object();
  out["name"] = name;
  Json names = Json::array();
  for (const auto& parameter : parameters) names.push_back(parameter);
  out["parameters"] = std::move(names);
  out["enabled"] = enabled;
  return out;
}

Json mapping_function_to_json(const MappingFunction& function) {
  Json body = Json::object();
  const char* variant = std::visit(
      [&](const auto& f) -> const char* {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, MappingLinear>) {
          body["scale"] = json::write_f64(f.scale);
          body["offset"] = json::write_f64(f.offset);
          return "Linear";
        } else if constexpr (std::is_same_v<F, MappingExponential>) {
          body["base"] = json::write_f64(f.base);
          body["scale"] = json::write_f64(f.scale);
          return "Exponential";
        } else if constexpr (std::is_same_v<F, MappingSine>) {
          body["frequency"] = json::write_f64(f.frequency);
          body["amplitude"] = json::write_f64(f.amplitude);
          body["phase"] = json::write_f64(f.phase);
          return "Sine";
        } else {
          body["expression"] = f.expression;
          return "Custom";
        }
      },
      function);
  Json out = Json::object();
  out[variant] = std::move(body);
  return out;
}

Json ParameterAutomation::to_json() const {
  Json out = Json::object();
  out["id"] = id;
  out["name"] = name;
  out["source_parameter"] = source_parameter;
  out["target_parameter"] = target_parameter;
  out["mapping_function"] = mapping_function_to_json(mapping_function);
  out["enabled"] = enabled;
  return out;
}

namespace {

// The range is a positional pair: exactly two numbers.
struct RangeField {
  std::pair<double, double> range;

  static json::ReadResult<RangeField> read_json(const Json& value) {
    constexpr std::string_view expected = "a tuple of size 2";
    if (!value.is_array()) return std::unexpected(json::invalid_type(value, expected));
    double numbers[2] = {0, 0};
    for (std::size_t i = 0; i < 2; ++i) {
      if (i >= value.size()) return std::unexpected(fmt::format("invalid length {}, expected {}", i, expected));
      auto number = json::read<double>(value[i]);
      if (!number) return std::unexpected(std::move(number.error()));
      numbers[i] = *number;
    }
    if (value.size() > 2)
      return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
    return RangeField{{numbers[0], numbers[1]}};
  }
};

struct ConfigFields {
  std::uint64_t auto_sync_interval_ms = 0;
  std::uint64_t max_parameters = 0;
  bool enable_validation = false;
  RangeField default_parameter_range;
};

}  // namespace

json::ReadResult<ParameterManagerConfig> ParameterManagerConfig::read_json(const Json& value) {
  auto fields =
      read_record(value, "ParameterManagerConfig", field("auto_sync_interval_ms", &ConfigFields::auto_sync_interval_ms),
                  field("max_parameters", &ConfigFields::max_parameters),
                  field("enable_validation", &ConfigFields::enable_validation),
                  field("default_parameter_range", &ConfigFields::default_parameter_range));
  if (!fields) return std::unexpected(std::move(fields.error()));
  ParameterManagerConfig out;
  out.auto_sync_interval_ms = fields->auto_sync_interval_ms;
  out.max_parameters = fields->max_parameters;
  out.enable_validation = fields->enable_validation;
  out.default_parameter_range = fields->default_parameter_range.range;
  return out;
}

Json ParameterManagerConfig::to_json() const {
  Json out = Json::object();
  out["auto_sync_interval_ms"] = auto_sync_interval_ms;
  out["max_parameters"] = max_parameters;
  out["enable_validation"] = enable_validation;
  out["default_parameter_range"] =
      Json::array({json::write_f64(default_parameter_range.first), json::write_f64(default_parameter_range.second)});
  return out;
}

SystemTime SystemTime::now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  SystemTime out;
  out.secs_since_epoch = static_cast<std::uint64_t>(nanos / 1'000'000'000);
  out.nanos_since_epoch = static_cast<std::uint32_t>(nanos % 1'000'000'000);
  return out;
}

Json SystemTime::to_json() const {
  Json out = Json::object();
  out["secs_since_epoch"] = secs_since_epoch;
  out["nanos_since_epoch"] = nanos_since_epoch;
  return out;
}

Json ParameterManagerState::to_json() const {
  Json out = Json::object();
  out["is_connected"] = is_connected;
  out["active_parameters"] = map_to_json(active_parameters);
  out["custom_parameters"] = map_to_json(custom_parameters);
  out["parameter_groups"] = map_to_json(parameter_groups);
  out["automations"] = map_to_json(automations);
  out["last_sync"] = last_sync ? last_sync->to_json() : Json(nullptr);
  return out;
}

ParameterError ParameterError::empty_name() { return {Kind::EmptyName, 0, 0, 0, {}}; }
ParameterError ParameterError::invalid_range(double min, double max) { return {Kind::InvalidRange, min, max, 0, {}}; }
ParameterError ParameterError::value_out_of_range(double value, double min, double max) {
  return {Kind::ValueOutOfRange, value, min, max, {}};
}
ParameterError ParameterError::vts_communication(std::string text) {
  return {Kind::VtsCommunication, 0, 0, 0, std::move(text)};
}
ParameterError ParameterError::serialization(std::string json_error) {
  return {Kind::Serialization, 0, 0, 0, std::move(json_error)};
}

std::string ParameterError::to_string() const {
  using json::display_f64;
  switch (m_kind) {
    case Kind::EmptyName:
      return "Parameter name cannot be empty";
    case Kind::InvalidRange:
      return fmt::format("Invalid parameter range: min ({}) must be less than max ({})", display_f64(m_a),
                         display_f64(m_b));
    case Kind::ValueOutOfRange:
      return fmt::format("Parameter value {} is outside valid range [{}, {}]", display_f64(m_a), display_f64(m_b),
                         display_f64(m_c));
    case Kind::VtsCommunication:
      return fmt::format("VTS communication error: {}", m_text);
    case Kind::Serialization:
      return fmt::format("Serialization error: {}", m_text);
  }
  return m_text;
}

json::ReadResult<NamedValue> NamedValue::read_json(const Json& value) {
  constexpr std::string_view expected = "a tuple of size 2";
  if (!value.is_array()) return std::unexpected(json::invalid_type(value, expected));
  if (value.empty()) return std::unexpected(fmt::format("invalid length 0, expected {}", expected));
  auto name = json::read<std::string>(value[0]);
  if (!name) return std::unexpected(std::move(name.error()));
  if (value.size() < 2) return std::unexpected(fmt::format("invalid length 1, expected {}", expected));
  auto number = json::read<double>(value[1]);
  if (!number) return std::unexpected(std::move(number.error()));
  if (value.size() > 2)
    return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
  return NamedValue{std::move(*name), *number};
}

}  // namespace lumisk
