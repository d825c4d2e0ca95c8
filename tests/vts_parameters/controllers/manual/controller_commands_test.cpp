// The custom controllers' commands driven from outside through the headless
// driver: exact answers, exact "vts_parameter_request" payloads and the log
// lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "json/json.h"
#include "support/driver.h"
#include "support/eventually.h"
#include "support/row_name.h"
#include "support/xvfb.h"

namespace lumisk {
namespace {

using namespace std::chrono_literals;

// A controller in its JSON form, as the page keeps it.
Json controller(const std::string& id, const std::string& name, const std::string& parameter, double current = 0.25,
                bool active = true) {
  // The record has no conditional_settings, which may be left out on restore and are filled in.
  // The current value 0.25 differs from the default 0.5, so a restore that fell back to the
  // default would show.
  Json c = Json::object();
  c["id"] = id;
  c["name"] = name;
  c["parameter_name"] = parameter;
  c["explanation"] = "e";
  c["min_value"] = 0.0;
  c["max_value"] = 1.0;
  c["default_value"] = 0.5;
  c["current_value"] = current;
  c["step_size"] = 0.1;
  c["control_mode"] = "Default";
  // The key itself is required, though its object may be empty.
  c["keyboard_bindings"] = Json::object();
  c["is_active"] = active;
  c["polling_enabled"] = active;
  return c;
}

Json condition(const std::string& source, const std::string& op, double value) {
  // The id follows from the source, so two conditions on the same source share one id.
  return Json{{"id", "k-" + source}, {"source", source}, {"operator", op}, {"value", value}};
}

// The numbers are passed as text because the payload is compared as text: 1.0 and 1 would not be
// equal there. The keys stand in alphabetical order, as in the dumped payload.
std::string create_request(const std::string& parameter, const std::string& min = "0.0", const std::string& max = "1.0",
                           const std::string& default_value = "0.5", const std::string& explanation = "e") {
  return R"({"data":{"default_value":)" + default_value + R"(,"explanation":")" + explanation + R"(","max":)" + max +
         R"(,"min":)" + min + R"(,"parameter_name":")" + parameter + R"("},"type":"create_custom_parameter"})";
}
std::string delete_request(const std::string& parameter) {
  return R"({"data":{"parameter_name":")" + parameter + R"("},"type":"delete_custom_parameter"})";
}
// Face found, mode and weight are fixed here because each value the controllers send in these
// tests carries the same ones.
std::string inject_request(const std::string& parameter, const std::string& value) {
  return R"({"data":{"face_found":false,"mode":"set","parameter_values":[{"id":")" + parameter + R"(","value":)" +
         value + R"(,"weight":1.0}]},"type":"inject_parameter_values"})";
}

// Googletest builds a new fixture for each test, so each starts with its own driver and no
// requests, and the absolute counts in the tests hold.
class ManualControllers : public testing::Test {
 protected:
  // No display: the hotkey thread gives up at once, which these tests do not look at.
  static test::DriverOptions no_display() {
    test::DriverOptions o;
    o.env["DISPLAY"] = std::nullopt;
    return o;
  }

  // The options go in through the constructor because the driver is a member and takes its
  // environment when it is built; a derived fixture can pass others. no_display is static, so it
  // can serve as the default before any object exists.
  explicit ManualControllers(test::DriverOptions options = no_display()) : driver(std::move(options)) {}

  Json ok(std::string_view cmd, Json args = Json::object()) { return test::ok(driver.call(cmd, std::move(args))); }
  Json err(std::string_view cmd, Json args = Json::object()) { return test::err(driver.call(cmd, std::move(args))); }

  // The parameter requests so far, as written.
  std::vector<std::string> requests() const {
    // Keeps the order of the events, so the tests check the sequence of the requests as well as
    // their content.
    std::vector<std::string> out;
    for (const auto& payload : driver.events("vts_parameter_request")) out.push_back(json::dump(payload));
    return out;
  }
  std::vector<std::string> requests_since(std::size_t start) const {
    // The list is held in a variable so that both iterators come from the same vector. The start
    // is limited to its size: with 3 requests and start 5 the result is empty and the comparison
    // fails in the ordinary way, instead of reading past the end.
    auto all = requests();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(start, all.size())), all.end()};
  }

  void restore(std::vector<Json> controllers) {
    // A restore that works answers with null.
    EXPECT_EQ(ok("restore_controllers_from_frontend", {{"controllers", controllers}}), nullptr);
  }

  // Asks for one occurrence, with a limit of ten seconds. It does not show that a line came no
  // more than once; tests that need this use count_log.
  bool logged(std::string_view line) const { return driver.wait_log(line, 1, 10s); }

  test::Driver driver;
};

// ---- restore and list ---------------------------------------------------------

