// The controller records' JSON form (strict reading, full writing) and the
// conditions: one table per rule.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "json/json.h"
#include "json/parse.h"
#include "support/row_name.h"
#include "vts_parameters/controllers/manual/conditions.h"
#include "vts_parameters/controllers/manual/controller_state.h"

namespace lumisk {
namespace {

// A controller object with every key, as the page stores it.
Json controller_json() {
  // All fourteen keys are present, so a row can remove or spoil one and know that nothing else is
  // at fault. The numbers mix integers and fractions on purpose: 0, 1 and the binding's 1 must
  // come back as 0.0, 1.0 and 1.0.
  return Json::parse(R"({"id":"c1","name":"Brow","parameter_name":"LMSK_Brow","explanation":"e",
    "min_value":0,"max_value":1,"default_value":0.5,"current_value":0.25,"step_size":0.1,
    "control_mode":"Default","keyboard_bindings":{"increase_key":"Ctrl+Up","decrease_key":null,
    "value_bindings":[{"key":"F1","value":1}]},"is_active":true,"polling_enabled":true,
    "conditional_settings":{"enabled":true,"conditions":[{"id":"k","source":"S","operator":"Equal","value":1}],
    "operator":"Or"}})");
}

// Folds both outcomes into one string, so a table row can expect a written record or an error
// message in the same field. The "ok " prefix keeps the two apart.
std::string read_back(const Json& value) {
  auto read = CustomParameterController::read_json(value);
  return read ? "ok " + json::dump(read->write_json()) : read.error();
}

// The change works in place on a fresh copy of the full object, so rows can't affect one another.
struct RecordCase {
  std::string name;
  std::function<void(Json&)> change;
  std::string expected;  // "ok " + the written form, or the reader's message
};

class ControllerRecord : public testing::TestWithParam<RecordCase> {};

// The comparison is on the dumped text, not on parsed values, so key order and number form count
// too: 0 instead of 0.0 fails the row.
TEST_P(ControllerRecord, ReadsStrictlyAndWritesEveryKey) {
  Json value = controller_json();
  GetParam().change(value);
  EXPECT_EQ(read_back(value), GetParam().expected);
}

// The expected text is put together in written key order: head, control mode, bindings, the two
// flags, settings. Each piece but the last ends with its own comma, so a row can swap one piece
// and keep the rest.
const std::string kHead =
    R"(ok {"id":"c1","name":"Brow","parameter_name":"LMSK_Brow","explanation":"e","min_value":0.0,)"
    R"("max_value":1.0,"default_value":0.5,"current_value":0.25,"step_size":0.1,)";
const std::string kBindings =
    R"("keyboard_bindings":{"increase_key":"Ctrl+Up","decrease_key":null,"value_bindings":[{"key":"F1","value":1.0}]},)";
// Ends with two braces, one for the settings and one for the whole controller, so it has to be the
// last piece.
const std::string kSettings =
    R"("conditional_settings":{"enabled":true,"conditions":[{"id":"k","source":"S","operator":"Equal","value":1.0}],)"
    R"("operator":"Or"}})";
// What the writer gives when the input has no settings at all. The array table below expects the
// same text.
const std::string kDefaultSettings = R"("conditional_settings":{"enabled":false,"conditions":[],"operator":"And"}})";

// Absent, null and empty are three different inputs here. Absent settings read as the default, but
// null settings are an error. Absent keys inside the bindings read as null, while the bindings
// object itself is required, and an empty value_bindings list stays [] and doesn't become null.
// Settings that are given need `enabled`; their conditions and operator fall back to [] and "And".
INSTANTIATE_TEST_SUITE_P(
    Controllers, ControllerRecord,
    testing::Values(
        RecordCase{"Whole", [](Json&) {},
                   kHead + R"("control_mode":"Default",)" + kBindings + R"("is_active":true,"polling_enabled":true,)" +
                       kSettings},
        RecordCase{"NoConditionalSettingsReadsAsDefault", [](Json& v) { v.erase("conditional_settings"); },
                   kHead + R"("control_mode":"Default",)" + kBindings + R"("is_active":true,"polling_enabled":true,)" +
                       kDefaultSettings},
        RecordCase{"ModeAsUnitObjectAndUnknownKeyDropped",
                   [](Json& v) {
                     // A mode may also come as an object with the variant as its one key and null
                     // as content. It is written back as the plain string "Step".
                     v["control_mode"] = Json::parse(R"({"Step":null})");
                     v["extra"] = Json::parse(R"({"deep":[1]})");
                   },
                   kHead + R"("control_mode":"Step",)" + kBindings + R"("is_active":true,"polling_enabled":true,)" +
                       kSettings},
        RecordCase{"EmptyBindingsObjectIsThreeNulls", [](Json& v) { v["keyboard_bindings"] = Json::object(); },
                   kHead +
                       R"("control_mode":"Default","keyboard_bindings":{"increase_key":null,"decrease_key":null,)"
                       R"("value_bindings":null},"is_active":true,"polling_enabled":true,)" +
                       kSettings},
        RecordCase{"EmptyValueBindingsStayAList",
                   [](Json& v) { v["keyboard_bindings"]["value_bindings"] = Json::array(); },
                   kHead +
                       R"("control_mode":"Default","keyboard_bindings":{"increase_key":"Ctrl+Up",)"
                       R"("decrease_key":null,"value_bindings":[]},"is_active":true,"polling_enabled":true,)" +
                       kSettings},
        RecordCase{"SettingsWithOnlyEnabled",
                   [](Json& v) { v["conditional_settings"] = Json::parse(R"({"enabled":true})"); },
                   kHead + R"("control_mode":"Default",)" + kBindings + R"("is_active":true,"polling_enabled":true,)" +
                       R"("conditional_settings":{"enabled":true,"conditions":[],"operator":"And"}})"},
        RecordCase{"MissingBindings", [](Json& v) { v.erase("keyboard_bindings"); },
                   "missing field `keyboard_bindings`"},
        RecordCase{"FirstMissingInOrder",
                   [](Json& v) {
                     // Removed in the opposite order to the record's, so the message shows that
                     // the first gap in field order is reported: `name` is the second field,
                     // `step_size` the ninth.
                     v.erase("step_size");
                     v.erase("name");
                   },
                   "missing field `name`"},
        RecordCase{"TypeErrorBeforeMissing",
                   [](Json& v) {
                     // The missing name comes earlier in the record than min_value, yet the type
                     // error wins: a wrong value that is present is reported ahead of a missing
                     // key. The string "5" isn't converted to a number either.
                     v.erase("name");
                     v["min_value"] = "5";
                   },
                   R"(invalid type: string "5", expected f64)"},
        RecordCase{"NullSettings", [](Json& v) { v["conditional_settings"] = nullptr; },
                   "invalid type: null, expected struct ConditionalSettings"},
        RecordCase{"NullBindings", [](Json& v) { v["keyboard_bindings"] = nullptr; },
                   "invalid type: null, expected struct KeyboardBindings"},
        RecordCase{"ModeNamesAreCaseSensitive", [](Json& v) { v["control_mode"] = "step"; },
                   "unknown variant `step`, expected one of `Default`, `Step`"},
        RecordCase{"SettingsWithoutEnabled",
                   [](Json& v) { v["conditional_settings"] = Json::parse(R"({"conditions":[]})"); },
                   "missing field `enabled`"},
        RecordCase{"ConditionWithoutId", [](Json& v) { v["conditional_settings"]["conditions"][0].erase("id"); },
                   "missing field `id`"},
        RecordCase{"ConditionOperatorUnknown",
                   [](Json& v) { v["conditional_settings"]["conditions"][0]["operator"] = "Equals"; },
                   "unknown variant `Equals`, expected one of `Equal`, `NotEqual`, `GreaterThan`, "
                   "`GreaterThanOrEqual`, `LessThan`, `LessThanOrEqual`"},
        RecordCase{"ActiveNotBoolean", [](Json& v) { v["is_active"] = 1; },
                   "invalid type: integer `1`, expected a boolean"}),
    test::RowName{});

// Holds raw JSON text and not a change to the full object, because an array shares no keys with
// it.
struct ArrayCase {
  std::string name;
  std::string text;
  std::string expected;
};

class ControllerArray : public testing::TestWithParam<ArrayCase> {};

// Elements are matched to fields by position, in the order in which the object form is written.
TEST_P(ControllerArray, PositionalFormNeedsEveryElementWithoutADefault) {
  EXPECT_EQ(read_back(Json::parse(GetParam().text)), GetParam().expected);
}

// Only the fourteenth element, the settings, may be left out: thirteen elements pass and twelve
// fail. The same rule applies inside: [true] is enough for the settings, since the rest have
// defaults, but [null] is too short for the bindings, whose three elements must all be there even
// when null. A surplus element is refused with a message of its own.
INSTANTIATE_TEST_SUITE_P(
    Controllers, ControllerArray,
    testing::Values(
        ArrayCase{"ThirteenElementsLeaveOutTheSettings",
                  R"(["i","n","P","x",0,1,0,0,1,"Step",[null,null,null],false,false])",
                  R"(ok {"id":"i","name":"n","parameter_name":"P","explanation":"x","min_value":0.0,"max_value":1.0,)"
                  R"("default_value":0.0,"current_value":0.0,"step_size":1.0,"control_mode":"Step",)"
                  R"("keyboard_bindings":{"increase_key":null,"decrease_key":null,"value_bindings":null},)"
                  R"("is_active":false,"polling_enabled":false,)" +
                      kDefaultSettings},
        ArrayCase{"SettingsAsShortArray", R"(["i","n","P","x",0,1,0,0,1,"Step",[null,null,[]],false,false,[true]])",
                  R"(ok {"id":"i","name":"n","parameter_name":"P","explanation":"x","min_value":0.0,"max_value":1.0,)"
                  R"("default_value":0.0,"current_value":0.0,"step_size":1.0,"control_mode":"Step",)"
                  R"("keyboard_bindings":{"increase_key":null,"decrease_key":null,"value_bindings":[]},)"
                  R"("is_active":false,"polling_enabled":false,)"
                  R"("conditional_settings":{"enabled":true,"conditions":[],"operator":"And"}})"},
        ArrayCase{"TwelveElements", R"(["i","n","P","x",0,1,0,0,1,"Step",[null,null,null],false])",
                  "invalid length 12, expected struct CustomParameterController with 14 elements"},
        ArrayCase{"BindingsMustHoldEveryElement", R"(["i","n","P","x",0,1,0,0,1,"Step",[null],false,false])",
                  "invalid length 1, expected struct KeyboardBindings with 3 elements"},
        ArrayCase{"FifteenElements",
                  R"(["i","n","P","x",0,1,0,0,1,"Step",[null,null,null],false,false,{"enabled":false},1])",
                  "invalid length 15, expected fewer elements in array"}),
    test::RowName{});

TEST(ControllerRecordTime, NeverTravelsInTheJsonForm) {
  auto controller = CustomParameterController::read_json(controller_json());
  ASSERT_TRUE(controller);
  EXPECT_FALSE(controller->last_update);
  // Gives the writer a time to leave out; with the field unset the checks below would prove
  // nothing.
  controller->last_update = std::chrono::system_clock::now();
  const Json written = controller->write_json();
  // Counting the keys catches an extra one under whatever name it might be written.
  EXPECT_EQ(written.size(), 14u);
  auto again = CustomParameterController::read_json(written);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->last_update);
}

