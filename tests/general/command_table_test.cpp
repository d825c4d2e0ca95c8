// The command table as a mechanism, on a test-only table with rows of each
// kind: argument conversion and its failure texts, inline and task rows,
// answers, and exact-name lookup.
#include "runtime/command_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "app/command_table.h"
#include "json/json.h"
#include "json/parse.h"
#include "runtime/runtime.h"
#include "support/row_name.h"

namespace lumisk {
namespace {

// Sends calls through a small table of test bodies and compares what comes back with exact
// expected answers. The fixture's run() builds a Call, dispatches it and waits until the reply
// closure from Answers has stored the result under the call's id; tests about threads or overlap
// dispatch by hand, so that they can look before waiting. Bodies leave their traces in file-wide
// globals, which outlive a single test, so a test compares differences or resets them first. The
// name lookup and repeated key tests further down use the application's own command_table()
// instead of the test rows.
struct TestCounter {
  // The with_state test sends 7 under the key "state" and still expects this 41, which shows that
  // the value came from the registered state.
  int value = 41;
};

// Atomic because task bodies raise it from other threads. Just three_args, no_args and typed_task
// count their runs, so these are the bodies that the Arguments rows may call.
std::atomic<int> g_body_runs{0};
// Written by no_args. A default-constructed id stands for no thread at all, so a reset value
// cannot be mistaken for a real caller.
std::atomic<std::thread::id> g_inline_thread{};

// Holds the "held" task until opened.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  // The predicate form covers spurious wake-ups and also a release that came before the wait: with
  // open already true it returns at once.
  void wait() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [this] { return open; });
  }
  // Nothing sets open back to false, so a "hold" call that reaches the gate after this passes
  // straight through.
  void release() {
    {
      // The flag changes under the mutex. Otherwise the change and its notify could fall between a
      // waiter's check and its sleep, and that waiter would sleep on.
      std::lock_guard lock(mutex);
      open = true;
    }
    cv.notify_all();
  }
};
Gate g_gate;

// Covers a required string, a required signed integer and an optional in one row. An absent scale
// is echoed as null rather than left out, so the expected value can tell "arrived as empty" from
// "lost on the way".
CommandResult three_args(std::string name, std::int64_t count, std::optional<double> scale) {
  ++g_body_runs;
  return Json{{"name", name}, {"count", count}, {"scale", scale ? Json(*scale) : Json(nullptr)}};
}

CommandResult no_args() {
  ++g_body_runs;
  // Stored from inside the body, so the test learns which thread really ran it, not which one
  // delivered the answer.
  g_inline_thread = std::this_thread::get_id();
  return Json("plain");
}

CommandResult no_value() { return ok_null(); }
CommandResult failing_body() { return command_error("OBS client not connected"); }
// The exception has to end as a failed answer carrying its what() text. If it escaped from
// dispatch, the test itself would be torn down.
CommandResult throwing_body() { throw std::runtime_error("body threw"); }

// The handle takes no key: the row names three keys for four parameters. The 16-bit port makes the
// reader check a range as well as a type, so 4455 passes and 70000 does not.
CommandTask typed_task(AppHandle, std::string host, std::uint16_t port, std::optional<std::string> password) {
  ++g_body_runs;
  co_return Json{{"host", host}, {"port", port}, {"password", password ? Json(*password) : Json(nullptr)}};
}

CommandTask held(AppHandle app, std::string tag) {
  // With the tag "hold" the coroutine suspends on the gate wait handed to run_blocking; any other
  // tag is answered without touching the gate. One body can therefore play both the slow and the
  // fast call.
  if (tag == "hold") co_await app.runtime().run_blocking([&] { g_gate.wait(); });
  co_return Json(tag);
}

CommandTask task_thread() {
  // A thread id can be printed but has no JSON form, so it travels as text. The test prints its
  // own id the same way to compare the two.
  std::ostringstream id;
  id << std::this_thread::get_id();
  co_return Json(id.str());
}

