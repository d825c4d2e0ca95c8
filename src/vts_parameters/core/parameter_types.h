// The value types every parameter source shares, their JSON forms and the
// parameter core's error type.
//
// Records are written with their keys in declared field order; floats keep a
// fraction (2.0) and a non-finite float is written as null. Reading is the
// shared strict record reader: unknown keys are skipped, integers are
// accepted for floats, a wrong type is reported before a missing field.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "json/json.h"
#include "json/record.h"

namespace lumisk {

// A parameter as VTube Studio lists it.
struct VTSParameter {
  std::string name;
  std::string added_by;
  double value = 0.0;
  double min = 0.0;
  double max = 0.0;
  double default_value = 0.0;

  static constexpr std::string_view json_name = "VTSParameter";
  static constexpr auto json_fields() {
    return std::tuple{
        json::field("name", &VTSParameter::name),   json::field("added_by", &VTSParameter::added_by),
        json::field("value", &VTSParameter::value), json::field("min", &VTSParameter::min),
        json::field("max", &VTSParameter::max),     json::field("default_value", &VTSParameter::default_value)};
  }
  static json::ReadResult<VTSParameter> read_json(const Json& value);
  Json write_json() const;
  bool operator==(const VTSParameter&) const = default;
};

// The definition of a parameter this program asks VTube Studio to create.
struct CustomParameter {
  std::string parameter_name;
  std::string explanation;
  double min = 0.0;
  double max = 0.0;
  double default_value = 0.0;

  static constexpr std::string_view json_name = "CustomParameter";
  static constexpr auto json_fields() {
    return std::tuple{json::field("parameter_name", &CustomParameter::parameter_name),
                      json::field("explanation", &CustomParameter::explanation),
                      json::field("min", &CustomParameter::min), json::field("max", &CustomParameter::max),
                      json::field("default_value", &CustomParameter::default_value)};
  }
  static json::ReadResult<CustomParameter> read_json(const Json& value);
  Json write_json() const;
  bool operator==(const CustomParameter&) const = default;
};

// One value to feed into a parameter.
struct ParameterValue {
  std::string id;
  double value = 0.0;
  std::optional<double> weight;
  std::optional<bool> face_found;

  static constexpr std::string_view json_name = "ParameterValue";
  static constexpr auto json_fields() {
    return std::tuple{json::field("id", &ParameterValue::id), json::field("value", &ParameterValue::value),
                      json::field("weight", &ParameterValue::weight),
                      json::field("face_found", &ParameterValue::face_found)};
  }
  static json::ReadResult<ParameterValue> read_json(const Json& value);
  // Always all four keys; an absent option is null.
  Json write_json() const;
  bool operator==(const ParameterValue&) const = default;
};

// A JSON array of ParameterValue objects in list order, each in declared key
// order. Inside a parameter request use inject_request, which writes the
// same elements with sorted keys.
Json parameter_values_to_json(const std::vector<ParameterValue>& values);
// Its text, written without the value tree.
std::string parameter_values_to_text(const std::vector<ParameterValue>& values);

// A named, ordered set of parameter names. Written only.
struct ParameterGroup {
  std::string name;
  std::vector<std::string> parameters;
  bool enabled = true;

  static constexpr std::string_view json_name = "ParameterGroup";
  static constexpr auto json_fields() {
    return std::tuple{json::field("name", &ParameterGroup::name),
                      json::field("parameters", &ParameterGroup::parameters),
                      json::field("enabled", &ParameterGroup::enabled)};
  }
  Json write_json() const;
  bool operator==(const ParameterGroup&) const = default;
};

struct MappingLinear {
  double scale = 1.0;
  double offset = 0.0;
  bool operator==(const MappingLinear&) const = default;
};
struct MappingExponential {
  double base = 1.0;
  double scale = 1.0;
  bool operator==(const MappingExponential&) const = default;
};
struct MappingSine {
  double frequency = 1.0;
  double amplitude = 1.0;
  double phase = 0.0;
  bool operator==(const MappingSine&) const = default;
};
struct MappingCustom {
  std::string expression;
  bool operator==(const MappingCustom&) const = default;
};

// Written as {"Linear": {"scale": 2.0, "offset": 0.0}}: the variant's name
// holding the object of its fields.
using MappingFunction = std::variant<MappingLinear, MappingExponential, MappingSine, MappingCustom>;
Json mapping_function_to_json(const MappingFunction& function);

// A mapping from one parameter to another. Written only; nothing creates one yet.
struct ParameterAutomation {
  std::string id;
  std::string name;
  std::string source_parameter;
  std::string target_parameter;
  MappingFunction mapping_function;
  bool enabled = true;