TEST(ParameterControllerConfigRecord, NullRangeIsNotGiven) {
  // min_value is null and default_value is absent, and both must end up unset. The integer 3 is
  // read as 3.0.
  auto with_null = ParameterControllerConfig::read_json(
      Json::parse(R"({"control_mode":"Step","step_size":2,"min_value":null,"max_value":3})"));
  ASSERT_TRUE(with_null);
  EXPECT_FALSE(with_null->min_value);
  EXPECT_EQ(with_null->max_value, 3.0);
  EXPECT_FALSE(with_null->default_value);
  // step_size has no default, unlike the range fields, so leaving it out is an error.
  auto without_step = ParameterControllerConfig::read_json(Json::parse(R"({"control_mode":"Step"})"));
  ASSERT_FALSE(without_step);
  EXPECT_EQ(without_step.error(), "missing field `step_size`");
}

// ---- conditions ---------------------------------------------------------------

CustomParameterController source(std::string id, std::string parameter, double value, bool active = true) {
  // Fields not set here keep their default-constructed values; tests that need conditions assign
  // them afterwards.
  CustomParameterController c;
  c.id = std::move(id);
  c.parameter_name = std::move(parameter);
  c.current_value = value;
  c.is_active = active;
  return c;
}

ControllerMap map_of(std::vector<CustomParameterController> controllers) {
  ControllerMap out;
  for (auto& c : controllers) {
    // The id is copied before the record is moved, so that both the map key and the record's own
    // id hold it. With equal ids the later record replaces the earlier one.
    std::string id = c.id;
    out.insert_or_assign(std::move(id), std::move(c));
  }
  return out;
}

