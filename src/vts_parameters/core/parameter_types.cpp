/*
 * Turns the shared parameter records into JSON and back, stamps the current time and words the
 * core's errors. Records with a json_fields table are read and written from that table, so a field
 * added there reaches both directions without a change here. The automation, the mapping function
 * and the whole state are written by hand, and their key order is the order of the assignments.
 * Nothing here takes a lock, so whoever writes the registry's state must hold the state lock
 * throughout.
 */
#include "vts_parameters/core/parameter_types.h"

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "json/text_forms.h"

namespace lumisk {

namespace {

// The map's keys are unique, so its entries are appended as they come:
// looking each key up in the ordered object first would make writing a
// registry of n parameters O(n^2), all of it under the registry's locks.
template <class T>
Json map_to_json(const NameMap<T>& map) {
  // Entries come out in ascending key order because std::map iterates that way. T needs a
  // write_json of its own.
  Json::object_t members;
  members.reserve(map.size());
  for (const auto& [key, item] : map) members.emplace_back(key, item.write_json());
  return Json(std::move(members));
}

}  // namespace

json::ReadResult<VTSParameter> VTSParameter::read_json(const Json& value) {
  return json::read_record<VTSParameter>(value);
}
Json VTSParameter::write_json() const { return json::write_record(*this); }

json::ReadResult<CustomParameter> CustomParameter::read_json(const Json& value) {
  return json::read_record<CustomParameter>(value);
}
Json CustomParameter::write_json() const { return json::write_record(*this); }

json::ReadResult<ParameterValue> ParameterValue::read_json(const Json& value) {
  return json::read_record<ParameterValue>(value);
}
Json ParameterValue::write_json() const { return json::write_record(*this); }

Json parameter_values_to_json(const std::vector<ParameterValue>& values) {
  // Starting from an explicit array makes an empty list [] and not null.
  Json out = Json::array();
  for (const auto& value : values) out.push_back(value.write_json());
  return out;
}

std::string parameter_values_to_text(const std::vector<ParameterValue>& values) {
  std::string out;
  // Uses the writer for the whole vector type, so brackets, commas and elements all come from the
  // shared record code.
  json::TextWriter<std::vector<ParameterValue>>::write(out, values);
  return out;
}

Json ParameterGroup::write_json() const { return json::write_record(*this); }

Json mapping_function_to_json(const MappingFunction& function) {
  Json body = Json::object();
  // The visitor does two jobs: it fills body with the fields of the held alternative and returns
  // the name that will wrap them. A sine mapping with default fields becomes
  // {"Sine":{"frequency":1.0,"amplitude":1.0,"phase":0.0}}.
  const char* variant = std::visit(
      [&](const auto& f) -> const char* {
        using F = std::decay_t<decltype(f)>;
        // The branches are chosen at compile time, so each one may name fields that only its own
        // alternative has.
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
          // Every alternative not named above lands here. A new one without an expression member
          // fails to compile instead of being written as "Custom".
          body["expression"] = f.expression;
          return "Custom";
        }
      },
      function);
  Json out = Json::object();
  out[variant] = std::move(body);
  return out;
}

Json ParameterAutomation::write_json() const {
  Json out = Json::object();
  out["id"] = id;
  out["name"] = name;
  out["source_parameter"] = source_parameter;
  out["target_parameter"] = target_parameter;
  out["mapping_function"] = mapping_function_to_json(mapping_function);
  out["enabled"] = enabled;
  return out;
}

json::ReadResult<ParameterManagerConfig> ParameterManagerConfig::read_json(const Json& value) {
  return json::read_record<ParameterManagerConfig>(value);
}
Json ParameterManagerConfig::write_json() const { return json::write_record(*this); }

SystemTime SystemTime::now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // The clock's tick length differs between platforms, so the count is converted to nanoseconds
  // before it is split.
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  SystemTime out;
  // Quotient and remainder split one reading, so the two parts belong to the same instant:
  // 1,500,000,000 ns gives 1 second and 500,000,000 ns. The remainder stays below one billion and
  // fits 32 bits.
  out.secs_since_epoch = static_cast<std::uint64_t>(nanos / 1'000'000'000);
  out.nanos_since_epoch = static_cast<std::uint32_t>(nanos % 1'000'000'000);
  return out;
}

Json SystemTime::write_json() const { return json::write_record(*this); }

Json ParameterManagerState::write_json() const {
  Json out = Json::object();
  out["is_connected"] = is_connected;
  out["active_parameters"] = map_to_json(active_parameters);
  out["custom_parameters"] = map_to_json(custom_parameters);
  out["parameter_groups"] = map_to_json(parameter_groups);
  out["automations"] = map_to_json(automations);
  // The key is present even before the first stamp, with null as its value.
  out["last_sync"] = last_sync ? last_sync->write_json() : Json(nullptr);
  return out;
}

// All kinds share three number slots and one text slot, and unused slots are zero or empty. Since
// equality compares every slot, the filler values must stay the same for errors of one kind to
// compare equal.
ParameterError ParameterError::empty_name() { return {Kind::EmptyName, 0, 0, 0, {}}; }
ParameterError ParameterError::invalid_range(double min, double max) { return {Kind::InvalidRange, min, max, 0, {}}; }
ParameterError ParameterError::value_out_of_range(double value, double min, double max) {
  // Here the slots hold value, min, max, whereas invalid_range puts min and max in the first two.
  // to_string has to read them in the matching order.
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
  // There is no default case, so a compiler can warn when a new Kind has no text. Value 2.0 with
  // range -1.0 to 1.0 reads "Parameter value 2 is outside valid range [-1, 1]".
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
  // Reached only if m_kind holds none of the listed values; it gives the function a result on that
  // path too.
  return m_text;
}

}  // namespace lumisk