TEST_F(ManualControllers, RestoreKeepsTheRecordFormAndListsFourteenKeysInOrder) {
  // The mode may come as an object with the variant as its key; the list gives it back as the
  // plain text "Step". The empty list of value bindings stays a list, while the two keys left out
  // come back as null.
  Json stored = controller("c1", "Brow", "LMSK_Brow");
  stored["control_mode"] = Json::parse(R"({"Step":null})");
  stored["keyboard_bindings"] = Json::parse(R"({"value_bindings":[]})");
  stored["last_update"] = 12345;  // unknown here: dropped
  restore({stored});

  // Compared as text, so the order of the keys is fixed too. The conditional settings were not in
  // the stored record and appear as disabled, empty and joined with And.
  EXPECT_EQ(json::dump(ok("get_manual_controllers")),
            R"([{"id":"c1","name":"Brow","parameter_name":"LMSK_Brow","explanation":"e","min_value":0.0,)"
            R"("max_value":1.0,"default_value":0.5,"current_value":0.25,"step_size":0.1,"control_mode":"Step",)"
            R"("keyboard_bindings":{"increase_key":null,"decrease_key":null,"value_bindings":[]},)"
            R"("is_active":true,"polling_enabled":true,)"
            R"("conditional_settings":{"enabled":false,"conditions":[],"operator":"And"}}])");
  // The parameter is created again and registered; no value is sent with it.
  EXPECT_EQ(requests(), std::vector<std::string>{create_request("LMSK_Brow")});
  // The register of custom parameters names the limits min and max, without the _value of the
  // controller record.
  EXPECT_EQ(json::dump(ok("get_custom_parameters")),
            R"([{"parameter_name":"LMSK_Brow","explanation":"e","min":0.0,"max":1.0,"default_value":0.5}])");
  EXPECT_TRUE(logged("[CustomParameterController] Restoring 1 controllers from frontend"));
  EXPECT_TRUE(logged("[CustomParameterController] Restored controller: Brow"));
  EXPECT_TRUE(logged("[CustomParameterController] Successfully restored all controllers"));
}

TEST_F(ManualControllers, RestoreReplacesTheWholeMapAndNamesNamelessControllers) {
  // Sends one create request, which is why the later comparison starts at request 1.
  restore({controller("old", "Old", "LMSK_Old")});
  // An empty name takes eight whole characters of the id, never a cut one.
  restore({controller("\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6\xC3\xBCx", "", "LMSK_Umlaut"),
           controller("twice", "First", "LMSK_First"), controller("off", "Off", "LMSK_Off", 0, false),
           controller("twice", "Second", "LMSK_Second")});

  const Json listed = ok("get_manual_controllers");
  std::vector<std::string> names;
  // The id has nine two-byte letters and an x. Its first eight characters are 16 bytes; cutting at
  // eight bytes would leave four letters. The ids are sorted by bytes, so the one starting with
  // 0xC3 comes after "twice".
  for (const auto& c : listed) names.push_back(c["id"].get<std::string>() + "=" + c["name"].get<std::string>());
  // Listed in id order; of two with one id the later one stays.
  EXPECT_EQ(names,
            (std::vector<std::string>{"off=Off", "twice=Second",
                                      "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6\xC3\xBCx="
                                      "Controller_\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6"}));
  EXPECT_TRUE(
      logged("[CustomParameterController] Restored controller with generated name: "
             "Controller_\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6"));
  // Every listed controller had its parameter created, the switched-off one too;
  // the dropped one gets no delete request.
  EXPECT_EQ(requests_since(1), (std::vector<std::string>{create_request("LMSK_Umlaut"), create_request("LMSK_First"),
                                                         create_request("LMSK_Off"), create_request("LMSK_Second")}));
  // The number counts the records received, before the two with the same id become one; three
  // controllers are listed.
  EXPECT_TRUE(logged("[CustomParameterController] Restoring 4 controllers from frontend"));

  restore({});
  EXPECT_EQ(ok("get_manual_controllers"), Json::array());
  EXPECT_TRUE(logged("[CustomParameterController] Restoring 0 controllers from frontend"));
  // One request from the first restore and four from the second. Emptying the map sends nothing,
  // so the parameters are not deleted by a restore.
  EXPECT_EQ(requests().size(), 5u);
}

TEST_F(ManualControllers, AnUnreadableControllerFailsTheRestoreBeforeAnythingChanges) {
  restore({controller("keep", "Keep", "LMSK_Keep")});
  // The broken record comes second, after a valid one: the whole list must be read before the
  // first controller is put in place.
  Json broken = controller("b", "B", "LMSK_B");
  broken.erase("keyboard_bindings");
  EXPECT_EQ(err("restore_controllers_from_frontend", {{"controllers", {controller("a", "A", "LMSK_A"), broken}}}),
            "invalid args `controllers` for command `restore_controllers_from_frontend`: "
            "missing field `keyboard_bindings`");
  Json wrong_mode = controller("c", "C", "LMSK_C");
  // Variant names are matched with their letter case, so "step" is not "Step".
  wrong_mode["control_mode"] = "step";
  EXPECT_EQ(err("restore_controllers_from_frontend", {{"controllers", {wrong_mode}}}),
            "invalid args `controllers` for command `restore_controllers_from_frontend`: "
            "unknown variant `step`, expected one of `Default`, `Step`");
  // The controller and the request from the first restore are still the only ones after both
  // failures.
  EXPECT_EQ(ok("get_manual_controllers").size(), 1u);
  EXPECT_EQ(requests().size(), 1u);
}

// ---- create ---------------------------------------------------------------------

struct CreateCase {
  std::string name;
  std::string parameter_name;
  double min, max, default_value;
  // The full message, not a part of it; the test compares for equality.
  std::string error;  // empty: created
};

class CreateValidation : public ManualControllers, public testing::WithParamInterface<CreateCase> {};