Condition cond(std::string source_name, ConditionOperator op, double value) {
  // Braces evaluate their elements from left to right, so the id is built from source_name before
  // the next element moves it away.
  return Condition{{}, "id-" + source_name, std::move(source_name), op, value};
}

// Rows carry no controllers, as they all run against the one map built in the test.
struct EvaluateCase {
  std::string name;
  std::vector<Condition> conditions;
  LogicalOperator op;
  bool holds;
};

class Evaluate : public testing::TestWithParam<EvaluateCase> {};

// Sources: A = 0.1 + 0.2, B = 1000, C = 1 (off) beside C = 5 (on), D only off.
TEST_P(Evaluate, CombinesTheConditionsOfActiveSources) {
  // 0.1 + 0.2 is not the same double as 0.3; they differ by about 5.6e-17, which Equal has to
  // tolerate. The two C records have different ids but one parameter name, so a lookup by name has
  // to pass over the inactive one.
  const ControllerMap controllers =
      map_of({source("a", "A", 0.1 + 0.2), source("b", "B", 1000), source("c0", "C", 1, false), source("c1", "C", 5),
              source("d", "D", 3, false)});
  // Always enabled, because disabled settings would skip the conditions; ConditionRules covers
  // that case.
  const ConditionalSettings settings{{}, true, GetParam().conditions, GetParam().op};
  EXPECT_EQ(evaluate_settings(settings, controllers), GetParam().holds);
}