// Neither the state nor the handle has a key in the row; the table supplies both, and just the
// last parameter is read from the arguments.
CommandTask with_state(Shared<TestCounter> state, AppHandle, std::string key) {
  // The number is copied out within one statement, so whatever lock() returns is not kept until
  // the coroutine ends.
  const int value = state->lock()->value;
  co_return Json{{"key", key}, {"value", value}};
}

// The key list follows the order of the parameters that are read from the arguments. A swapped
// pair would read the wrong member into a parameter, and the error texts would name the wrong key.
// Bodies without such parameters give no list.
std::vector<CommandRow> test_rows() {
  std::vector<CommandRow> rows;
  rows.push_back(inline_command("three_args", &three_args, {"name", "count", "scale"}));
  rows.push_back(inline_command("no_args", &no_args));
  rows.push_back(inline_command("no_value", &no_value));
  rows.push_back(inline_command("failing_body", &failing_body));
  rows.push_back(inline_command("throwing_body", &throwing_body));
  rows.push_back(task_command("typed_task", &typed_task, {"host", "port", "password"}));
  rows.push_back(task_command("held", &held, {"tag"}));
  rows.push_back(task_command("task_thread", &task_thread));
  rows.push_back(task_command("with_state", &with_state, {"key"}));
  return rows;
}

// Collects answers by call id.
class Answers {
 public:
  std::function<void(CommandAnswer)> reply_for(const std::string& id) {
    // The closure holds a plain pointer to this object, so an Answers must outlive each call it
    // handed a reply to. The id is copied, since the caller's string may be gone when a task
    // answers.
    return [this, id](CommandAnswer answer) {
      {
        std::lock_guard lock(m_mutex);
        // Counted apart from the stored answer because insert_or_assign overwrites: a second reply
        // to the same call would otherwise go unseen, while here it shows as 2.
        ++m_count[id];
        m_order.push_back(id);
        m_answers.insert_or_assign(id, std::move(answer));
      }
      // Waiters for different ids share this one condition variable, so all are woken and each
      // checks for its own id again.
      m_cv.notify_all();
    };
  }
  std::optional<CommandAnswer> wait(const std::string& id,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    // An answer that arrived before this call is found at once, so inline and task rows can be
    // waited for alike. After the timeout the result is empty. The entry stays in the map, and a
    // later wait for the same id returns the same answer again.
    std::unique_lock lock(m_mutex);
    if (!m_cv.wait_for(lock, timeout, [&] { return m_answers.contains(id); })) return std::nullopt;
    return m_answers.at(id);
  }
  // Looks without waiting, which lets a test claim that an answer is not there yet.
  bool has(const std::string& id) {
    std::lock_guard lock(m_mutex);
    return m_answers.contains(id);
  }
  int count(const std::string& id) {
    std::lock_guard lock(m_mutex);
    // An id without answers is inserted with 0 by operator[] and reported as 0.
    return m_count[id];
  }
  std::vector<std::string> order() {
    std::lock_guard lock(m_mutex);
    // Returns a copy made under the lock, as tasks may still be appending.
    return m_order;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::map<std::string, CommandAnswer> m_answers;
  std::map<std::string, int> m_count;
  // Ids in the order their answers arrived, one entry for each answer, so a repeated reply appears
  // twice.
  std::vector<std::string> m_order;
};

class CommandTableTest : public ::testing::Test {
 protected:
  // Each test gets its own table and its own Answers, but the application handle is copied from
  // the shared one.
  CommandTableTest() : app(shared_app()), table(test_rows()) {}

  // One application for the whole test program, as in the real process: a
  // task frame may still hold its handle for a moment after it answered.
  static AppHandle& shared_app() {
    // Built on first use and deliberately not deleted, so no destructor pulls the application away
    // from a task frame at program exit.
    static AppHandle* app = [] {
      auto* a = new AppHandle(AppHandle::Options{{}, nullptr, 2});
      // Registered before any call is dispatched, because with_state needs the state to be there
      // when its row runs.
      a->states().add(std::make_shared<Guarded<TestCounter>>(), "TestCounter");
      return a;
    }();
    return *app;
  }