// The four messages stand in the order in which the checks run: name, bounds, order of the limits,
// default.
const std::string kNameLength = "Parameter name must be between 4 and 32 characters";
const std::string kBounds = "Parameter values must be between -1000000 and 1000000";
const std::string kOrder = "Minimum value must be less than maximum value";
const std::string kDefault = "Default value must be between minimum and maximum values";

// The fill constructor of std::string repeats a single byte, which cannot build a name out of
// two-byte letters.
std::string repeat(const std::string& unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

TEST_P(CreateValidation, ChecksInOrderAndCreatesNothingOnFailure) {
  const auto& row = GetParam();
  // The negative step size is there on purpose: it is not checked, and the created controller is
  // expected to list it unchanged.
  const Json args = {
      {"name", "Row"},       {"parameterName", row.parameter_name}, {"explanation", ""}, {"minValue", row.min},
      {"maxValue", row.max}, {"defaultValue", row.default_value},   {"stepSize", -0.5}};
  const Json answer = driver.call("create_manual_controller", args);
  // This line is logged before the checks, so it also appears for a creation that is refused.
  EXPECT_TRUE(logged("[CustomParameterController] Creating controller: Row (" + row.parameter_name + ")"));
  if (!row.error.empty()) {
    EXPECT_EQ(test::err(answer), row.error);
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(ok("get_manual_controllers"), Json::array());
    return;
  }
  const std::string id = test::ok(answer).get<std::string>();
  // The form of a random UUID, version 4: the third group starts with 4 and the fourth with 8, 9,
  // a or b.
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;
  const Json listed = ok("get_manual_controllers");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], id);
  // A new controller starts at its default value.
  EXPECT_EQ(listed[0]["current_value"], row.default_value);
  EXPECT_EQ(listed[0]["step_size"], -0.5);
  EXPECT_EQ(requests().size(), 1u);
}

// The name is measured in characters: twenty two-byte letters, 40 bytes, pass, while three of
// them, 6 bytes, are too short. The limits themselves are allowed, both for the length and for the
// range. NameCheckedFirst breaks the order and the default too, yet gets the message about the
// name.
INSTANTIATE_TEST_SUITE_P(
    Controllers, CreateValidation,
    testing::Values(CreateCase{"ThreeCharacters", "abc", 0, 1, 0, kNameLength},
                    CreateCase{"FourCharacters", "abcd", 0, 1, 0, ""},
                    CreateCase{"ThirtyTwoCharacters", std::string(32, 'x'), 0, 1, 0, ""},
                    CreateCase{"ThirtyThreeCharacters", std::string(33, 'x'), 0, 1, 0, kNameLength},
                    CreateCase{"TwentyTwoByteCharacters", repeat("\xC3\xA4", 20), 0, 1, 0, ""},
                    CreateCase{"ThreeTwoByteCharactersAreSixBytes", repeat("\xC3\xA4", 3), 0, 1, 0, kNameLength},
                    CreateCase{"NameCheckedFirst", "abc", 5, 5, 9, kNameLength},
                    CreateCase{"WidestRange", "Wide", -1000000, 1000000, 0, ""},
                    CreateCase{"MinimumBelowBound", "Wide", -1000000.5, 1, 0, kBounds},
                    CreateCase{"MaximumAboveBound", "Wide", 0, 1000000.5, 0, kBounds},
                    CreateCase{"BoundsBeforeOrder", "Wide", 2000000, 3000000, 2500000, kBounds},
                    CreateCase{"MinimumEqualsMaximum", "Same", 1, 1, 1, kOrder},
                    CreateCase{"DefaultAtMinimum", "Ends", 0, 1, 0, ""},
                    CreateCase{"DefaultAtMaximum", "Ends", 0, 1, 1, ""},
                    CreateCase{"DefaultBelow", "Ends", 0, 1, -0.001, kDefault},
                    CreateCase{"DefaultAbove", "Ends", 0, 1, 1.001, kDefault}),
    test::RowName{});