using CO = ConditionOperator;
using LO = LogicalOperator;
// The next double after 1000, about 1.1e-13 away. That is above the double epsilon of about
// 2.2e-16, so a fixed tolerance of that size tells the two apart, while one scaled by the
// magnitude (about 2.2e-13) would call them equal.
const double kAbove1000 = std::nextafter(1000.0, 2000.0);

// `C Equal 1` serves as the failing condition: only the inactive C is 1, the active one is 5. D is
// 3, so NotEqual 0 would hold if an inactive source were read. Xor means exactly one: with three
// holding, a chained exclusive-or would give true, but false is expected. An empty list holds
// whatever the operator, even Nor.
INSTANTIATE_TEST_SUITE_P(
    Conditions, Evaluate,
    testing::Values(
        EvaluateCase{"EqualWithinEpsilon", {cond("A", CO::Equal, 0.3)}, LO::And, true},
        EvaluateCase{"EqualIsExactAtLargeMagnitudes", {cond("B", CO::Equal, kAbove1000)}, LO::And, false},
        EvaluateCase{"NotEqualAtLargeMagnitudes", {cond("B", CO::NotEqual, kAbove1000)}, LO::And, true},
        EvaluateCase{"NotEqualWithinEpsilon", {cond("A", CO::NotEqual, 0.3)}, LO::And, false},
        EvaluateCase{"GreaterThanOrEqual", {cond("B", CO::GreaterThanOrEqual, 1000)}, LO::And, true},
        EvaluateCase{"LessThan", {cond("B", CO::LessThan, 1000)}, LO::And, false},
        EvaluateCase{"LessThanOrEqual", {cond("B", CO::LessThanOrEqual, 1000)}, LO::And, true},
        EvaluateCase{"ActiveOneOfTwoWithTheName", {cond("C", CO::GreaterThan, 2)}, LO::And, true},
        EvaluateCase{"OnlyInactiveSourceIsFalseEvenForNotEqual", {cond("D", CO::NotEqual, 0)}, LO::And, false},
        EvaluateCase{"UnknownSourceIsFalse", {cond("Z", CO::LessThan, 1e9)}, LO::Or, false},
        EvaluateCase{"AndNeedsAll", {cond("B", CO::Equal, 1000), cond("C", CO::Equal, 1)}, LO::And, false},
        EvaluateCase{"OrNeedsOne", {cond("B", CO::Equal, 1000), cond("C", CO::Equal, 1)}, LO::Or, true},
        EvaluateCase{"NorWithOneHolding", {cond("B", CO::Equal, 1000), cond("C", CO::Equal, 1)}, LO::Nor, false},
        EvaluateCase{"NorWithNoneHolding", {cond("B", CO::Equal, 1), cond("C", CO::Equal, 1)}, LO::Nor, true},
        EvaluateCase{"XorWithThreeHolding",
                     {cond("A", CO::Equal, 0.3), cond("B", CO::Equal, 1000), cond("C", CO::Equal, 5)},
                     LO::Xor,
                     false},
        EvaluateCase{"XorWithExactlyOne",
                     {cond("A", CO::Equal, 0.3), cond("B", CO::Equal, 1), cond("C", CO::Equal, 1)},
                     LO::Xor,
                     true},
        EvaluateCase{"EmptyListHolds", {}, LO::Nor, true}),
    test::RowName{});