  // Dispatches and waits for the answer.
  CommandAnswer run(const std::string& name, Json args, bool bytes = false) {
    // The running number keeps ids apart when one test sends the same command twice.
    // BodyResultsAreAnsweredAsTheyAre sends "no_value" as "no_value#0" and then "no_value#1"; with
    // the bare name the second wait would return the first answer.
    const std::string id = name + "#" + std::to_string(m_next++);
    Call call{name, std::move(args), bytes, answers.reply_for(id)};
    table.dispatch_or_reject(app, call);
    auto answer = answers.wait(id);
    if (!answer) ADD_FAILURE() << name << " was not answered";
    return answer.value_or(CommandAnswer{false, Json("no answer")});
  }

  AppHandle app;
  CommandTable table;
  Answers answers;
  int m_next = 0;
};

// Both names appear twice, in the order key, command, command, key. For "three_args" and "name"
// this gives "invalid args `name` for command `three_args`: command three_args missing required
// key name".
std::string missing(std::string_view cmd, std::string_view key) {
  return fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, cmd, cmd, key);
}
// The same frame around a text that comes from the value reader, such as "invalid type: null,
// expected a string".
std::string invalid(std::string_view cmd, std::string_view key, std::string_view reader_text) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, cmd, reader_text);
}

// One call and its whole expected outcome. The field ok also decides whether the body must have
// run: once when true, not at all when false.
struct ArgRow {
  const char* name;
  const char* command;
  Json args;
  bool bytes;
  bool ok;
  Json value;  // the result, or the error text
  // For a text the reader itself forms: computed when the row runs.
  Json (*value_of)() = nullptr;
};

class Arguments : public CommandTableTest, public ::testing::WithParamInterface<ArgRow> {};

TEST_P(Arguments, ConvertOrFailWithTheExactText) {
  const auto& row = GetParam();
  // The counter keeps its total from earlier rows, so the check below uses the difference.
  const int runs_before = g_body_runs;
  const CommandAnswer answer = run(row.command, row.args, row.bytes);
  EXPECT_EQ(answer.ok, row.ok) << answer.value.dump();
  // A row that sets value_of leaves value unset; the function is called here, while the test runs,
  // and its result takes the place of the field.
  EXPECT_EQ(answer.value, row.value_of != nullptr ? row.value_of() : row.value);
  // A failing argument leaves no trace: the body has not run.
  EXPECT_EQ(g_body_runs - runs_before, row.ok ? 1 : 0);
}

// Complete and well typed, and used twice: as the plain success row and with the bytes flag set.
// The second shows that the flag alone makes the arguments unreadable, whatever they hold.
const Json kThree = {{"name", "n"}, {"count", 3}, {"scale", 0.5}};