TEST_F(ManualControllers, CreateEmitsTheRequestRegistersAndListsTheNewController) {
  // An empty name is kept as it is here, whereas a restore would make one up from the id. The
  // whole numbers -1 and 2 are read as floating-point values and so appear as -1.0 and 2.0 below.
  const std::string id = ok("create_manual_controller", {{"name", ""},
                                                         {"parameterName", "LMSK_Smile"},
                                                         {"explanation", "smile"},
                                                         {"minValue", -1},
                                                         {"maxValue", 2},
                                                         {"defaultValue", 0.5},
                                                         {"stepSize", 0}})
                             .get<std::string>();
  EXPECT_EQ(requests(), std::vector<std::string>{create_request("LMSK_Smile", "-1.0", "2.0", "0.5", "smile")});
  // The generated id is set into the expected text. No bindings were given, so value_bindings is
  // null, not an empty list.
  EXPECT_EQ(json::dump(ok("get_manual_controllers")),
            R"([{"id":")" + id +
                R"(","name":"","parameter_name":"LMSK_Smile","explanation":"smile","min_value":-1.0,)"
                R"("max_value":2.0,"default_value":0.5,"current_value":0.5,"step_size":0.0,"control_mode":"Default",)"
                R"("keyboard_bindings":{"increase_key":null,"decrease_key":null,"value_bindings":null},)"
                R"("is_active":true,"polling_enabled":true,)"
                R"("conditional_settings":{"enabled":false,"conditions":[],"operator":"And"}}])");
  EXPECT_TRUE(logged("[CustomParameterController] Controller '' created successfully and enabled"));

  // The name is now taken; another letter case is another name.
  EXPECT_EQ(err("create_manual_controller", {{"name", "n"},
                                             {"parameterName", "LMSK_Smile"},
                                             {"explanation", ""},
                                             {"minValue", 0},
                                             {"maxValue", 1},
                                             {"defaultValue", 0},
                                             {"stepSize", 1}}),
            "Parameter 'LMSK_Smile' already exists");
  const Json other = ok("create_manual_controller", {{"name", "n"},
                                                     {"parameterName", "lmsk_smile"},
                                                     {"explanation", ""},
                                                     {"minValue", 0},
                                                     {"maxValue", 1},
                                                     {"defaultValue", 0},
                                                     {"stepSize", 1}});
  // The second creation must get an id of its own; the first controller is not replaced.
  EXPECT_NE(other, id);
  EXPECT_EQ(ok("get_manual_controllers").size(), 2u);

  // Several arguments are missing, and the error names the first one after those given.
  EXPECT_EQ(err("create_manual_controller", {{"name", "n"}, {"parameterName", "LMSK_Missing"}}),
            "invalid args `explanation` for command `create_manual_controller`: "
            "command create_manual_controller missing required key explanation");
}

// ---- switch on and off ----------------------------------------------------------

TEST_F(ManualControllers, ToggleNamesTheControllersThereAre) {
  EXPECT_EQ(err("toggle_parameter_controller", {{"controllerId", "nope"}, {"enabled", true}}),
            "Controller 'nope' not found. Available controllers: []");
  // Restored in the order b, a but named in the order of the ids. The quotation mark in the first
  // id shows that the ids are escaped in the message.
  restore({controller("b\"q", "B", "LMSK_B"), controller("a", "A", "LMSK_A")});
  EXPECT_EQ(err("toggle_parameter_controller", {{"controllerId", "nope"}, {"enabled", true}}),
            R"(Controller 'nope' not found. Available controllers: ["a", "b\"q"])");

  // The controller is found by its id, while the log line names it by its name.
  EXPECT_EQ(ok("toggle_parameter_controller", {{"controllerId", "a"}, {"enabled", false}}), nullptr);
  EXPECT_TRUE(logged("[CustomParameterController] Controller 'A' disabled - polling stopped"));
  const Json listed = ok("get_manual_controllers");
  // One switch sets both flags, so they cannot drift apart through this command.
  EXPECT_EQ(listed[0]["is_active"], false);
  EXPECT_EQ(listed[0]["polling_enabled"], false);
  EXPECT_EQ(ok("toggle_parameter_controller", {{"controllerId", "a"}, {"enabled", true}}), nullptr);
  EXPECT_TRUE(logged("[CustomParameterController] Controller 'A' enabled - polling started"));
  // Switching sends nothing to VTube Studio.
  EXPECT_EQ(requests().size(), 2u);
}

// ---- delete ----------------------------------------------------------------------

TEST_F(ManualControllers, DeleteAnUnknownIdDeletesTheParameterNamedAfterIt) {
  // An unknown id is no error: the answer is null and a delete request still goes out.
  EXPECT_EQ(ok("delete_parameter_controller", {{"controllerId", "1234567890"}}), nullptr);
  EXPECT_TRUE(
      logged("[CustomParameterController] Controller 1234567890 not found in state, proceeding with "
             "deletion anyway"));
  EXPECT_EQ(ok("delete_parameter_controller", {{"controllerId",
                                                "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6\xC3\xBC\xC3"
                                                "\xA4\xC3\xB6\xC3\xBCx"}}),
            nullptr);
  EXPECT_EQ(ok("delete_parameter_controller", {{"controllerId", "abc"}}), nullptr);
  // The parameter name is made from the first eight characters of the id: 1234567890 gives
  // 12345678, the umlaut id gives eight whole letters, and the shorter abc is taken as it is.
  EXPECT_EQ(requests(),
            (std::vector<std::string>{
                delete_request("LMSK_UNKNOWN_12345678"),
                delete_request("LMSK_UNKNOWN_\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6"),
                delete_request("LMSK_UNKNOWN_abc")}));
}

TEST_F(ManualControllers, DeleteRemovesUnregistersAndListsWhatRemains) {
  restore({controller("a", "A", "LMSK_A"), controller("b", "B", "LMSK_B", 0, false)});
  EXPECT_EQ(ok("delete_parameter_controller", {{"controllerId", "a"}}), nullptr);
  // The log gives the number of controllers before and after the deletion.
  EXPECT_TRUE(logged("[CustomParameterController] Deleting controller: A (ID: a) - Controllers: 2 -> 1"));
  EXPECT_TRUE(logged("[CustomParameterController] Remaining controllers:"));
  EXPECT_TRUE(logged("  - B (ID: b, active: false)"));
  // The two create requests of the restore come first; the deletion adds exactly one.
  EXPECT_EQ(requests_since(2), std::vector<std::string>{delete_request("LMSK_A")});
  // The register loses the deleted parameter and keeps that of the switched-off controller.
  EXPECT_EQ(json::dump(ok("get_custom_parameters")),
            R"([{"parameter_name":"LMSK_B","explanation":"e","min":0.0,"max":1.0,"default_value":0.5}])");

  EXPECT_EQ(ok("delete_parameter_controller", {{"controllerId", "b"}}), nullptr);
  EXPECT_TRUE(logged("[CustomParameterController] No controllers remaining"));
  // Logged separately from the line about an empty list, since it is about active controllers and
  // not about all of them.
  EXPECT_TRUE(logged("[CustomParameterController] No active controllers remaining, stopping global hotkeys"));
  EXPECT_EQ(ok("get_manual_controllers"), Json::array());
  EXPECT_EQ(ok("get_custom_parameters"), Json::array());
}