TEST(ConditionRules, DisabledSettingsGateNothingAndShowNoConditions) {
  ControllerMap controllers = map_of({source("t", "T", 0.5), source("s", "S", 0)});
  // The condition is false, as S is 0, so only the disabled flag can let the change through.
  controllers["t"].conditional_settings = {{}, false, {cond("S", CO::Equal, 1)}, LO::And};
  EXPECT_TRUE(ConditionEvaluator::should_allow_value_change("t", controllers));
  // An id that isn't in the map is refused and not treated as ungated; the empty map below gives
  // the same answer.
  EXPECT_FALSE(ConditionEvaluator::should_allow_value_change("unknown", controllers));
  EXPECT_FALSE(ConditionEvaluator::should_allow_value_change("t", ControllerMap{}));
  const auto status = ConditionEvaluator::get_condition_status(controllers).at("t");
  // The list does hold a condition, but while the settings are disabled the status says "No
  // conditions" and counts as satisfied.
  EXPECT_EQ(json::dump(status.write_json()),
            R"({"enabled":false,"satisfied":true,"description":"No conditions","current_value":0.5})");

  // Only the flag changes; the same condition now blocks the value and appears in the description.
  controllers["t"].conditional_settings.enabled = true;
  EXPECT_FALSE(ConditionEvaluator::should_allow_value_change("t", controllers));
  EXPECT_EQ(json::dump(ConditionEvaluator::status_of(controllers["t"], controllers).write_json()),
            R"({"enabled":true,"satisfied":false,"description":"S == 1","current_value":0.5})");
}

struct DescribeCase {
  std::string name;
  std::vector<Condition> conditions;
  LogicalOperator op;
  std::string text;
};

class Describe : public testing::TestWithParam<DescribeCase> {};

// A single condition stands bare, without parentheses or operator word; from two on, the texts are
// joined and wrapped in parentheses.
TEST_P(Describe, JoinsConditionTextsWithTheOperatorWord) {
  EXPECT_EQ(describe_settings({{}, true, GetParam().conditions, GetParam().op}), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Conditions, Describe,
    testing::Values(DescribeCase{"Single", {cond("SrcA", CO::GreaterThan, 0.5)}, LO::Or, "SrcA > 0.5"},
                    DescribeCase{"Two",
                                 {cond("SrcA", CO::GreaterThan, 0.5), cond("Target", CO::Equal, 1)},
                                 LO::Or,
                                 "(SrcA > 0.5 OR Target == 1)"},
                    DescribeCase{"NumberForms",
                                 {cond("A", CO::NotEqual, -2.5), cond("B", CO::GreaterThanOrEqual, 0.0000001),
                                  cond("C", CO::LessThanOrEqual, 1e21), cond("D", CO::LessThan, 0.1 + 0.2)},
                                 LO::Xor,
                                 "(A != -2.5 XOR B >= 0.0000001 XOR C <= 1000000000000000000000 XOR D < "
                                 "0.30000000000000004)"},
                    DescribeCase{
                        "Nor", {cond("A", CO::Equal, 1), cond("B", CO::Equal, 2)}, LO::Nor, "(A == 1 NOR B == 2)"}),
    test::RowName{});

TEST(ConditionRules, MissingSourcesAreSortedOnceAndOnlyActiveSourcesCount) {
  ControllerMap controllers = map_of({source("t", "T", 0), source("off", "A", 0, false)});
  // The settings are disabled, yet missing sources are still reported. B is named twice with
  // different values, and ahead of A, to test both the removal of duplicates and the sorting.
  controllers["t"].conditional_settings = {
      {},
      false,
      {cond("B", CO::Equal, 1), cond("A", CO::Equal, 1), cond("B", CO::Equal, 2), cond("T", CO::Equal, 0)},
      LO::And};
  // A is listed because its only source is inactive. T is not, since the controller's own active
  // parameter counts as a source.
  EXPECT_EQ(ConditionEvaluator::get_missing_sources("t", controllers), (std::vector<std::string>{"A", "B"}));
  // An unknown id gives an empty list, not an error.
  EXPECT_TRUE(ConditionEvaluator::get_missing_sources("nope", controllers).empty());
}

TEST(ControllerRange, HeldFromBelowFirstThenFromAbove) {
  EXPECT_EQ(hold_in_range(5, 0, 1), 1);
  EXPECT_EQ(hold_in_range(-5, 0, 1), 0);
  EXPECT_EQ(hold_in_range(0.5, 0, 1), 0.5);
  // A minimum above the maximum gives the maximum.
  EXPECT_EQ(hold_in_range(0, 5, 1), 1);
}

}  // namespace
}  // namespace lumisk
