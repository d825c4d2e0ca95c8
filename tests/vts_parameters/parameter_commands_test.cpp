// The nineteen commands driven from outside through the headless driver:
// exact answers and the exact "vts_parameter_request" payloads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "json/json.h"
#include "support/build_paths.h"
#include "support/driver.h"
#include "support/recording_sink.h"
#include "support/row_name.h"
#include "vts_parameters/core/parameter_manager.h"

namespace lumisk {
namespace {

using test::DriverRun;

// Runs the driver serially over the requests.
DriverRun run_lumisk_cmd(const std::vector<Json>& requests) {
  std::vector<std::string> lines;
  for (const auto& request : requests) lines.push_back(json::dump(request));
  test::DriverOptions options;
  options.args = {"--serial"};
  return test::run_driver(lines, options);
}

// The payload texts of the parameter requests, as written (the driver's
// lines keep key order and number forms when re-written).
std::vector<std::string> requests_of(const DriverRun& run) {
  std::vector<std::string> out;
  for (const auto& payload : run.events("vts_parameter_request")) out.push_back(json::dump(payload));
  return out;
}

Json call(const std::string& id, const std::string& cmd, Json args = Json::object()) {
  Json out = Json::object();
  out["id"] = id;
  out["cmd"] = cmd;
  out["args"] = std::move(args);
  return out;
}

Json parse(const char* text) { return Json::parse(text); }

Json custom(const std::string& name, double min = 0, double max = 1, double default_value = 0) {
  Json out = Json::object();
  out["parameter_name"] = name;
  out["explanation"] = "test";
  out["min"] = min;
  out["max"] = max;
  out["default_value"] = default_value;
  return out;
}

Json vts_parameter(const std::string& name, const std::string& added_by, double value = 0) {
  Json out = Json::object();
  out["name"] = name;
  out["added_by"] = added_by;
  out["value"] = value;
  out["min"] = -1;
  out["max"] = 1;
  out["default_value"] = 0;
  return out;
}

// The answer of request `id` as compact text: {"id":…,"ok":…} or {"id":…,"err":…}.
std::string answer(const DriverRun& t, const std::string& id) { return json::dump(t.answer(Json(id))); }
std::string ok(const std::string& id, const std::string& value) {
  return R"({"id":")" + id + R"(","ok":)" + value + "}";
}
std::string err(const std::string& id, const std::string& text) {
  return R"({"id":")" + id + R"(","err":)" + json::dump(Json(text)) + "}";
}

std::string create_payload(const std::string& name, const std::string& min = "0.0", const std::string& max = "1.0") {
  return R"({"data":{"default_value":0.0,"explanation":"test","max":)" + max + R"(,"min":)" + min +
         R"(,"parameter_name":")" + name + R"("},"type":"create_custom_parameter"})";
}

TEST(ParameterCommands, FreshStart) {
  auto t = run_lumisk_cmd({call("state", "get_parameter_manager_state"), call("config", "get_parameter_manager_config"),
                           call("list", "get_parameter_list"), call("custom", "get_custom_parameters"),
                           call("groups", "get_parameter_groups"),
                           call("info", "get_parameter_info", parse(R"({"parameterName":"X"})")),
                           call("exists", "parameter_exists", parse(R"({"parameterName":"X"})"))});
  EXPECT_EQ(t.exit_code, 0);
  EXPECT_EQ(answer(t, "state"), ok("state", R"({"is_connected":false,"active_parameters":{},"custom_parameters":{},)"
                                            R"("parameter_groups":{},"automations":{},"last_sync":null})"));
  EXPECT_EQ(answer(t, "config"), ok("config", R"({"auto_sync_interval_ms":100,"max_parameters":100,)"
                                              R"("enable_validation":true,"default_parameter_range":[-1.0,1.0]})"));
  EXPECT_EQ(answer(t, "list"), ok("list", "[]"));
  EXPECT_EQ(answer(t, "custom"), ok("custom", "[]"));
  EXPECT_EQ(answer(t, "groups"), ok("groups", "[]"));
  EXPECT_EQ(answer(t, "info"), ok("info", "null"));
  EXPECT_EQ(answer(t, "exists"), ok("exists", "false"));
  // The list command still asks VTube Studio for a fresh list.
  EXPECT_EQ(requests_of(t), std::vector<std::string>{R"({"data":{},"type":"get_parameter_list"})"});
}

TEST(ParameterCommands, CreateMultipleReportsFailuresByIndexAndCreatesTheRest) {
  Json parameters = Json::array({custom("A"), custom("B", 1, 0), custom("C"), custom("A")});
  auto t = run_lumisk_cmd({call("multi", "create_multiple_custom_parameters", {{"parameters", parameters}}),
                           call("custom", "get_custom_parameters")});
  EXPECT_EQ(answer(t, "multi"),
            ok("multi", R"x(["Parameter 1: Invalid parameter range: min (1) must be less than max (0)",)x"
                        R"("Parameter 3: Parameter 'A' already exists"])"));
  EXPECT_EQ(requests_of(t), (std::vector<std::string>{create_payload("A"), create_payload("C")}));
  EXPECT_EQ(answer(t, "custom"),
            ok("custom", R"([{"parameter_name":"A","explanation":"test","min":0.0,"max":1.0,"default_value":0.0},)"
                         R"({"parameter_name":"C","explanation":"test","min":0.0,"max":1.0,"default_value":0.0}])"));
}

TEST(ParameterCommands, CreateRefusesKnownNamesAndStampsLastSync) {
  auto t = run_lumisk_cmd({
      call("list", "update_parameter_list_from_vts",
           {{"parameters", Json::array({vts_parameter("FaceAngleX", "VTube Studio")})}}),
      call("clear", "clear_parameter_cache"),
      call("first", "create_custom_parameter", {{"parameter", custom("LMSK_A")}}),
      call("second", "create_custom_parameter", {{"parameter", custom("LMSK_A")}}),
      call("relist", "update_parameter_list_from_vts",
           {{"parameters", Json::array({vts_parameter("FaceAngleX", "VTube Studio")})}}),
      call("listed", "create_custom_parameter", {{"parameter", custom("FaceAngleX")}}),
      // Validation alone does not consult the registry.
      call("validknown", "validate_custom_parameter_cmd", {{"parameter", custom("LMSK_A")}}),
      call("empty", "create_custom_parameter", {{"parameter", custom("")}}),
      call("long", "create_custom_parameter", {{"parameter", custom(std::string(101, 'x'))}}),
      call("state", "get_parameter_manager_state"),
  });
  EXPECT_EQ(answer(t, "first"), ok("first", "null"));
  EXPECT_EQ(answer(t, "second"), err("second", "Parameter 'LMSK_A' already exists"));
  EXPECT_EQ(answer(t, "listed"), err("listed", "Parameter 'FaceAngleX' already exists"));
  EXPECT_EQ(answer(t, "validknown"), ok("validknown", "true"));
  EXPECT_EQ(answer(t, "empty"), err("empty", "Parameter name cannot be empty"));
  EXPECT_EQ(answer(t, "long"), err("long", "VTS communication error: Parameter name too long (max 100 characters)"));
  EXPECT_EQ(requests_of(t), std::vector<std::string>{create_payload("LMSK_A")});
  const Json state = t.answer(Json("state"))["ok"];
  EXPECT_TRUE(state["last_sync"].is_object());
  EXPECT_TRUE(state["last_sync"]["secs_since_epoch"].is_number_unsigned());
  EXPECT_TRUE(state["last_sync"]["nanos_since_epoch"].is_number_unsigned());
}

TEST(ParameterCommands, InjectSendsOneRequestWithWeightsAndChecksIds) {
  auto t = run_lumisk_cmd({
      call("inject", "inject_parameter_values",
           parse(R"({"parameters":[{"id":"A","value":0.3,"weight":0.25},{"id":"B","value":1}],"faceFound":true})")),
      call("blank", "inject_parameter_values",
           parse(R"({"parameters":[{"id":"A","value":0.3},{"id":"  ","value":1}],"faceFound":true})")),
      call("empty", "inject_parameter_values", parse(R"({"parameters":[],"faceFound":false})")),
  });
  EXPECT_EQ(answer(t, "inject"), ok("inject", "null"));
  EXPECT_EQ(answer(t, "blank"), err("blank", "Parameter ID cannot be empty"));
  EXPECT_EQ(answer(t, "empty"), ok("empty", "null"));
  EXPECT_EQ(requests_of(t),
            (std::vector<std::string>{
                R"({"data":{"face_found":true,"mode":"set","parameter_values":[{"id":"A","value":0.3,"weight":0.25},)"
                R"({"id":"B","value":1.0,"weight":1.0}]},"type":"inject_parameter_data"})",
                R"({"data":{"face_found":false,"mode":"set","parameter_values":[]},"type":"inject_parameter_data"})"}));
}

TEST(ParameterCommands, CreateParameterBatchInjectsPairsWithWeightOne) {
  auto t = run_lumisk_cmd({
      call("pair", "create_parameter_batch", parse(R"({"parameterUpdates":[["P",0.5]],"faceFound":false})")),
      call("none", "create_parameter_batch", parse(R"({"parameterUpdates":[],"faceFound":true})")),
      call("short", "create_parameter_batch", parse(R"({"parameterUpdates":[["P"]],"faceFound":true})")),
      call("object", "create_parameter_batch",
           parse(R"({"parameterUpdates":[{"id":"P","value":1}],"faceFound":true})")),
      call("custom", "get_custom_parameters"),
  });
  EXPECT_EQ(answer(t, "pair"), ok("pair", "null"));
  EXPECT_EQ(answer(t, "none"), ok("none", "null"));
  EXPECT_EQ(answer(t, "short"), err("short",
                                    "invalid args `parameterUpdates` for command `create_parameter_batch`: "
                                    "invalid length 1, expected a tuple of size 2"));
  EXPECT_EQ(answer(t, "object"), err("object",
                                     "invalid args `parameterUpdates` for command `create_parameter_batch`: "
                                     "invalid type: map, expected a tuple of size 2"));
  EXPECT_EQ(answer(t, "custom"), ok("custom", "[]"));
  EXPECT_EQ(requests_of(t),
            (std::vector<std::string>{
                R"({"data":{"face_found":false,"mode":"set","parameter_values":[{"id":"P","value":0.5,"weight":1.0}]},)"
                R"("type":"inject_parameter_data"})",
                R"({"data":{"face_found":true,"mode":"set","parameter_values":[]},"type":"inject_parameter_data"})"}));
}

TEST(ParameterCommands, GroupsInjectInGroupOrderAndSurviveReinitialisation) {
  auto t = run_lumisk_cmd({
      call("old", "create_parameter_group", parse(R"({"name":"G","parameterNames":["Z"]})")),
      call("group", "create_parameter_group", parse(R"({"name":"G","parameterNames":["A","B","A"]})")),
      call("blankgroup", "create_parameter_group", parse(R"({"name":"","parameterNames":[""]})")),
      call("inject", "inject_parameter_group",
           parse(R"({"groupName":"G","values":{"B":2,"A":1,"C":3},"faceFound":true})")),
      call("nomatch", "inject_parameter_group", parse(R"({"groupName":"G","values":{"C":3},"faceFound":true})")),
      call("blankid", "inject_parameter_group", parse(R"({"groupName":"","values":{"":1},"faceFound":false})")),
      call("unknown", "inject_parameter_group", parse(R"({"groupName":"H","values":{},"faceFound":false})")),
      call("init", "initialize_parameter_manager"),
      call("clear", "clear_parameter_cache"),
      call("groups", "get_parameter_groups"),
  });
  EXPECT_EQ(answer(t, "inject"), ok("inject", "null"));
  EXPECT_EQ(answer(t, "nomatch"), ok("nomatch", "null"));
  EXPECT_EQ(answer(t, "blankid"), err("blankid", "Parameter ID cannot be empty"));
  EXPECT_EQ(answer(t, "unknown"), err("unknown", "Parameter group 'H' not found"));
  EXPECT_EQ(requests_of(t),
            std::vector<std::string>{R"({"data":{"face_found":true,"mode":"set","parameter_values":[)"
                                     R"({"id":"A","value":1.0,"weight":1.0},{"id":"B","value":2.0,"weight":1.0},)"
                                     R"({"id":"A","value":1.0,"weight":1.0}]},"type":"inject_parameter_data"})"});
  EXPECT_EQ(answer(t, "groups"), ok("groups", R"([{"name":"","parameters":[""],"enabled":true},)"
                                              R"({"name":"G","parameters":["A","B","A"],"enabled":true}])"));
}

TEST(ParameterCommands, RegistryFollowsTheRelaysCalls) {
  const Json list = Json::array({vts_parameter("FaceAngleX", "VTube Studio", 0.5), vts_parameter("Dup", "first"),
                                 vts_parameter("Dup", "second")});
  const Json config = parse(
      R"({"auto_sync_interval_ms":5,"max_parameters":7,"enable_validation":false,"default_parameter_range":[0,2]})");
  auto t = run_lumisk_cmd({
      call("connected", "set_parameter_connection_status", parse(R"({"connected":true})")),
      call("list", "update_parameter_list_from_vts", {{"parameters", list}}),
      call("create", "create_custom_parameter", {{"parameter", custom("Mine")}}),
      call("group", "create_parameter_group", parse(R"({"name":"G","parameterNames":["Mine"]})")),
      call("info", "get_parameter_info", parse(R"({"parameterName":"FaceAngleX"})")),
      call("infodup", "get_parameter_info", parse(R"({"parameterName":"Dup"})")),
      call("infomine", "get_parameter_info", parse(R"({"parameterName":"Mine"})")),
      call("exists", "parameter_exists", parse(R"({"parameterName":"FaceAngleX"})")),
      call("case", "parameter_exists", parse(R"({"parameterName":"faceanglex"})")),
      call("spaced", "parameter_exists", parse(R"({"parameterName":" FaceAngleX"})")),
      call("existsmine", "parameter_exists", parse(R"({"parameterName":"Mine"})")),
      call("dellisted", "delete_custom_parameter", parse(R"({"parameterName":"FaceAngleX"})")),
      call("delmine", "delete_custom_parameter", parse(R"({"parameterName":"Mine"})")),
      call("custom", "get_custom_parameters"),
      call("create2", "create_custom_parameter", {{"parameter", custom("Again")}}),
      call("bad", "update_parameter_list_from_vts",
           parse(R"({"parameters":[{"name":"X","added_by":"VTS","value":0,"min":0,"max":1}]})")),
      call("afterbad", "get_parameter_info", parse(R"({"parameterName":"FaceAngleX"})")),
      call("init", "initialize_parameter_manager", {{"config", config}}),
      call("config", "get_parameter_manager_config"),
      call("state", "get_parameter_manager_state"),
  });
  EXPECT_EQ(answer(t, "info"), ok("info", R"({"name":"FaceAngleX","added_by":"VTube Studio","value":0.5,"min":-1.0,)"
                                          R"("max":1.0,"default_value":0.0})"));
  EXPECT_EQ(t.answer(Json("infodup"))["ok"]["added_by"], "second");
  EXPECT_EQ(answer(t, "infomine"), ok("infomine", "null"));
  EXPECT_EQ(answer(t, "exists"), ok("exists", "true"));
  EXPECT_EQ(answer(t, "case"), ok("case", "false"));
  EXPECT_EQ(answer(t, "spaced"), ok("spaced", "false"));
  EXPECT_EQ(answer(t, "existsmine"), ok("existsmine", "true"));
  EXPECT_EQ(answer(t, "dellisted"), err("dellisted", "Parameter 'FaceAngleX' not found"));
  EXPECT_EQ(answer(t, "delmine"), ok("delmine", "null"));
  EXPECT_EQ(answer(t, "custom"), ok("custom", "[]"));
  EXPECT_EQ(answer(t, "bad"), err("bad",
                                  "invalid args `parameters` for command `update_parameter_list_from_vts`: "
                                  "missing field `default_value`"));
  EXPECT_EQ(t.answer(Json("afterbad"))["ok"]["name"], "FaceAngleX");
  EXPECT_EQ(requests_of(t),
            (std::vector<std::string>{create_payload("Mine"),
                                      R"({"data":{"parameter_name":"Mine"},"type":"delete_custom_parameter"})",
                                      create_payload("Again")}));
  // The stored configuration is replaced, yet the config command answers the defaults.
  EXPECT_EQ(answer(t, "config"), ok("config", R"({"auto_sync_interval_ms":100,"max_parameters":100,)"
                                              R"("enable_validation":true,"default_parameter_range":[-1.0,1.0]})"));
  // Initialisation empties both parameter maps and last_sync, and keeps the
  // groups and the connection flag.
  EXPECT_EQ(answer(t, "state"),
            ok("state", R"({"is_connected":true,"active_parameters":{},"custom_parameters":{},)"
                        R"("parameter_groups":{"G":{"name":"G","parameters":["Mine"],"enabled":true}},)"
                        R"("automations":{},"last_sync":null})"));
}

TEST(ParameterCommands, DeletionStampsLastSyncAndClearingTheCacheKeepsCreatedParameters) {
  auto t = run_lumisk_cmd({
      call("list", "update_parameter_list_from_vts", {{"parameters", Json::array({vts_parameter("V", "VTS")})}}),
      call("a", "create_custom_parameter", {{"parameter", custom("A")}}),
      call("b", "create_custom_parameter", {{"parameter", custom("B")}}),
      call("clear", "clear_parameter_cache"),
      call("cleared", "get_parameter_manager_state"),
      call("del", "delete_custom_parameter", parse(R"({"parameterName":"A"})")),
      call("deleted", "get_parameter_manager_state"),
      call("emptylist", "update_parameter_list_from_vts", parse(R"({"parameters":[]})")),
      call("listed", "get_parameter_manager_state"),
  });
  const Json cleared = t.answer(Json("cleared"))["ok"];
  EXPECT_EQ(json::dump(cleared["active_parameters"]), "{}");
  EXPECT_TRUE(cleared["last_sync"].is_null());
  EXPECT_EQ(cleared["custom_parameters"].size(), 2u);
  const Json deleted = t.answer(Json("deleted"))["ok"];
  EXPECT_TRUE(deleted["last_sync"].is_object());
  EXPECT_FALSE(deleted["custom_parameters"].contains("A"));
  EXPECT_TRUE(deleted["custom_parameters"].contains("B"));
  const Json listed = t.answer(Json("listed"))["ok"];
  EXPECT_EQ(json::dump(listed["active_parameters"]), "{}");
  EXPECT_TRUE(listed["last_sync"].is_object());
}

TEST(ParameterCommands, ArgumentErrorsComeBeforeTheBody) {
  auto t = run_lumisk_cmd({
      call("noface", "inject_parameter_values", parse(R"({"parameters":[]})")),
      call("noparam", "create_custom_parameter"),
      call("field", "create_custom_parameter",
           parse(R"({"parameter":{"parameter_name":"P","explanation":"","min":0,"max":1}})")),
      call("value", "inject_parameter_values", parse(R"({"parameters":[{"id":"A","value":"1"}],"faceFound":true})")),
      call("connected", "set_parameter_connection_status", parse(R"({"connected":1})")),
      call("values", "inject_parameter_group", parse(R"({"groupName":"G","values":{"A":"x"},"faceFound":true})")),
      call("config", "initialize_parameter_manager", parse(R"({"config":{"auto_sync_interval_ms":1}})")),
      call("nullconfig", "initialize_parameter_manager", parse(R"({"config":null})")),
  });
  EXPECT_EQ(answer(t, "noface"), err("noface",
                                     "invalid args `faceFound` for command `inject_parameter_values`: "
                                     "command inject_parameter_values missing required key faceFound"));
  EXPECT_EQ(answer(t, "noparam"), err("noparam",
                                      "invalid args `parameter` for command `create_custom_parameter`: "
                                      "command create_custom_parameter missing required key parameter"));
  EXPECT_EQ(answer(t, "field"), err("field",
                                    "invalid args `parameter` for command `create_custom_parameter`: "
                                    "missing field `default_value`"));
  EXPECT_EQ(answer(t, "value"), err("value",
                                    "invalid args `parameters` for command `inject_parameter_values`: "
                                    "invalid type: string \"1\", expected f64"));
  EXPECT_EQ(answer(t, "connected"), err("connected",
                                        "invalid args `connected` for command "
                                        "`set_parameter_connection_status`: invalid type: integer `1`, "
                                        "expected a boolean"));
  EXPECT_EQ(answer(t, "values"), err("values",
                                     "invalid args `values` for command `inject_parameter_group`: "
                                     "invalid type: string \"x\", expected f64"));
  EXPECT_EQ(answer(t, "config"), err("config",
                                     "invalid args `config` for command `initialize_parameter_manager`: "
                                     "missing field `max_parameters`"));
  EXPECT_EQ(answer(t, "nullconfig"), ok("nullconfig", "null"));
  EXPECT_TRUE(requests_of(t).empty());
}

// ---- validation through validate_custom_parameter_cmd ----

struct ValidationRow {
  std::string name;
  Json parameter;
  std::string expected;  // the answer line without its id
};

std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::vector<ValidationRow> validation_rows() {
  Json out_of_range = custom("P", 0, 1, 2);
  Json tiny_range = custom("P", 0, 1e-17, 0);
  return {
      {"Valid", custom("LMSK_Clock"), R"("ok":true)"},
      {"ThreeBlanks", custom("   "), R"("err":"Parameter name cannot be empty")"},
      {"IdeographicSpaces", custom("\u3000\u3000"), R"("err":"Parameter name cannot be empty")"},
      {"ThirtyFourThreeByteCharacters", custom(repeat("\u3042", 34)),
       R"x("err":"VTS communication error: Parameter name too long (max 100 characters)")x"},
      {"LineFeed", custom("a\nb"), R"("err":"VTS communication error: Parameter name contains invalid characters")"},
      {"RangeTooSmall", tiny_range, R"("err":"VTS communication error: Parameter range too small")"},
      {"DefaultOutsideRange", out_of_range, R"("err":"Parameter value 2 is outside valid range [0, 1]")"},
      {"ExplanationTooLong",
       Json{{"parameter_name", "P"}, {"explanation", repeat("e", 501)}, {"min", 0}, {"max", 1}, {"default_value", 0}},
       R"x("err":"VTS communication error: Parameter explanation too long (max 500 characters)")x"},
  };
}

class ValidationCommand : public ::testing::TestWithParam<ValidationRow> {
 protected:
  // One driver run answers every row.
  static void SetUpTestSuite() {
    std::vector<Json> requests;
    for (const auto& row : validation_rows())
      requests.push_back(call(row.name, "validate_custom_parameter_cmd", {{"parameter", row.parameter}}));
    s_transcript = new DriverRun(run_lumisk_cmd(requests));
  }
  static void TearDownTestSuite() {
    delete s_transcript;
    s_transcript = nullptr;
  }
  static DriverRun* s_transcript;
};

DriverRun* ValidationCommand::s_transcript = nullptr;

TEST_P(ValidationCommand, AnswersTrueOrTheFirstFailure) {
  EXPECT_EQ(answer(*s_transcript, GetParam().name),
            R"({"id":")" + GetParam().name + R"(",)" + GetParam().expected + "}");
  EXPECT_TRUE(requests_of(*s_transcript).empty());
}

INSTANTIATE_TEST_SUITE_P(ParameterCommands, ValidationCommand, ::testing::ValuesIn(validation_rows()), test::RowName{});

// ---- VTube Studio's own list answer, as the relay hands it over ----

TEST(ParameterCommands, AcceptsVTubeStudiosListInTheRelaysForm) {
  const auto path = lumisk::test::source_dir() / "tests/examples/vts/InputParameterListResponse.json";
  std::ifstream in(path);
  ASSERT_TRUE(in) << path << " cannot be read";
  const Json response = Json::parse(in);
  // The relay's mapping: custom parameters first, then the default ones.
  Json parameters = Json::array();
  std::vector<std::pair<std::string, std::string>> expected;
  for (const char* list : {"customParameters", "defaultParameters"}) {
    for (const auto& entry : response["data"][list]) {
      Json p = Json::object();
      p["name"] = entry["name"];
      p["added_by"] = entry.value("addedBy", std::string()).empty() ? Json("VTS") : entry["addedBy"];
      p["value"] = entry["value"];
      p["min"] = entry["min"];
      p["max"] = entry["max"];
      p["default_value"] = entry["defaultValue"];
      parameters.push_back(p);
      expected.emplace_back(entry["name"].get<std::string>(), p["added_by"].get<std::string>());
    }
  }
  ASSERT_FALSE(expected.empty());
  std::vector<Json> requests{call("update", "update_parameter_list_from_vts", {{"parameters", parameters}})};
  for (const auto& [name, _] : expected)
    requests.push_back(call(name, "get_parameter_info", {{"parameterName", name}}));
  auto t = run_lumisk_cmd(requests);
  EXPECT_EQ(answer(t, "update"), ok("update", "null"));
  for (const auto& [name, added_by] : expected) {
    const Json info = t.answer(Json(name))["ok"];
    EXPECT_EQ(info["name"], name);
    EXPECT_EQ(info["added_by"], added_by) << name;
    EXPECT_TRUE(info["min"].is_number_float()) << name;
  }
}

}  // namespace
}  // namespace lumisk