// ---- conditions --------------------------------------------------------------------

// Target T (parameter "Target") with conditions; sources SrcA = 0.7 (on) and
// Off = 0.2 (switched off).
class Conditions : public ManualControllers {
 protected:
  void SetUp() override {
    // The target starts at 1, its maximum, so its condition on its own value holds at first.
    Json target = controller("t", "T", "Target", 1);
    // Joined with Or, either condition is enough. One looks at another controller and one at the
    // target itself, so a test can make them false one after the other.
    target["conditional_settings"] = {
        {"enabled", true},
        {"conditions", {condition("SrcA", "GreaterThan", 0.5), condition("Target", "Equal", 1)}},
        {"operator", "Or"}};
    // This controller is switched on, but its conditions are disabled and name a switched-off
    // source twice and one that does not exist. The operator is left out, which the reader
    // accepts.
    Json stale = controller("s", "S", "Stale");
    stale["conditional_settings"] = {
        {"enabled", false},
        {"conditions", {condition("Off", "Equal", 1), condition("Gone", "Equal", 1), condition("Off", "Equal", 2)}}};
    // A restore accepts conditions on sources that are not there; only the update command is shown
    // to refuse them. The four controllers send four create requests, the base for later counts,
    // and by id order the target is the fourth in the list.
    restore({controller("a", "A", "SrcA", 0.7), controller("off", "O", "Off", 0.2, false), stale, target});
  }
};

TEST_F(Conditions, StatusesDescribeAndEvaluateAgainstActiveControllers) {
  // Controllers with disabled conditions count as satisfied and are described as having none, even
  // "s", which has three stored. The raw strings need the delimiter x because the description ends
  // in a bracket followed by a quotation mark, which would close a plain one.
  EXPECT_EQ(
      json::dump(ok("get_condition_status_all")),
      R"({"a":{"enabled":false,"satisfied":true,"description":"No conditions","current_value":0.7},)"
      R"("off":{"enabled":false,"satisfied":true,"description":"No conditions","current_value":0.2},)"
      R"("s":{"enabled":false,"satisfied":true,"description":"No conditions","current_value":0.25},)"
      R"x("t":{"enabled":true,"satisfied":true,"description":"(SrcA > 0.5 OR Target == 1)","current_value":1.0}})x");
  EXPECT_EQ(json::dump(ok("evaluate_parameter_conditions", {{"controllerId", "t"}})),
            R"x({"enabled":true,"satisfied":true,"description":"(SrcA > 0.5 OR Target == 1)","current_value":1.0})x");
  EXPECT_EQ(err("evaluate_parameter_conditions", {{"controllerId", "x"}}), "Controller not found");
  // The sources are the parameter names of the active controllers, sorted; Off is missing because
  // its controller is switched off.
  EXPECT_EQ(ok("get_available_condition_sources"), Json::parse(R"(["SrcA","Stale","Target"])"));
  // Each missing source is named once, in sorted order, although Off occurs twice. The check
  // applies even though these conditions are disabled.
  EXPECT_EQ(ok("validate_condition_sources", {{"controllerId", "s"}}), Json::parse(R"(["Gone","Off"])"));
  // An unknown controller gives an empty list here, while evaluating its conditions is an error.
  EXPECT_EQ(ok("validate_condition_sources", {{"controllerId", "unknown"}}), Json::array());

  // Switching the source off makes its condition false and its source missing.
  ok("toggle_parameter_controller", {{"controllerId", "a"}, {"enabled", false}});
  EXPECT_EQ(ok("validate_condition_sources", {{"controllerId", "t"}}), Json::parse(R"(["SrcA"])"));
  EXPECT_EQ(ok("evaluate_parameter_conditions", {{"controllerId", "t"}})["satisfied"], true);  // Target == 1 holds
  // The target is its own source, so switching it off makes its second condition false too; with
  // SrcA already off, nothing holds any more.
  ok("toggle_parameter_controller", {{"controllerId", "t"}, {"enabled", false}});
  EXPECT_EQ(ok("evaluate_parameter_conditions", {{"controllerId", "t"}})["satisfied"], false);
}

