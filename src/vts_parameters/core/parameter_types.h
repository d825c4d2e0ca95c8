// The value types every parameter source shares, their JSON forms and the
// parameter core's error type.
//
// Records are written with their keys in declared field order; floats keep a
// fraction (2.0) and a non-finite float is written as null. Reading follows
// the strict reader's grammar: unknown keys are skipped, integers are
// accepted for floats, a wrong type is reported before a missing field.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "json/json.h"

namespace lumisk {

// A parameter as VTube Studio lists it.
struct VTSParameter {
  std::string name;
  std::string added_by;
  double value = 0.0;
  double min = 0.0;
  double max = 0.0;
  double default_value = 0.0;

  static json::ReadResult<VTSParameter> read_json(const Json& value);
  Json to_json() const;
  bool operator==(const VTSParameter&) const = default;
};

// The definition of a parameter this program asks VTube Studio to create.
struct CustomParameter {
  std::string parameter_name;
  std::string explanation;
  double min = 0.0;
  double max = 0.0;
  double default_value = 0.0;

  static json::ReadResult<CustomParameter> read_json(const Json& value);
  Json to_json() const;
  bool operator==(const CustomParameter&) const = default;
};

// One value to feed into a parameter.
struct ParameterValue {
  std::string id;
  double value = 0.0;
  std::optional<double> weight;
  std::optional<bool> face_found;

  static json::ReadResult<ParameterValue> read_json(const Json& value);
  // Always all four keys; an absent option is null.
  Json to_json() const;
  bool operator==(const ParameterValue&) const = default;
};

// A JSON array of ParameterValue objects in list order, each in declared key
// order. Inside a parameter request use inject_request, which writes the
// same elements with sorted keys.
Json parameter_values_to_json(const std::vector<ParameterValue>& values);

// A named, ordered set of parameter names. Written only.
struct ParameterGroup {
  std::string name;
  std::vector<std::string> parameters;
  bool enabled = true;

  Json to_json() const;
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

  Json to_json() const;
  bool operator==(const ParameterAutomation&) const = default;
};

// The registry's stored configuration. The defaults are the ones the
// process starts with.
struct ParameterManagerConfig {
  std::uint64_t auto_sync_interval_ms = 100;
  std::uint64_t max_parameters = 100;
  bool enable_validation = true;
  std::pair<double, double> default_parameter_range{-1.0, 1.0};

  static json::ReadResult<ParameterManagerConfig> read_json(const Json& value);
  Json to_json() const;
  bool operator==(const ParameterManagerConfig&) const = default;
};

// A wall-clock time as whole seconds and the nanoseconds within that second
// since 1970-01-01 UTC.
struct SystemTime {
  std::uint64_t secs_since_epoch = 0;
  std::uint32_t nanos_since_epoch = 0;

  static SystemTime now();
  Json to_json() const;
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

  Json to_json() const;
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

// One [name, number] element of a batch of value updates.
struct NamedValue {
  std::string name;
  double value = 0.0;

  // Read from a two-element array.
  static json::ReadResult<NamedValue> read_json(const Json& value);
};

}  // namespace lumisk