// Conversion goes in parameter order and stops at the first failure: {"count": 2.5} lacks a name
// and also has a bad count, yet the text is about name. Arguments that are not an object count as
// an object without members, so they fail as a missing key. For the port, 70000 and -1 are
// integers outside 0 to 65535 and give "invalid value", while 2.5 is the wrong kind and gives
// "invalid type". A body without keys accepts any payload, even bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, Arguments,
    ::testing::Values(
        ArgRow{.name = "all_present",
               .command = "three_args",
               .args = kThree,
               .bytes = false,
               .ok = true,
               .value = {{"name", "n"}, {"count", 3}, {"scale", 0.5}}},
        ArgRow{.name = "optional_absent",
               .command = "three_args",
               .args = {{"name", "n"}, {"count", 3}},
               .bytes = false,
               .ok = true,
               .value = {{"name", "n"}, {"count", 3}, {"scale", nullptr}}},
        ArgRow{.name = "optional_null_is_absent",
               .command = "three_args",
               .args = {{"name", "n"}, {"count", 3}, {"scale", nullptr}},
               .bytes = false,
               .ok = true,
               .value = {{"name", "n"}, {"count", 3}, {"scale", nullptr}}},
        ArgRow{.name = "float_reads_an_integer",
               .command = "three_args",
               .args = {{"name", "n"}, {"count", 3}, {"scale", 5}},
               .bytes = false,
               .ok = true,
               .value = {{"name", "n"}, {"count", 3}, {"scale", 5.0}}},
        ArgRow{.name = "unknown_members_ignored",
               .command = "three_args",
               .args = {{"name", "n"}, {"count", 3}, {"extra", {1, 2}}},
               .bytes = false,
               .ok = true,
               .value = {{"name", "n"}, {"count", 3}, {"scale", nullptr}}},
        ArgRow{.name = "missing_first",
               .command = "three_args",
               .args = Json::object(),
               .bytes = false,
               .ok = false,
               .value = missing("three_args", "name")},
        ArgRow{.name = "missing_second",
               .command = "three_args",
               .args = {{"name", "n"}},
               .bytes = false,
               .ok = false,
               .value = missing("three_args", "count")},
        ArgRow{.name = "first_failure_wins",
               .command = "three_args",
               .args = {{"count", 2.5}},
               .bytes = false,
               .ok = false,
               .value = missing("three_args", "name")},
        ArgRow{.name = "array_is_an_empty_object",
               .command = "three_args",
               .args = Json::array({"n", 3}),
               .bytes = false,
               .ok = false,
               .value = missing("three_args", "name")},
        ArgRow{.name = "number_is_an_empty_object",
               .command = "three_args",
               .args = Json(7),
               .bytes = false,
               .ok = false,
               .value = missing("three_args", "name")},
        ArgRow{.name = "null_for_required",
               .command = "three_args",
               .args = {{"name", nullptr}, {"count", 3}},
               .bytes = false,
               .ok = false,
               .value = invalid("three_args", "name", "invalid type: null, expected a string")},
        ArgRow{.name = "string_rejects_number",
               .command = "three_args",
               .args = {{"name", 3}, {"count", 3}},
               .bytes = false,
               .ok = false,
               .value = invalid("three_args", "name", "invalid type: integer `3`, expected a string")},
        ArgRow{.name = "integer_rejects_fraction",
               .command = "three_args",
               .args = {{"name", "n"}, {"count", 2.5}},
               .bytes = false,
               .ok = false,
               .value = invalid("three_args", "count", "invalid type: floating point `2.5`, expected i64")},
        ArgRow{.name = "integer_rejects_integral_float",
               .command = "three_args",
               .args = {{"name", "n"}, {"count", 2.0}},
               .bytes = false,
               .ok = false,
               .value_of = [] { return Json(invalid("three_args", "count", json::invalid_type(Json(2.0), "i64"))); }},
        ArgRow{.name = "integer_rejects_string",
               .command = "three_args",
               .args = {{"name", "n"}, {"count", "3"}},
               .bytes = false,
               .ok = false,
               .value = invalid("three_args", "count", "invalid type: string \"3\", expected i64")},
        ArgRow{.name = "float_rejects_string",
               .command = "three_args",
               .args = {{"name", "n"}, {"count", 1}, {"scale", "x"}},
               .bytes = false,
               .ok = false,
               .value = invalid("three_args", "scale", "invalid type: string \"x\", expected f64")},
        ArgRow{
            .name = "bytes_payload",
            .command = "three_args",
            .args = kThree,
            .bytes = true,
            .ok = false,
            .value = invalid("three_args", "name",
                             "command three_args expected a value for key name but the IPC call used a bytes payload")},
        ArgRow{.name = "no_args_accepts_anything",
               .command = "no_args",
               .args = Json::array({1, 2}),
               .bytes = false,
               .ok = true,
               .value = Json("plain")},
        ArgRow{.name = "no_args_accepts_bytes",
               .command = "no_args",
               .args = Json(),
               .bytes = true,
               .ok = true,
               .value = Json("plain")},
        ArgRow{.name = "task_u16_accepts_a_port",
               .command = "typed_task",
               .args = {{"host", "h"}, {"port", 4455}},
               .bytes = false,
               .ok = true,
               .value = {{"host", "h"}, {"port", 4455}, {"password", nullptr}}},
        ArgRow{.name = "task_u16_rejects_70000",
               .command = "typed_task",
               .args = {{"host", "h"}, {"port", 70000}},
               .bytes = false,
               .ok = false,
               .value = invalid("typed_task", "port", "invalid value: integer `70000`, expected u16")},
        ArgRow{.name = "task_u16_rejects_negative",
               .command = "typed_task",
               .args = {{"host", "h"}, {"port", -1}},
               .bytes = false,
               .ok = false,
               .value = invalid("typed_task", "port", "invalid value: integer `-1`, expected u16")},
        ArgRow{.name = "task_u16_rejects_fraction",
               .command = "typed_task",
               .args = {{"host", "h"}, {"port", 2.5}},
               .bytes = false,
               .ok = false,
               .value = invalid("typed_task", "port", "invalid type: floating point `2.5`, expected u16")},
        ArgRow{.name = "task_optional_null",
               .command = "typed_task",
               .args = {{"host", "h"}, {"port", 1}, {"password", nullptr}},
               .bytes = false,
               .ok = true,
               .value = {{"host", "h"}, {"port", 1}, {"password", nullptr}}},
        ArgRow{
            .name = "task_bytes_payload",
            .command = "typed_task",
            .args = Json(),
            .bytes = true,
            .ok = false,
            .value = invalid("typed_task", "host",
                             "command typed_task expected a value for key host but the IPC call used a bytes payload")},
        ArgRow{.name = "task_missing",
               .command = "typed_task",
               .args = {{"host", "h"}},
               .bytes = false,
               .ok = false,
               .value = missing("typed_task", "port")}),
    test::RowName{});