TEST_F(Conditions, UpdateRefusesSourcesNoActiveControllerProvides) {
  // The first condition is valid, so the refusal must come from looking at all of them, not just
  // the first.
  const Json bad = {{"enabled", true},
                    {"conditions", {condition("SrcA", "Equal", 1), condition("X", "Equal", 1)}},
                    {"operator", "And"}};
  const std::string refused = "Invalid condition source: 'X' - only other custom input parameters are allowed";
  EXPECT_EQ(err("update_parameter_conditions", {{"controllerId", "t"}, {"conditionalSettings", bad}}), refused);
  // Sources are checked before the controller, also while disabled.
  EXPECT_EQ(err("update_parameter_conditions", {{"controllerId", "nope"}, {"conditionalSettings", bad}}), refused);
  // Off exists, but its controller is switched off, which is enough for the refusal.
  Json disabled_off = {{"enabled", false}, {"conditions", {condition("Off", "Equal", 1)}}};
  EXPECT_EQ(err("update_parameter_conditions", {{"controllerId", "t"}, {"conditionalSettings", disabled_off}}),
            "Invalid condition source: 'Off' - only other custom input parameters are allowed");
  // The conditions are left out, so there is no source to refuse and the check of the controller
  // is reached.
  EXPECT_EQ(
      err("update_parameter_conditions", {{"controllerId", "nope"}, {"conditionalSettings", {{"enabled", true}}}}),
      "Controller not found");
  // After the refused updates the conditions from the restore are still in force.
  EXPECT_EQ(ok("evaluate_parameter_conditions", {{"controllerId", "t"}})["description"], "(SrcA > 0.5 OR Target == 1)");

  // Replaces both former conditions. With a single one left, the description below has no brackets
  // and does not name the operator.
  const Json good = {{"enabled", true}, {"conditions", {condition("SrcA", "LessThan", 0.5)}}, {"operator", "Xor"}};
  EXPECT_EQ(ok("update_parameter_conditions", {{"controllerId", "t"}, {"conditionalSettings", good}}), nullptr);
  EXPECT_TRUE(logged("[CustomParameterController] Updated conditions for controller 't' - Enabled: true"));
  // Index 3 is the target, since the list is in the order of the ids a, off, s, t.
  EXPECT_EQ(json::dump(ok("get_manual_controllers")[3]["conditional_settings"]),
            R"({"enabled":true,"conditions":[{"id":"k-SrcA","source":"SrcA","operator":"LessThan","value":0.5}],)"
            R"("operator":"Xor"})");
  // SrcA is still 0.7, so "less than 0.5" is false.
  EXPECT_EQ(json::dump(ok("evaluate_parameter_conditions", {{"controllerId", "t"}})),
            R"({"enabled":true,"satisfied":false,"description":"SrcA < 0.5","current_value":1.0})");
  // Nothing of this reaches VTube Studio.
  EXPECT_EQ(requests().size(), 4u);
}

// ---- direct value changes ---------------------------------------------------------

TEST_F(Conditions, ValueChangesAreHeldInRangeGatedAndSentEitherWay) {
  // Within the range and allowed (SrcA > 0.5).
  EXPECT_EQ(ok("update_parameter_controller_value", {{"controllerId", "t"}, {"newValue", 5}}), nullptr);
  // The requested 5 is brought down to the maximum 1.0 before it is sent.
  EXPECT_EQ(requests_since(4), std::vector<std::string>{inject_request("Target", "1.0")});
  // The switched-off controller is changed and sent like any other.
  EXPECT_EQ(ok("update_parameter_controller_value", {{"controllerId", "off"}, {"newValue", -3}}), nullptr);
  // The requested -3 is raised to the minimum 0.0.
  EXPECT_EQ(requests_since(5), std::vector<std::string>{inject_request("Off", "0.0")});

  // Refused: SrcA no longer above 0.5 and Target no longer 1.
  ok("update_parameter_controller_value", {{"controllerId", "a"}, {"newValue", 0.25}});
  ok("update_parameter_controller_value", {{"controllerId", "t"}, {"newValue", 0.5}});  // Target == 1 still holds
  // The conditions are judged on the value before the change: the step to 0.5 was allowed while
  // the target was still 1, but now 0.5 == 1 is false and 7 is refused. The command still answers
  // null.
  EXPECT_EQ(ok("update_parameter_controller_value", {{"controllerId", "t"}, {"newValue", 7}}), nullptr);
  // The refused change sends the kept value 0.5 once more, hence the two equal requests at the
  // end.
  EXPECT_EQ(requests_since(6),
            (std::vector<std::string>{inject_request("SrcA", "0.25"), inject_request("Target", "0.5"),
                                      inject_request("Target", "0.5")}));
  EXPECT_TRUE(
      logged("[CustomParameterController] Conditions not met for 't' - maintaining current value 0.5 "
             "instead of requested 7"));
  // The message shows the value as requested, 7, not brought into the range. It comes once, for
  // the one change that was refused.
  EXPECT_EQ(driver.count_log("[CustomParameterController] Conditions not met for 't' - maintaining current value 0.5 "
                             "instead of requested 7"),
            1u);
  EXPECT_EQ(ok("evaluate_parameter_conditions", {{"controllerId", "t"}})["current_value"], 0.5);

  EXPECT_EQ(err("update_parameter_controller_value", {{"controllerId", "x"}, {"newValue", 1}}), "Controller not found");
  // Four from the restore and five from the value changes; the unknown controller adds none.
  EXPECT_EQ(requests().size(), 9u);
}

// ---- settings -----------------------------------------------------------------------

