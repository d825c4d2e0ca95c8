/*
 * Pins the exact text of the parameter types in three directions: values written as JSON, JSON
 * read back into values, and errors printed as messages. Writing rows carry a finished JSON tree
 * that is dumped and compared as a string. Reading rows go from text through Json::parse and the
 * typed json::read, and are then written out again, so one string comparison covers the parsed
 * fields and the output form together. A failed read becomes a string with an "error: " prefix and
 * is compared in the same way. The tests share no mutable state, so they can run in any order.
 */
#include "vts_parameters/core/parameter_types.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json/json.h"
#include "support/row_name.h"

namespace lumisk {
namespace {

// JSON has no literal for NaN or infinity, so the writing rows use these constants to show that
// both come out as null.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---- JSON forms: declared key order, floats with a fraction, NaN as null ----

struct WriteCase {
  std::string name;
  // Holds the already written tree rather than the typed value, so records, lists and mapping
  // functions of different C++ types can share one fixture.
  Json value;
  // Compared as a whole string, so key order, spacing and the difference between 1 and 1.0 all
  // count. Reordering fields in a writer breaks these rows even when the JSON means the same.
  std::string expected;
};

class RecordWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(RecordWrite, WritesExactText) { EXPECT_EQ(json::dump(GetParam().value), GetParam().expected); }

// Puts one entry in each map and sets last_sync, so the FullState row passes through the writer of
// each nested record. With a single entry per map, the row says nothing about the order in which
// several entries are written. Each map key repeats the entry's own name or id, because the writer
// outputs both.
ParameterManagerState state_with_everything() {
  ParameterManagerState state;
  state.is_connected = true;
  // The fields are filled by position: name, added_by, value, min, max, default_value. The value
  // 45.78 lies outside -30 to 30 and is still expected unchanged in the output, so writing neither
  // clamps nor rejects it.
  state.active_parameters["FaceAngleX"] = {"FaceAngleX", "VTube Studio", 45.78, -30, 30, 0};
  state.custom_parameters["LMSK_A"] = {"LMSK_A", "a", 0, 1, 0.5};
  state.parameter_groups["g"] = {"g", {"LMSK_A"}, true};
  state.automations["m"] = {"m", "map", "A", "B", MappingLinear{2, 0}, true};
  // Seconds and nanoseconds are written as two separate integers, so 5 nanoseconds appears as 5,
  // with no zero padding.
  state.last_sync = SystemTime{1700000000, 5};
  return state;
}

// Floats keep a fraction (1 becomes 1.0) while integer settings such as max_parameters stay 100.
// An absent weight and an infinite weight both become null, so the text can't tell them apart. A
// mapping function is wrapped in an object whose single key names the chosen alternative, as in
// {"Linear":{...}}. A group keeps empty and repeated parameter names, in their given order. A
// default state writes its empty maps as {} and its unset last_sync as null, rather than leaving
// the keys out.
INSTANTIATE_TEST_SUITE_P(
    ParameterTypes, RecordWrite,
    ::testing::Values(
        WriteCase{"VTSParameter", VTSParameter{"P", "VTS", 1, -1, 2, 0}.write_json(),
                  R"({"name":"P","added_by":"VTS","value":1.0,"min":-1.0,"max":2.0,"default_value":0.0})"},
        WriteCase{"CustomParameter", CustomParameter{"P", "why", 0, 1, 0.25}.write_json(),
                  R"({"parameter_name":"P","explanation":"why","min":0.0,"max":1.0,"default_value":0.25})"},
        WriteCase{"ValueWithoutOptions", ParameterValue{"A", 0.5, std::nullopt, std::nullopt}.write_json(),
                  R"({"id":"A","value":0.5,"weight":null,"face_found":null})"},
        WriteCase{"ValueWithOptions", ParameterValue{"A", 2, 0.25, true}.write_json(),
                  R"({"id":"A","value":2.0,"weight":0.25,"face_found":true})"},
        WriteCase{"NaNValueIsNull", ParameterValue{"A", kNaN, kInf, false}.write_json(),
                  R"({"id":"A","value":null,"weight":null,"face_found":false})"},
        WriteCase{"ValueList",
                  parameter_values_to_json({{"A", 1, std::nullopt, std::nullopt}, {"B", -0.5, 1, std::nullopt}}),
                  R"([{"id":"A","value":1.0,"weight":null,"face_found":null},)"
                  R"({"id":"B","value":-0.5,"weight":1.0,"face_found":null}])"},
        WriteCase{"Group", ParameterGroup{"g", {"A", "", "A"}, true}.write_json(),
                  R"({"name":"g","parameters":["A","","A"],"enabled":true})"},
        WriteCase{"Linear", mapping_function_to_json(MappingLinear{2, 0}), R"({"Linear":{"scale":2.0,"offset":0.0}})"},
        WriteCase{"Exponential", mapping_function_to_json(MappingExponential{2.5, 1}),
                  R"({"Exponential":{"base":2.5,"scale":1.0}})"},
        WriteCase{"Sine", mapping_function_to_json(MappingSine{1, 0.5, 3}),
                  R"({"Sine":{"frequency":1.0,"amplitude":0.5,"phase":3.0}})"},
        WriteCase{"Custom", mapping_function_to_json(MappingCustom{"x*2"}), R"({"Custom":{"expression":"x*2"}})"},
        WriteCase{"Automation", ParameterAutomation{"1", "n", "A", "B", MappingCustom{"x"}, false}.write_json(),
                  R"({"id":"1","name":"n","source_parameter":"A","target_parameter":"B",)"
                  R"("mapping_function":{"Custom":{"expression":"x"}},"enabled":false})"},
        WriteCase{"DefaultConfig", ParameterManagerConfig{}.write_json(),
                  R"({"auto_sync_interval_ms":100,"max_parameters":100,"enable_validation":true,)"
                  R"("default_parameter_range":[-1.0,1.0]})"},
        WriteCase{"DefaultState", ParameterManagerState{}.write_json(),
                  R"({"is_connected":false,"active_parameters":{},"custom_parameters":{},"parameter_groups":{},)"
                  R"("automations":{},"last_sync":null})"},
        WriteCase{"FullState", state_with_everything().write_json(),
                  R"({"is_connected":true,)"
                  R"("active_parameters":{"FaceAngleX":{"name":"FaceAngleX","added_by":"VTube Studio",)"
                  R"("value":45.78,"min":-30.0,"max":30.0,"default_value":0.0}},)"
                  R"("custom_parameters":{"LMSK_A":{"parameter_name":"LMSK_A","explanation":"a","min":0.0,)"
                  R"("max":1.0,"default_value":0.5}},)"
                  R"("parameter_groups":{"g":{"name":"g","parameters":["LMSK_A"],"enabled":true}},)"
                  R"("automations":{"m":{"id":"m","name":"map","source_parameter":"A","target_parameter":"B",)"
                  R"("mapping_function":{"Linear":{"scale":2.0,"offset":0.0}},"enabled":true}},)"
                  R"("last_sync":{"secs_since_epoch":1700000000,"nanos_since_epoch":5}})"}),
    test::RowName{});

// The list's text without the tree is the tree's text.
TEST(RecordWrite, ValueListTextIsTheTreesText) {
  // The lists cover an empty list, ordinary values with and without options, and the forms where
  // two writers could most easily differ: a quote, a backslash and a control character in an id,
  // an empty id, non-finite numbers, negative zero and the very small 1e-300.
  const std::vector<std::vector<ParameterValue>> lists{
      {},
      {{"A", 1, std::nullopt, std::nullopt}, {"B", -0.5, 1, std::nullopt}},
      {{"q\"\\\x01", kNaN, kInf, false}, {"", -0.0, -kInf, true}, {"LMSK_Gold", 1234.5, 1e-300, std::nullopt}},
  };
  // The tree's dump serves as the reference, so this loop proves only that the two routes agree.
  // The form itself is pinned by the ValueList row above; a change to number or string output has
  // to be made in both routes.
  for (const auto& values : lists)
    EXPECT_EQ(parameter_values_to_text(values), json::dump(parameter_values_to_json(values)));
}

TEST(SystemTimeTest, NowSplitsSecondsAndNanoseconds) {
  const SystemTime t = SystemTime::now();
  // The lower bound catches a zero or wrongly scaled seconds count. It also makes the test depend
  // on the machine's clock, which must not be set to an earlier time.
  EXPECT_GT(t.secs_since_epoch, 1600000000u);
  // A full 1000000000 nanoseconds must be carried into the seconds, so the remainder stays
  // strictly below that.
  EXPECT_LT(t.nanos_since_epoch, 1000000000u);
}

// ---- Strict reading ----

struct ReadCase {
  std::string name;
  // Well-formed JSON in each row; what varies is its shape, types and keys, so the expected errors
  // come from the typed read and not from the parser.
  std::string input;
  std::string expected;  // the value written back, or "error: <text>"
};

// Needs a T that json::read supports and that has write_json. Writing the value back fills in what
// the input left out and normalises what it spelled differently: {"id":"A","value":1} read as a
// ParameterValue returns with 1.0 and two null options.
template <class T>
std::string read_then_write(const std::string& text) {
  auto read = json::read<T>(Json::parse(text));
  // The prefix keeps failures apart from written JSON, which lets a single expected column serve
  // both outcomes.
  if (!read) return "error: " + read.error();
  return json::dump(read->write_json());
}

// Each record type has its own fixture because T must be known at compile time and can't be taken
// from a row.
class CustomParameterRead : public ::testing::TestWithParam<ReadCase> {};
TEST_P(CustomParameterRead, ReadsStrictly) {
  EXPECT_EQ(read_then_write<CustomParameter>(GetParam().input), GetParam().expected);
}

// These rows fix which error wins. {"min":"low"} also lacks parameter_name, yet the type error is
// reported, so missing fields are looked for only after the given keys have been read. Type errors
// follow input order: min is reported before explanation although it is declared later. Missing
// fields follow declared order: with only default_value and max present, parameter_name is named
// first. An array is accepted as the positional form, and four of the five elements give a length
// error instead of a default.
INSTANTIATE_TEST_SUITE_P(
    ParameterTypes, CustomParameterRead,
    ::testing::Values(
        ReadCase{"IntegersForFloatsAndUnknownKeysSkipped",
                 R"({"max":1,"extra":[1,{"x":2}],"min":-1,"default_value":0,"explanation":"e","parameter_name":"P"})",
                 R"({"parameter_name":"P","explanation":"e","min":-1.0,"max":1.0,"default_value":0.0})"},
        ReadCase{"MissingFieldInDeclaredOrder", R"({"default_value":0,"max":1})",
                 "error: missing field `parameter_name`"},
        ReadCase{"MissingLaterField", R"({"parameter_name":"P","explanation":"","min":0,"max":1})",
                 "error: missing field `default_value`"},
        ReadCase{"TypeErrorBeforeMissingField", R"({"min":"low"})",
                 "error: invalid type: string \"low\", expected f64"},
        ReadCase{"FirstTypeErrorInInputOrder", R"({"min":"x","explanation":5})",
                 "error: invalid type: string \"x\", expected f64"},
        ReadCase{"NullForRequiredFloat",
                 R"({"parameter_name":"P","explanation":"","min":null,"max":1,"default_value":0})",
                 "error: invalid type: null, expected f64"},
        ReadCase{"NotAnObject", R"("P")", "error: invalid type: string \"P\", expected struct CustomParameter"},
        ReadCase{"PositionalForm", R"(["P","",0,1,0])",
                 R"({"parameter_name":"P","explanation":"","min":0.0,"max":1.0,"default_value":0.0})"},
        ReadCase{"PositionalFormTooShort", R"(["P","",0,1])",
                 "error: invalid length 4, expected struct CustomParameter with 5 elements"}),
    test::RowName{});

class ParameterValueRead : public ::testing::TestWithParam<ReadCase> {};
TEST_P(ParameterValueRead, ReadsStrictly) {
  EXPECT_EQ(read_then_write<ParameterValue>(GetParam().input), GetParam().expected);
}

// An option that is absent and one that is null read the same, and both are written back as null.
// A weight of 0 stays 0.0, so zero is not taken as unset. Nothing is converted between types: the
// string "1" is no number and the integer 1 is no boolean.
INSTANTIATE_TEST_SUITE_P(
    ParameterTypes, ParameterValueRead,
    ::testing::Values(ReadCase{"OptionsAbsent", R"({"id":"A","value":1})",
                               R"({"id":"A","value":1.0,"weight":null,"face_found":null})"},
                      ReadCase{"OptionsNull", R"({"id":"A","value":1,"weight":null,"face_found":null})",
                               R"({"id":"A","value":1.0,"weight":null,"face_found":null})"},
                      ReadCase{"OptionsGiven", R"({"face_found":true,"weight":0,"value":-2.5,"id":"A"})",
                               R"({"id":"A","value":-2.5,"weight":0.0,"face_found":true})"},
                      ReadCase{"MissingValue", R"({"id":"A"})", "error: missing field `value`"},
                      ReadCase{"WeightNotANumber", R"({"id":"A","value":1,"weight":"1"})",
                               "error: invalid type: string \"1\", expected f64"},
                      ReadCase{"FaceFoundNotABoolean", R"({"id":"A","value":1,"face_found":1})",
                               "error: invalid type: integer `1`, expected a boolean"}),
    test::RowName{});

class VTSParameterRead : public ::testing::TestWithParam<ReadCase> {};
TEST_P(VTSParameterRead, ReadsStrictly) {
  EXPECT_EQ(read_then_write<VTSParameter>(GetParam().input), GetParam().expected);
}

// In the last row addedBy is just an unknown key and is skipped, so the failure shows up as
// added_by missing. defaultValue is skipped in the same way, but added_by is declared earlier and
// is reported first.
INSTANTIATE_TEST_SUITE_P(
    ParameterTypes, VTSParameterRead,
    ::testing::Values(ReadCase{"Complete",
                               R"({"name":"P","added_by":"VTS","value":0.5,"min":-1,"max":1,"default_value":0})",
                               R"({"name":"P","added_by":"VTS","value":0.5,"min":-1.0,"max":1.0,"default_value":0.0})"},
                      ReadCase{"MissingAddedBy", R"({"name":"P","value":0,"min":0,"max":1,"default_value":0})",
                               "error: missing field `added_by`"},
                      ReadCase{"PageFormIsNotAccepted",
                               R"({"name":"P","addedBy":"x","value":0,"min":0,"max":1,"defaultValue":0})",
                               "error: missing field `added_by`"}),
    test::RowName{});

class ConfigRead : public ::testing::TestWithParam<ReadCase> {};
TEST_P(ConfigRead, ReadsStrictly) {
  EXPECT_EQ(read_then_write<ParameterManagerConfig>(GetParam().input), GetParam().expected);
}

// A default-constructed config has values for its fields, but reading does not fall back on them,
// as the row without enable_validation shows. Integer fields separate two failures: 5.5 is an
// invalid type, while -1 is an integer with an invalid value. The range must have exactly two
// elements, and too few and too many give different texts: [0] reports the expected tuple size,
// [0,1,2] reports that fewer elements were expected.
INSTANTIATE_TEST_SUITE_P(
    ParameterTypes, ConfigRead,
    ::testing::Values(
        ReadCase{
            "Complete",
            R"({"auto_sync_interval_ms":5,"max_parameters":7,"enable_validation":false,"default_parameter_range":[0,2]})",
            R"({"auto_sync_interval_ms":5,"max_parameters":7,"enable_validation":false,)"
            R"("default_parameter_range":[0.0,2.0]})"},
        ReadCase{"AllKeysRequired", R"({"auto_sync_interval_ms":5,"max_parameters":7,"default_parameter_range":[0,2]})",
                 "error: missing field `enable_validation`"},
        ReadCase{
            "IntervalMustBeIntegral",
            R"({"auto_sync_interval_ms":5.5,"max_parameters":7,"enable_validation":true,"default_parameter_range":[0,2]})",
            "error: invalid type: floating point `5.5`, expected u64"},
        ReadCase{
            "NegativeCount",
            R"({"auto_sync_interval_ms":5,"max_parameters":-1,"enable_validation":true,"default_parameter_range":[0,2]})",
            "error: invalid value: integer `-1`, expected u64"},
        ReadCase{
            "RangeTooShort",
            R"({"auto_sync_interval_ms":5,"max_parameters":7,"enable_validation":true,"default_parameter_range":[0]})",
            "error: invalid length 1, expected a tuple of size 2"},
        ReadCase{
            "RangeTooLong",
            R"({"auto_sync_interval_ms":5,"max_parameters":7,"enable_validation":true,"default_parameter_range":[0,1,2]})",
            "error: invalid length 3, expected fewer elements in array"},
        ReadCase{
            "RangeNotNumbers",
            R"({"auto_sync_interval_ms":5,"max_parameters":7,"enable_validation":true,"default_parameter_range":["a",1]})",
            "error: invalid type: string \"a\", expected f64"},
        ReadCase{
            "RangeNotAnArray",
            R"({"auto_sync_interval_ms":5,"max_parameters":7,"enable_validation":true,"default_parameter_range":{"min":0}})",
            "error: invalid type: map, expected a tuple of size 2"}),
    test::RowName{});

// ---- Error texts: numbers in their display form ----

struct ErrorCase {
  std::string name;
  // Built through the factory functions, which take their numbers as given. The argument order
  // matters: invalid_range takes min then max, value_out_of_range takes value, min, max.
  ParameterError error;
  std::string expected;
};

class ParameterErrorText : public ::testing::TestWithParam<ErrorCase> {};
TEST_P(ParameterErrorText, PrintsFixedText) { EXPECT_EQ(GetParam().error.to_string(), GetParam().expected); }

// Messages print numbers differently from JSON. Whole numbers lose their fraction (1.0 prints as
// 1), infinities print as -inf instead of null, and large or small magnitudes are spelled out
// without an exponent, so 1e-7 becomes 0.0000001. Digits are the fewest that still identify the
// double: 0.1 + 0.2 prints as 0.30000000000000004, since 0.3 would be a different value. The
// communication and serialization errors put a fixed prefix before the caller's text.
INSTANTIATE_TEST_SUITE_P(
    ParameterTypes, ParameterErrorText,
    ::testing::Values(ErrorCase{"EmptyName", ParameterError::empty_name(), "Parameter name cannot be empty"},
                      ErrorCase{"RangeWholeNumbers", ParameterError::invalid_range(1.0, 0.0),
                                "Invalid parameter range: min (1) must be less than max (0)"},
                      ErrorCase{"RangeFractions", ParameterError::invalid_range(-0.5, -0.75),
                                "Invalid parameter range: min (-0.5) must be less than max (-0.75)"},
                      ErrorCase{
                          "RangeNoExponent", ParameterError::invalid_range(1e21, 1e-7),
                          "Invalid parameter range: min (1000000000000000000000) must be less than max (0.0000001)"},
                      ErrorCase{"RangeInfinities", ParameterError::invalid_range(-kInf, -kInf),
                                "Invalid parameter range: min (-inf) must be less than max (-inf)"},
                      ErrorCase{"OutOfRange", ParameterError::value_out_of_range(2, 0, 1),
                                "Parameter value 2 is outside valid range [0, 1]"},
                      ErrorCase{"OutOfRangeShortestDigits", ParameterError::value_out_of_range(0.1 + 0.2, -1, 0.25),
                                "Parameter value 0.30000000000000004 is outside valid range [-1, 0.25]"},
                      ErrorCase{"Communication", ParameterError::vts_communication("Parameter range too small"),
                                "VTS communication error: Parameter range too small"},
                      ErrorCase{"Serialization", ParameterError::serialization("expected value"),
                                "Serialization error: expected value"}),
    test::RowName{});

}  // namespace
}  // namespace lumisk