  Json write_json() const;
  bool operator==(const ParameterAutomation&) const = default;
};

// The registry's stored configuration. The defaults are the ones the
// process starts with.
struct ParameterManagerConfig {
  std::uint64_t auto_sync_interval_ms = 100;
  std::uint64_t max_parameters = 100;
  bool enable_validation = true;
  std::pair<double, double> default_parameter_range{-1.0, 1.0};

  static constexpr std::string_view json_name = "ParameterManagerConfig";
  static constexpr auto json_fields() {
    return std::tuple{json::field("auto_sync_interval_ms", &ParameterManagerConfig::auto_sync_interval_ms),
                      json::field("max_parameters", &ParameterManagerConfig::max_parameters),
                      json::field("enable_validation", &ParameterManagerConfig::enable_validation),
                      json::field("default_parameter_range", &ParameterManagerConfig::default_parameter_range)};
  }
  static json::ReadResult<ParameterManagerConfig> read_json(const Json& value);
  Json write_json() const;
  bool operator==(const ParameterManagerConfig&) const = default;
};

// A wall-clock time as whole seconds and the nanoseconds within that second
// since 1970-01-01 UTC.
struct SystemTime {
  std::uint64_t secs_since_epoch = 0;
  std::uint32_t nanos_since_epoch = 0;

  static constexpr std::string_view json_name = "SystemTime";
  static constexpr auto json_fields() {
    return std::tuple{json::field("secs_since_epoch", &SystemTime::secs_since_epoch),
                      json::field("nanos_since_epoch", &SystemTime::nanos_since_epoch)};
  }
  static SystemTime now();
  Json write_json() const;
  bool operator==(const SystemTime&) const = default;
};

// Maps keyed by exact name; lookups take a string_view without copying.
template <class T>
using NameMap = std::map<std::string, T, std::less<>>;

// The registry's state, owned by VTSParameterManager behind the state lock.
struct ParameterManagerState {
  bool is_connected = false;
  NameMap<VTSParameter> active_parameters;     // as VTube Studio last listed them
  NameMap<CustomParameter> custom_parameters;  // created by this program, not deleted since
  NameMap<ParameterGroup> parameter_groups;
  NameMap<ParameterAutomation> automations;
  std::optional<SystemTime> last_sync;

  Json write_json() const;
};

// The parameter core's error. Its text form is what callers and the page see.
class ParameterError {
 public:
  enum class Kind { EmptyName, InvalidRange, ValueOutOfRange, VtsCommunication, Serialization };

  static ParameterError empty_name();
  static ParameterError invalid_range(double min, double max);
  static ParameterError value_out_of_range(double value, double min, double max);
  static ParameterError vts_communication(std::string text);
  static ParameterError serialization(std::string json_error);

  Kind kind() const { return m_kind; }
  // "Parameter name cannot be empty", "VTS communication error: …", …
  // Numbers in their display form: 1.0 prints as 1.
  std::string to_string() const;
  bool operator==(const ParameterError&) const = default;

 private:
  ParameterError(Kind kind, double a, double b, double c, std::string text)
      : m_kind(kind), m_a(a), m_b(b), m_c(c), m_text(std::move(text)) {}

  Kind m_kind;
  double m_a;
  double m_b;
  double m_c;
  std::string m_text;
};

}  // namespace lumisk