TEST_F(ManualControllers, ConfigWithModeAndStepOnlyChangesTheRecordAlone) {
  // The value is not the default, so an update that reset it would send a request or change the
  // record.
  restore({controller("c", "C", "LMSK_C", 0.75)});
  EXPECT_EQ(
      ok("update_controller_config",
         {{"controllerId", "c"}, {"config", {{"control_mode", "Step"}, {"step_size", 0.2}, {"min_value", nullptr}}}}),
      nullptr);
  EXPECT_TRUE(logged("[CustomParameterController] Updated config for controller 'c'"));
  // A null limit counts as not given. Without a new limit or default the parameter is not created
  // again, so the restore's request stays the only one.
  const Json listed = ok("get_manual_controllers")[0];
  EXPECT_EQ(listed["control_mode"], "Step");
  EXPECT_EQ(listed["step_size"], 0.2);
  EXPECT_EQ(requests().size(), 1u);
  EXPECT_EQ(err("update_controller_config",
                {{"controllerId", "x"}, {"config", {{"control_mode", "Step"}, {"step_size", 1}}}}),
            "Controller not found");
  // The mode and the step size are both required, even if just one of them is to change.
  EXPECT_EQ(err("update_controller_config", {{"controllerId", "c"}, {"config", {{"control_mode", "Step"}}}}),
            "invalid args `config` for command `update_controller_config`: missing field `step_size`");
}

TEST_F(ManualControllers, ConfigWithALowerMaximumRecreatesTheParameterWithTheHeldValue) {
  // The value 0.75 lies above the coming maximum of 0.6, while the default 0.5 stays inside it;
  // otherwise the update would be refused.
  restore({controller("c", "C", "LMSK_C", 0.75)});
  EXPECT_EQ(
      ok("update_controller_config",
         {{"controllerId", "c"}, {"config", {{"control_mode", "Default"}, {"step_size", 0.1}, {"max_value", 0.6}}}}),
      nullptr);
  // The order counts: the old parameter is deleted, then created with the new range, and then the
  // value is sent, which was brought down from 0.75 to 0.6.
  EXPECT_EQ(requests_since(1),
            (std::vector<std::string>{delete_request("LMSK_C"), create_request("LMSK_C", "0.0", "0.6", "0.5"),
                                      inject_request("LMSK_C", "0.6")}));
  // Waits for the later of the two lines, so the copy taken next holds both. It is an assertion
  // because the comparison below makes no sense without that line.
  ASSERT_TRUE(logged("[CustomParameterController] Updated config for controller 'c'"));
  // Copied once, since the positions of the two lines can be compared only within the same list.
  const auto lines = driver.log_lines();
  const auto recreated = std::find(lines.begin(), lines.end(),
                                   "[CustomParameterController] Recreated VTS parameter 'LMSK_C' with new values "
                                   "(min: 0, max: 0.6, default: 0.5)");
  const auto updated =
      std::find(lines.begin(), lines.end(), "[CustomParameterController] Updated config for controller 'c'");
  // If the line about the new parameter were missing, its position would be the end of the list,
  // and this comparison would fail too.
  EXPECT_LT(recreated, updated);
  EXPECT_EQ(ok("get_manual_controllers")[0]["current_value"], 0.6);

  // A new default alone recreates too, and leaves the value where it is.
  EXPECT_EQ(
      ok("update_controller_config",
         {{"controllerId", "c"}, {"config", {{"control_mode", "Default"}, {"step_size", 0.1}, {"default_value", 0}}}}),
      nullptr);
  // Starts after the restore's request and the three of the first update. The maximum is still
  // 0.6, as members not given keep their stored values.
  EXPECT_EQ(requests_since(4),
            (std::vector<std::string>{delete_request("LMSK_C"), create_request("LMSK_C", "0.0", "0.6", "0.0"),
                                      inject_request("LMSK_C", "0.6")}));
}

struct ConfigCase {
  std::string name;
  // Holds just the members under test; the mode and step size are added by the test itself.
  Json config_range;  // the range and default members of the config
  std::string error;
};

class ConfigChecks : public ManualControllers, public testing::WithParamInterface<ConfigCase> {};

// A refused config changes nothing and sends nothing, not even the mode.
TEST_P(ConfigChecks, RefusedRangesLeaveTheControllerAsItWas) {
  restore({controller("c", "C", "LMSK_C", 0.75)});
  const Json before = ok("get_manual_controllers");
  // Both values differ from the stored Default and 0.1, so an update that set them before the
  // check of the range would show in the comparison with the earlier list.
  Json config = {{"control_mode", "Step"}, {"step_size", 9}};
  for (const auto& [key, value] : GetParam().config_range.items()) config[key] = value;
  EXPECT_EQ(err("update_controller_config", {{"controllerId", "c"}, {"config", config}}), GetParam().error);
  EXPECT_EQ(ok("get_manual_controllers"), before);
  EXPECT_EQ(requests().size(), 1u);
}

// Members left out come from the stored controller, with range 0 to 1 and default 0.5. A minimum
// of 1 alone therefore meets the maximum 1 and is refused, and a maximum of 0.4 alone leaves the
// default outside.
INSTANTIATE_TEST_SUITE_P(
    Controllers, ConfigChecks,
    testing::Values(ConfigCase{"MinimumAboveMaximum", {{"min_value", 5}, {"max_value", 1}}, kOrder},
                    ConfigCase{"MinimumAboveCurrentMaximum", {{"min_value", 1}}, kOrder},
                    ConfigCase{"DefaultOutsideNewRange", {{"max_value", 0.4}}, kDefault},
                    ConfigCase{"DefaultOutsideRange", {{"default_value", 2}}, kDefault},
                    ConfigCase{"BeyondTheBounds", {{"min_value", -2000000}, {"default_value", 0}}, kBounds}),
    test::RowName{});