TEST_F(CommandTableTest, BodyResultsAreAnsweredAsTheyAre) {
  EXPECT_EQ(run("no_value", Json::object()).value, Json(nullptr)) << "no value answers null, not {}";
  EXPECT_TRUE(run("no_value", Json::object()).ok);
  // An error returned by the body and an exception thrown from it must look alike to the caller:
  // not ok, with the bare text as the value.
  const auto failed = run("failing_body", Json::object());
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, Json("OBS client not connected"));
  const auto threw = run("throwing_body", Json::object());
  EXPECT_FALSE(threw.ok);
  EXPECT_EQ(threw.value, Json("body threw"));
}

TEST_F(CommandTableTest, InlineRowsRunOnTheCallingThreadTasksElsewhere) {
  // Clears what an earlier test left behind, since that id could equal the current thread and make
  // the comparison below pass without a run.
  g_inline_thread = std::thread::id{};
  Call call{"no_args", Json::object(), false, answers.reply_for("inline")};
  // Dispatched directly instead of through run(), which waits and would hide an answer that came
  // late.
  ASSERT_TRUE(table.dispatch(app, call));
  EXPECT_TRUE(answers.has("inline")) << "an inline row is answered before dispatch returns";
  EXPECT_EQ(g_inline_thread.load(), std::this_thread::get_id());

  // The task's answer carries its thread id as printed text, so this thread's id is printed the
  // same way before they are compared.
  std::ostringstream here;
  here << std::this_thread::get_id();
  const auto task = run("task_thread", Json::object());
  EXPECT_NE(task.value, Json(here.str()));
}