// ---- the stored configuration, which no command reads back ----

namespace lumisk {
namespace {

TEST(ParameterCommands, InitialisationReplacesTheStoredConfigOnlyWhenGiven) {
  // Process-wide: tasks keep copies of the handle after answering.
  static test::TempDir data;
  static AppHandle* app = new AppHandle(make_application({data.path(), nullptr, 1}));
  auto stored = [] {
    return app->state<Shared<VTSParameterManager>>()->lock()->config()->with([](auto& c) { return c; });
  };
  EXPECT_EQ(stored(), ParameterManagerConfig{});
  const Json config = Json::parse(
      R"({"auto_sync_interval_ms":5,"max_parameters":7,"enable_validation":false,"default_parameter_range":[0,2]})");
  EXPECT_TRUE(test::call_command(*app, "initialize_parameter_manager", {{"config", config}}).ok);
  EXPECT_EQ(stored(), (ParameterManagerConfig{5, 7, false, {0.0, 2.0}}));
  EXPECT_TRUE(test::call_command(*app, "initialize_parameter_manager", Json::object()).ok);
  EXPECT_EQ(stored(), (ParameterManagerConfig{5, 7, false, {0.0, 2.0}}));
  // Without a window to deliver to, a request fails with the event layer's text.
  const auto failed = test::call_command(*app, "get_parameter_list", Json::object());
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, "no event sink");
}

}  // namespace
}  // namespace lumisk