// ---- the hotkey manager's life with the controllers ----------------------------------

// The X server comes up before the driver that is told its display.
struct XServer {
  // Stays empty where Xvfb is not installed, which SetUp uses to skip the test.
  std::optional<test::Xvfb> x;
  XServer() {
    if (test::Xvfb::installed()) x.emplace();
  }
};

// The order of the bases matters: they are built from left to right and destroyed the other way
// round. The display therefore exists before the driver starts and outlives it. Swapping them
// would read x before it is built.
class HotkeyLife : public XServer, public ManualControllers {
 protected:
  static test::DriverOptions with_display(const std::optional<test::Xvfb>& x) {
    test::DriverOptions o;
    // The driver is built even without a display, because the test can be skipped only afterwards,
    // in SetUp.
    if (x) o.env["DISPLAY"] = x->display();
    return o;
  }
  HotkeyLife() : ManualControllers(with_display(x)) {}
  void SetUp() override {
    if (!x) GTEST_SKIP() << "no Xvfb";
  }
};

TEST_F(HotkeyLife, StartedBySwitchingOnAndStoppedWithTheLastActiveController) {
  // A restore with nothing switched on leaves the manager alone.
  restore({controller("a", "A", "LMSK_A", 0, false)});
  // Replaces the first restore. Two controllers are sent and one is switched on, so the log line
  // speaks of 1.
  restore({controller("a", "A", "LMSK_A", 0, false), controller("b", "B", "LMSK_B")});
  EXPECT_TRUE(logged("[CustomParameterController] Started global hotkeys for 1 restored controllers"));
  EXPECT_TRUE(logged("[HotkeyManager] Starting global hotkey monitoring"));

  // b is the only active controller, so switching it off stops the hotkeys.
  ok("toggle_parameter_controller", {{"controllerId", "b"}, {"enabled", false}});
  EXPECT_TRUE(
      logged("[CustomParameterController] No active controllers remaining after disabling, stopping global "
             "hotkeys"));
  EXPECT_TRUE(logged("[HotkeyManager] Global hotkey monitoring stopped"));

  // The stopped manager is started again by the next switch-on.
  ok("toggle_parameter_controller", {{"controllerId", "a"}, {"enabled", true}});
  EXPECT_TRUE(logged("[CustomParameterController] Started global hotkeys for enabled controller"));
  // The first start line came with the restore, so it takes a second one to show the new start.
  EXPECT_TRUE(driver.wait_log("[HotkeyManager] Starting global hotkey monitoring", 2, 10s));
  // Running: a second switch-on and a creation leave it alone.
  ok("toggle_parameter_controller", {{"controllerId", "b"}, {"enabled", true}});
  // A created controller is active from the beginning, so three are on at this point.
  const std::string created = ok("create_manual_controller", {{"name", "N"},
                                                              {"parameterName", "LMSK_New"},
                                                              {"explanation", ""},
                                                              {"minValue", 0},
                                                              {"maxValue", 1},
                                                              {"defaultValue", 0},
                                                              {"stepSize", 1}})
                                  .get<std::string>();
  // While the new controller is on, switching the others off keeps it running.
  ok("toggle_parameter_controller", {{"controllerId", "a"}, {"enabled", false}});
  ok("toggle_parameter_controller", {{"controllerId", "b"}, {"enabled", false}});
  // Deleting an unknown id must not stop the hotkeys while the new controller is still active.
  ok("delete_parameter_controller", {{"controllerId", "nope"}});
  // Deleting the last active one stops it.
  ok("delete_parameter_controller", {{"controllerId", created}});
  EXPECT_TRUE(logged("[CustomParameterController] No active controllers remaining, stopping global hotkeys"));
  // The first stop came from switching b off and the second from this deletion.
  EXPECT_TRUE(driver.wait_log("[HotkeyManager] Stopping global hotkey monitoring", 2, 10s));
  // Log lines keep their order: everything before the last one has arrived.
  EXPECT_EQ(driver.count_log("[HotkeyManager] Stopping global hotkey monitoring"), 2u);
  // The later switching off of a and b does not add to this, because the created controller was
  // still active.
  EXPECT_EQ(driver.count_log("[CustomParameterController] No active controllers remaining after disabling, stopping "
                             "global hotkeys"),
            1u);
  EXPECT_EQ(driver.count_log("[CustomParameterController] No active controllers remaining, stopping global hotkeys"),
            1u);
  // Switching on b found the manager running and logged no start.
  EXPECT_EQ(driver.count_log("[CustomParameterController] Started global hotkeys for enabled controller"), 1u);
  // Zero, because the hotkeys were already running when the controller was created.
  EXPECT_EQ(driver.count_log("[CustomParameterController] Started global hotkeys for new controller"), 0u);
  // Two starts match the two stops counted above, so there was no hidden restart in between.
  EXPECT_EQ(driver.count_log("[HotkeyManager] Starting global hotkey monitoring"), 2u);
}

}  // namespace
}  // namespace lumisk