TEST_F(CommandTableTest, CallsInFlightAreAnsweredIndependently) {
  // The call that blocks is sent first. If calls were handled one after another, the fast one
  // would be stuck behind the closed gate and its wait would time out.
  Call slow{"held", {{"tag", "hold"}}, false, answers.reply_for("slow")};
  Call fast{"held", {{"tag", "fast"}}, false, answers.reply_for("fast")};
  table.dispatch_or_reject(app, slow);
  table.dispatch_or_reject(app, fast);
  auto fast_answer = answers.wait("fast");
  ASSERT_TRUE(fast_answer.has_value()) << "the second call waited for the first";
  EXPECT_EQ(fast_answer->value, Json("fast"));
  // Meaningful because the gate is still closed: the slow body cannot have got past it.
  EXPECT_FALSE(answers.has("slow"));
  g_gate.release();
  auto slow_answer = answers.wait("slow");
  ASSERT_TRUE(slow_answer.has_value());
  EXPECT_EQ(slow_answer->value, Json("hold"));
  // Sent as slow, fast and answered as fast, slow. The counts that follow make sure that neither
  // call got a second reply.
  EXPECT_EQ(answers.order(), (std::vector<std::string>{"fast", "slow"}));
  EXPECT_EQ(answers.count("fast"), 1);
  EXPECT_EQ(answers.count("slow"), 1);
}

TEST_F(CommandTableTest, StatesAndTheHandleNeverComeFromThePage) {
  // The page sends members that carry the names of injected parameters. They are treated like
  // unknown members: "key" alone reaches the body, and the value stays 41 rather than 7.
  const auto answer = run("with_state", {{"state", {{"value", 7}}}, {"app", "x"}, {"manager", 1}, {"key", "k"}});
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value, Json({{"key", "k"}, {"value", 41}}));
}

struct NameRow {
  const char* name;
  // A std::string rather than a C string, because one row has a NUL inside the name.
  std::string sent;
};

class ExactNames : public CommandTableTest, public ::testing::WithParamInterface<NameRow> {};

TEST_P(ExactNames, OnlyTheExactBytesMatch) {
  const auto& sent = GetParam().sent;
  Call call{sent, Json::object(), false, answers.reply_for("x")};
  // A failed lookup must leave the call whole. The same object is passed to dispatch_or_reject
  // below, which needs the reply to still be in it to answer "not found".
  EXPECT_FALSE(command_table().dispatch(app, call));
  EXPECT_FALSE(answers.has("x")) << "a call that is not found is left untouched";
  ASSERT_TRUE(call.reply) << "the reply channel is still the caller's";
  command_table().dispatch_or_reject(app, call);
  auto answer = answers.wait("x");
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->ok);
  // Built from the sent name byte for byte, so a NUL or a blank in it must come back unchanged in
  // the text.
  EXPECT_EQ(answer->value, Json("Command " + sent + " not found"));
}

// Near misses of "get_platform": case, blanks, a cut and an extended name. The last row needs the
// explicit length 13, twelve letters and signs plus the NUL; without it the string would end at
// the NUL and be the valid name.
INSTANTIATE_TEST_SUITE_P(Names, ExactNames,
                         ::testing::Values(NameRow{"capital", "Get_platform"},
                                           NameRow{"trailing_blank", "get_platform "},
                                           NameRow{"leading_blank", " get_platform"}, NameRow{"camel", "getPlatform"},
                                           NameRow{"prefix", "get_platfor"}, NameRow{"suffix", "get_platform_cmd"},
                                           NameRow{"empty", ""},
                                           NameRow{"nul_inside", std::string("get_platform\0", 13)}),
                         test::RowName{});

TEST_F(CommandTableTest, TheExactNameIsFound) {
  // The array shows that a command which reads no arguments does not mind their shape, just as
  // no_args does in the test table.
  Call call{"get_platform", Json::array({1, 2}), false, answers.reply_for("p")};
  ASSERT_TRUE(command_table().dispatch(app, call));
  auto answer = answers.wait("p");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->value, Json("linux"));
}

// The page's argument text still shows a key given twice; the parsed value
// kept only the last. A record that refuses repeated keys fails on it, at any
// depth, while a repeated argument name and a repeated unknown key do not.
struct RepeatedKeyRow {
  const char* name;
  std::string text;
  // The complete answer: the exact refusal text for a repeated field, or a null value where the
  // repeat is tolerated.
  CommandAnswer expected;
};

