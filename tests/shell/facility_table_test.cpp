// The facility commands as rows: the grants derived from them, the strict
// reading of their arguments and the boundary that answers a failing body.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/run.h"
#include "framework/acl.h"
#include "framework/facilities.h"
#include "framework/facility_table.h"
#include "support/row_name.h"

namespace lumisk::framework {
namespace {

// The pointers only borrow: the owning vector has to outlive the table built from them, so each
// test keeps it in a local declared before the table.
std::vector<Facility*> pointers(const std::vector<std::unique_ptr<Facility>>& owned) {
  std::vector<Facility*> out;
  for (const auto& f : owned) out.push_back(f.get());
  return out;
}

// The program's facilities and the framework's built-ins, as the window registers them.
std::vector<std::unique_ptr<Facility>> window_facilities() {
  // The program's own facilities come first and the built-ins are appended. They are held by
  // unique_ptr, so each is moved over, not copied.
  auto facilities = program_facilities();
  for (auto& f : builtin_facilities()) facilities.push_back(std::move(f));
  return facilities;
}

// What the main window's page is granted: the framework's table for the
// page, without the fs commands that write, with the secret store and the
// revocation of folder grants.
std::set<std::string> page_grant_table() {
  // Written out by hand, not derived from the configuration, so that a change to the grants or to
  // a facility's rows shows up as a difference. The pair "fs" and "exists" stands for the full
  // name plugin:fs|exists.
  const std::vector<std::pair<std::string, std::vector<std::string>>> table = {
      {"app", {"identifier", "name", "version", "framework_version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"available_monitors",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "theme",
        "title",
        "close",
        "hide",
        "maximize",
        "minimize",
        "unmaximize",
        "show",
        "set_always_on_top",
        "set_fullscreen",
        "set_ignore_cursor_events",
        "set_size",
        "start_dragging"}},
      {"dialog", {"ask", "confirm", "message", "open", "save"}},
      {"fs",
       {"exists", "read_dir", "read_file", "read_text_file", "read_text_file_lines", "read_text_file_lines_next"}},
      {"oauth", {"start", "cancel"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"os", {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"}},
      {"websocket", {"connect", "send"}},
      {"secrets", {"get", "set", "delete"}},
      {"fs-scope", {"revoke_directory"}},
  };
  // A set, because the order in which the commands are listed above carries no meaning.
  std::set<std::string> out;
  for (const auto& [facility, commands] : table) {
    for (const auto& command : commands) out.insert(facility_command_name(facility, command));
  }
  return out;
}

TEST(FacilityGrants, EveryGrantedCommandHasARowAndThePageGetsItsTable) {
  const auto facilities = window_facilities();
  // All facilities go in, but only those named by the second argument have commands granted. A
  // build that fails holds an error text in place of the table, hence the ASSERT before the table
  // is used.
  auto table = FacilityTable::build(pointers(facilities), app_config().granted_facilities);
  ASSERT_TRUE(table.has_value()) << table.error();
  // Two lookups have to agree with the list of grants: is_granted for the permission and find for
  // the row. A name with the first but not the second would be allowed with no body to run.
  for (const auto& name : table->granted()) {
    EXPECT_TRUE(table->is_granted(name)) << name;
    EXPECT_NE(table->find(name), nullptr) << name << " is granted without a row";
  }
  // Equality works both ways: a command granted beyond the table fails the test just as a missing
  // one does.
  const std::set<std::string> granted(table->granted().begin(), table->granted().end());
  EXPECT_EQ(granted, page_grant_table());
  // The first three belong to facilities that do have grants, so they show that a grant covers
  // chosen commands and not the whole facility. The last two belong to facilities that are granted
  // nothing.
  for (const char* refused : {"plugin:fs|write_text_file", "plugin:fs|remove", "plugin:window|set_position",
                              "plugin:shell|execute", "plugin:persisted-scope|x"}) {
    EXPECT_FALSE(table->is_granted(refused)) << refused;
  }
}

// A facility whose rows the tests choose.
class RowsFacility : public Facility {
 public:
  RowsFacility(std::string name, std::vector<FacilityRow> rows) : m_name(std::move(name)), m_rows(std::move(rows)) {}
  std::string name() const override { return m_name; }
  // Hands out a copy, so the facility keeps its rows and can be asked for them again.
  std::vector<FacilityRow> rows() override { return m_rows; }

 private:
  std::string m_name;
  std::vector<FacilityRow> m_rows;
};

TEST(FacilityGrants, AGrantRuleThatMatchesNoCommandsOrATwiceDeclaredCommandStopsTheStart) {
  const auto facilities = window_facilities();
  // "fs" has commands and passes; the error names only "shell", the entry that matched nothing. A
  // misspelt grant thus stops the build instead of silently granting nothing.
  auto unknown = FacilityTable::build(pointers(facilities), {"fs", "shell"});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "granted facility shell has no commands");
  // The shortcut suppression only injects a script.
  auto script_only = FacilityTable::build(pointers(facilities), {"prevent-default"});
  ASSERT_FALSE(script_only.has_value());
  EXPECT_EQ(script_only.error(), "granted facility prevent-default has no commands");

  // Makes a new row on each call, so that both facilities declare the same command.
  auto row = [] { return facility_command("get", []() -> CommandResult { return ok_null(); }); };
  // The clash is in the full name, so both facilities carry the name "twice" as well. The command
  // "get" alone would not clash: menu and secrets both have one in the window's table.
  RowsFacility first("twice", {row()});
  RowsFacility second("twice", {row()});
  auto twice = FacilityTable::build({&first, &second}, {"twice"});
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error(), "facility command declared twice: plugin:twice|get");
}

// Collects what a call replies. The count tells a single answer from none or two, which the
// optional alone could not, since a second answer would overwrite the first.
struct Answered {
  std::optional<CommandAnswer> answer;
  int count = 0;
};

// Builds a call as if the page had sent it, with the command's short name split off the full one.
// The reply keeps a reference to `answered`, which therefore has to outlive the call. The split is
// checked with EXPECT because ASSERT cannot be used in a function that returns a value.
FacilityCall call_of(const std::string& name, Json args, Answered& answered, bool bytes_payload = false) {
  std::string facility, command;
  EXPECT_TRUE(split_facility_command(name, facility, command)) << name;
  return FacilityCall{name, command, std::move(args), bytes_payload, [&answered](CommandAnswer a) {
                        answered.answer = std::move(a);
                        ++answered.count;
                      }};
}

// One call to the probe command: its arguments and what has to come back. `ok` also decides how
// `answer` is compared and whether the body may have run.
struct ArgRow {
  const char* name;
  Json args;
  bool bytes_payload;
  bool ok;
  const char* answer;  // the error text, or the JSON of the result
};

// Runs one command, with a required number and an optional flag, against the argument sets listed
// below.
class FacilityArguments : public testing::TestWithParam<ArgRow> {};

TEST_P(FacilityArguments, AreReadStrictlyBeforeTheBodyRuns) {
  // Counts the runs of the body, to show that bad arguments are refused before it starts and not
  // from within it.
  int body_runs = 0;
  // The names listed after the body belong to its parameters by position: "width" to the double,
  // "animate" to the optional. The parameter types decide what is accepted, and only the optional
  // one may be left out.
  RowsFacility facility("probe",
                        {facility_command("resize",
                                          [&body_runs](double width, std::optional<bool> animate) -> CommandResult {
                                            // The body sends back what it received, so the answer
                                            // shows how each argument was read. An absent flag
                                            // comes back as false.
                                            ++body_runs;
                                            return Json{{"width", width}, {"animate", animate.value_or(false)}};
                                          },
                                          {"width", "animate"})});
  auto table = FacilityTable::build({&facility}, {"probe"});
  ASSERT_TRUE(table.has_value()) << table.error();
  const auto& row = GetParam();
  Answered answered;
  auto call = call_of("plugin:probe|resize", row.args, answered, row.bytes_payload);
  table->run(call);
  // Stops here unless there was exactly one answer: the lines below dereference the optional,
  // which is empty without one.
  ASSERT_EQ(answered.count, 1);
  EXPECT_EQ(answered.answer->ok, row.ok);
  if (row.ok) {
    // Compared as text so that the number's form counts: a width given as 900 comes back as 900.0,
    // because the body received a double.
    EXPECT_EQ(json::dump(answered.answer->value), row.answer);
    EXPECT_EQ(body_runs, 1);
  } else {
    // A refusal is a bare JSON string, not an object with an error field.
    EXPECT_EQ(answered.answer->value, Json(row.answer));
    EXPECT_EQ(body_runs, 0);
  }
}

// The rows separate cases that are easily merged. A null for the optional flag reads as absent,
// while a null for the width is a type error, worded differently from a missing key. With a width
// of 1 and "yes" for the flag, the error names `animate`, the argument that failed. A bytes
// payload has no keys at all, so it gets a message of its own instead of the one for a missing
// key.
INSTANTIATE_TEST_SUITE_P(
    Rows, FacilityArguments,
    testing::Values(
        ArgRow{.name = "integer_reads_as_float",
               .args = Json{{"width", 900}},
               .bytes_payload = false,
               .ok = true,
               .answer = R"({"width":900.0,"animate":false})"},
        ArgRow{.name = "optional_given",
               .args = Json{{"width", 1.5}, {"animate", true}},
               .bytes_payload = false,
               .ok = true,
               .answer = R"({"width":1.5,"animate":true})"},
        ArgRow{.name = "optional_null_is_absent",
               .args = Json{{"width", 1}, {"animate", nullptr}},
               .bytes_payload = false,
               .ok = true,
               .answer = R"({"width":1.0,"animate":false})"},
        ArgRow{.name = "text_for_a_number",
               .args = Json{{"width", "left"}},
               .bytes_payload = false,
               .ok = false,
               .answer = "invalid args `width` for command `resize`: invalid type: string \"left\", expected f64"},
        ArgRow{.name = "missing",
               .args = Json::object(),
               .bytes_payload = false,
               .ok = false,
               .answer = "invalid args `width` for command `resize`: command resize missing required key width"},
        ArgRow{.name = "null_for_a_required_number",
               .args = Json{{"width", nullptr}},
               .bytes_payload = false,
               .ok = false,
               .answer = "invalid args `width` for command `resize`: invalid type: null, expected f64"},
        ArgRow{
            .name = "optional_of_the_wrong_type",
            .args = Json{{"width", 1}, {"animate", "yes"}},
            .bytes_payload = false,
            .ok = false,
            .answer = "invalid args `animate` for command `resize`: invalid type: string \"yes\", expected a boolean"},
        ArgRow{.name = "bytes_payload",
               .args = Json::object(),
               .bytes_payload = true,
               .ok = false,
               .answer =
                   "invalid args `width` for command `resize`: command resize expected a value for key width but the "
                   "IPC call used a bytes payload"}),
    test::RowName{});

// One table serves all four calls in turn, so each call also shows that the failure before it did
// no lasting harm.
TEST(FacilityTable, ABodyThatThrowsIsAnsweredWithItsTextAndTheTableGoesOn) {
  RowsFacility facility(
      "probe",
      {facility_command("throws", []() -> CommandResult { throw std::runtime_error("type_error: not a number"); }),
       facility_command("hands_on_then_throws",
                        [](FacilityCall& call) {
                          // Taking the reply makes the body responsible for the answer. The
                          // exception that follows comes too late to be sent to the page.
                          auto reply = call.take_reply();
                          reply(CommandAnswer{true, Json("answered by the body")});
                          throw std::runtime_error("after the answer");
                        }),
       facility_command("fine", []() -> CommandResult { return Json("still here"); })});
  auto table = FacilityTable::build({&facility}, {"probe"});
  ASSERT_TRUE(table.has_value()) << table.error();

  // The exception's own text becomes the error, with nothing put before it.
  Answered thrown;
  auto call = call_of("plugin:probe|throws", Json::object(), thrown);
  table->run(call);
  ASSERT_EQ(thrown.count, 1);
  EXPECT_FALSE(thrown.answer->ok);
  EXPECT_EQ(thrown.answer->value, Json("type_error: not a number"));

  Answered handed_on;
  // The capture has to begin before the call and is ended by GetCapturedStderr, so only what this
  // call writes is searched.
  testing::internal::CaptureStderr();
  // The variable is used again, but with a new call that replies into its own Answered; a used
  // call is not run twice.
  call = call_of("plugin:probe|hands_on_then_throws", Json::object(), handed_on);
  table->run(call);
  const std::string err = testing::internal::GetCapturedStderr();
  // Still one answer, and a successful one: the exception after it neither replaces it nor adds a
  // second. It is written to the error output instead, with the command's name.
  ASSERT_EQ(handed_on.count, 1);
  EXPECT_TRUE(handed_on.answer->ok);
  EXPECT_NE(err.find("[Framework] plugin:probe|hands_on_then_throws failed after handing on its answer: "
                     "\"after the answer\""),
            std::string::npos)
      << err;

  Answered fine;
  call = call_of("plugin:probe|fine", Json::object(), fine);
  table->run(call);
  ASSERT_EQ(fine.count, 1);
  EXPECT_EQ(fine.answer->value, Json("still here"));

  // The name is well formed, so call_of accepts it, but no row has it. The caller still gets an
  // answer and is not left waiting.
  Answered unknown;
  call = call_of("plugin:probe|nothing", Json::object(), unknown);
  table->run(call);
  ASSERT_EQ(unknown.count, 1);
  EXPECT_EQ(unknown.answer->value, Json("Command plugin:probe|nothing not found"));
}

TEST(FacilityTable, UnsupportedFacilitiesAnswerSoForEveryCommand) {
  const auto facilities = make_unsupported_facilities();
  // The build fails for a granted facility without commands, so its success means that each of
  // these four has at least one and the loop below is not empty.
  auto table = FacilityTable::build(pointers(facilities), {"image", "menu", "resources", "tray"});
  ASSERT_TRUE(table.has_value()) << table.error();
  for (const auto& name : table->granted()) {
    Answered answered;
    // No arguments are given to any command, and the answer is still the platform message, not a
    // complaint about a missing key.
    auto call = call_of(name, Json::object(), answered);
    table->run(call);
    // The count is checked before the answer is read, and the command is named, as the loop would
    // otherwise not show which one failed.
    ASSERT_EQ(answered.count, 1) << name;
    EXPECT_EQ(answered.answer->value, Json(not_supported_on_platform(name)));
  }
}

}  // namespace
}  // namespace lumisk::framework