// Does not derive from the fixture above, whose application knows just the TestCounter state; this
// command is run against one built by make_application.
class RepeatedKeys : public testing::TestWithParam<RepeatedKeyRow> {};

TEST_P(RepeatedKeys, ARecordsRepeatedKeyFailsAsTheRecordsReaderSays) {
  // Built for the first row, reused by the others and not deleted, for the same reason as the
  // fixture's shared application.
  static AppHandle* full = new AppHandle(make_application(AppHandle::Options{{}, nullptr, 2}));
  const RepeatedKeyRow& row = GetParam();
  Answers answers;
  auto args = json::parse(row.text);
  ASSERT_TRUE(args.has_value()) << row.name << ": " << args.error();
  // The original text goes along as the last field. Parsing has already folded the repeated keys
  // into one, so the parsed value alone could not reveal them.
  Call call{"update_audio_config", std::move(*args), false, answers.reply_for(row.name), row.text};
  command_table().dispatch_or_reject(*full, call);
  const auto answer = answers.wait(row.name);
  ASSERT_TRUE(answer.has_value()) << row.name;
  EXPECT_EQ(answer->ok, row.expected.ok) << row.name << ": " << answer->value;
  EXPECT_EQ(answer->value, row.expected.value) << row.name;
}

std::vector<RepeatedKeyRow> repeated_key_rows() {
  // A well-formed part shared by the rows, so that the repeated key is what decides their outcome.
  const std::string levels = R"("enabled_parameters":{"input_level":true,"output_level":false})";
  const auto refused = [](const char* key) {
    return CommandAnswer{
        false, Json(fmt::format("invalid args `config` for command `update_audio_config`: duplicate field `{}`", key))};
  };
  // In the third row the first "config" lacks enabled_parameters and would not do as a record, so
  // success shows that the last one is read. In the fourth, "x" is not a field of the record, and
  // its repeat is ignored. The second row puts the repeat one level down, and the error names the
  // inner field without a path.
  return {
      {"AFieldTwice", "{\"config\":{" + levels + R"(,"update_interval_ms":33,"update_interval_ms":40}})",
       refused("update_interval_ms")},
      {"ANestedFieldTwice",
       R"({"config":{"enabled_parameters":{"input_level":true,"input_level":false,"output_level":true},)"
       R"("update_interval_ms":33}})",
       refused("input_level")},
      {"TheRecordGivenTwiceTheLastWellFormed",
       R"({"config":{"update_interval_ms":1},"config":{)" + levels + R"(,"update_interval_ms":40}})",
       CommandAnswer{true, Json(nullptr)}},
      {"AnUnknownKeyTwice", "{\"config\":{" + levels + R"(,"x":1,"x":2,"update_interval_ms":40}})",
       CommandAnswer{true, Json(nullptr)}},
  };
}

INSTANTIATE_TEST_SUITE_P(Rows, RepeatedKeys, testing::ValuesIn(repeated_key_rows()), test::RowName{});

TEST(CommandArgumentText, MemberTextIsTheLastValueOfTheKey) {
  // The first "a" holds an array with a nested object, which has to be skipped as a whole to reach
  // the second. Blanks around the key and the value are not part of the result.
  EXPECT_EQ(json::member_text(R"( {"a": [1, {"b": 2}], "c": "x", "a" : {"d":null} } )", "a"), R"({"d":null})");
  EXPECT_EQ(json::member_text(R"({"a":1})", "b"), std::nullopt);
  // The value 1 is complete, but the object is not closed: broken text gives no result, even for a
  // member already passed.
  EXPECT_EQ(json::member_text(R"({"a":1,)", "a"), std::nullopt);
  EXPECT_EQ(json::member_text(R"([1])", "a"), std::nullopt);
  // The raw literal keeps the escape as it stands. It spells "a", so keys must be compared after
  // unescaping, not by their raw bytes.
  EXPECT_EQ(json::member_text(R"({"\u0061":true})", "a"), "true");
}

}  // namespace
}  // namespace lumisk
