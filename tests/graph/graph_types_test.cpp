/*
 * Pins the JSON form of the graph records and the small helpers around them. Table rows feed JSON
 * text through json::read and to_json and compare one string, which holds either the rewritten
 * record or the reader's error. Further tests build a GraphNode through node_with and check how
 * its fields are read, replaced and copied. The rest covers timestamp text, milliseconds since the
 * epoch, the window record, and the variant index and name of the listed graph events. The tests
 * share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "graph/events/window_info.h"
#include "graph/executor/graph_event.h"
#include "graph/types/graph_types.h"
#include "json/time_stamps.h"
#include "support/row_name.h"

namespace lumisk {
namespace {

// The rows are filled by position as name, input, expected; the friend function between the
// members does not count as one. PrintTo makes GoogleTest show the row's name in a failure instead
// of the raw bytes of the struct.
struct ReadCase {
  std::string name;
  friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }
  std::string input;     // JSON text of the record
  std::string expected;  // its written form, or the reader's error
};

// Success and failure both come back as a string, so one EXPECT_EQ serves both kinds of row. A row
// that should parse but does not then shows the reader's message in the diff.
template <class T>
std::string read_and_write(const std::string& text) {
  auto value = json::read<T>(Json::parse(text));
  if (!value) return value.error();
  return json::dump(value->to_json());
}

class GraphNodeRead : public ::testing::TestWithParam<ReadCase> {};
TEST_P(GraphNodeRead, Rule) { EXPECT_EQ(read_and_write<GraphNode>(GetParam().input), GetParam().expected); }
// Inside data, keys are sorted at every depth and number kinds survive: 5 stays 5 and 5.0 stays
// 5.0. Position is typed as floating point, so 10 is written as 10.0. The record's own keys keep a
// fixed order, id, type, data, position, whatever the input order. Errors follow that order too:
// {"id":"n"} lacks three fields and reports `type`, while {"id":5} reports the wrong type before
// anything missing. An array is accepted as the positional form, for the nested position as well.
INSTANTIATE_TEST_SUITE_P(
    Graph, GraphNodeRead,
    ::testing::Values(
        ReadCase{
            "DataKeysSortedNumberKindsKept",
            R"({"id":"n","type":"counter","data":{"b":5,"a":5.0,"c":{"z":-1,"y":[2.5]}},"position":{"x":10,"y":-2.5}})",
            R"({"id":"n","type":"counter","data":{"a":5.0,"b":5,"c":{"y":[2.5],"z":-1}},"position":{"x":10.0,"y":-2.5}})"},
        ReadCase{"NullDataKept", R"({"id":"n","type":"t","data":null,"position":{"x":0,"y":0}})",
                 R"({"id":"n","type":"t","data":null,"position":{"x":0.0,"y":0.0}})"},
        ReadCase{"UnknownKeysDropped", R"({"extra":1,"id":"n","type":"t","data":[],"position":{"x":0,"y":0,"z":1}})",
                 R"({"id":"n","type":"t","data":[],"position":{"x":0.0,"y":0.0}})"},
        ReadCase{"MissingData", R"({"id":"n","type":"t","position":{"x":0,"y":0}})", "missing field `data`"},
        ReadCase{"MissingTypeBeforeData", R"({"id":"n"})", "missing field `type`"},
        ReadCase{"TypeErrorBeforeMissing", R"({"id":5})", "invalid type: integer `5`, expected a string"},
        ReadCase{"PositionString", R"({"id":"n","type":"t","data":{},"position":{"x":"1","y":0}})",
                 "invalid type: string \"1\", expected f64"},
        ReadCase{"NotARecord", R"(5)", "invalid type: integer `5`, expected struct GraphNode"},
        ReadCase{"PositionalForm", R"(["n","t",{"b":1,"a":2},[1,2]])",
                 R"({"id":"n","type":"t","data":{"a":2,"b":1},"position":{"x":1.0,"y":2.0}})"},
        ReadCase{"PositionalTooShort", R"(["n","t"])", "invalid length 2, expected struct GraphNode with 4 elements"}),
    test::RowName{});

class GraphInstanceRead : public ::testing::TestWithParam<ReadCase> {};
TEST_P(GraphInstanceRead, Rule) { EXPECT_EQ(read_and_write<GraphInstance>(GetParam().input), GetParam().expected); }
// Absent edge handles are written as explicit nulls, so a rewritten edge has all five keys. In the
// first row the unknown key lastModified is dropped and does not override last_modified, which
// stays 7. A stamp of 1.5 fails as a wrong type, whereas -1 is an integer out of range and fails
// as a wrong value.
INSTANTIATE_TEST_SUITE_P(
    Graph, GraphInstanceRead,
    ::testing::Values(
        ReadCase{
            "EdgeHandlesWrittenAsNull",
            R"({"id":"i","name":"N","last_modified":7,"is_active":true,"nodes":[],"edges":[{"id":"e","source":"a","target":"b"}],"lastModified":3})",
            R"({"id":"i","name":"N","last_modified":7,"is_active":true,"nodes":[],"edges":[{"id":"e","source":"a","target":"b","source_handle":null,"target_handle":null}]})"},
        ReadCase{
            "EdgeHandlesKept",
            R"({"id":"i","name":"N","last_modified":7,"is_active":false,"nodes":[],"edges":[{"id":"e","source":"a","target":"b","source_handle":"out","target_handle":null}]})",
            R"({"id":"i","name":"N","last_modified":7,"is_active":false,"nodes":[],"edges":[{"id":"e","source":"a","target":"b","source_handle":"out","target_handle":null}]})"},
        ReadCase{"FractionalStamp",
                 R"({"id":"i","name":"N","last_modified":1.5,"is_active":true,"nodes":[],"edges":[]})",
                 "invalid type: floating point `1.5`, expected u64"},
        ReadCase{"NegativeStamp", R"({"id":"i","name":"N","last_modified":-1,"is_active":true,"nodes":[],"edges":[]})",
                 "invalid value: integer `-1`, expected u64"},
        ReadCase{"ActiveAsText", R"({"id":"i","name":"N","last_modified":1,"is_active":"true","nodes":[],"edges":[]})",
                 "invalid type: string \"true\", expected a boolean"},
        ReadCase{"NodesNotAList", R"({"id":"i","name":"N","last_modified":1,"is_active":true,"nodes":{},"edges":[]})",
                 "invalid type: map, expected a sequence"},
        ReadCase{"MissingEdges", R"({"id":"i","name":"N","last_modified":1,"is_active":true,"nodes":[]})",
                 "missing field `edges`"}),
    test::RowName{});

// An empty list is valid and must come back as [], while an absent list is an error; the reader
// does not treat the two alike.
TEST(GraphModel, EmptyGraphWritesAnArray) {
  EXPECT_EQ(read_and_write<MultiInstanceGraph>(R"({"instances":[]})"), R"({"instances":[]})");
  EXPECT_EQ(read_and_write<MultiInstanceGraph>(R"({})"), "missing field `instances`");
}

// Builds a node without the record reader, so the data has to go through normalize_node_data here;
// the set_field test below relies on its keys being in order from the start. The default type
// shows up in the label tests as "counter Node".
GraphNode node_with(const std::string& data_text, std::string type = "counter") {
  GraphNode n;
  n.id = "n";
  n.node_type = std::move(type);
  n.data = normalize_node_data(Json::parse(data_text));
  return n;
}

// An empty expected value means the field cannot be read as an unsigned integer, whatever the
// cause.
struct U64Case {
  std::string name;
  friend void PrintTo(const U64Case& c, std::ostream* os) { *os << c.name; }
  std::string data;
  std::optional<std::uint64_t> expected;
};
class FieldAsU64 : public ::testing::TestWithParam<U64Case> {};
TEST_P(FieldAsU64, Rule) { EXPECT_EQ(node_with(GetParam().data).get_field_as_u64("count"), GetParam().expected); }
// Nothing is converted: 3.0 and "3" are refused although both look like 3. The largest row is 2^64
// - 1, which would lose digits if it passed through a double or a signed integer. Data that is not
// an object gives no value instead of an error.
INSTANTIATE_TEST_SUITE_P(
    Graph, FieldAsU64,
    ::testing::Values(U64Case{"Integer", R"({"count":3})", 3},
                      U64Case{"Largest", R"({"count":18446744073709551615})", 18446744073709551615ULL},
                      U64Case{"Negative", R"({"count":-3})", std::nullopt},
                      U64Case{"FloatThree", R"({"count":3.0})", std::nullopt},
                      U64Case{"Text", R"({"count":"3"})", std::nullopt}, U64Case{"Missing", R"({})", std::nullopt},
                      U64Case{"NotAnObject", R"([3])", std::nullopt}),
    test::RowName{});

struct LabelCase {
  std::string name;
  friend void PrintTo(const LabelCase& c, std::ostream* os) { *os << c.name; }
  std::string data;
  std::string expected;
};
class NodeLabel : public ::testing::TestWithParam<LabelCase> {};
TEST_P(NodeLabel, Rule) { EXPECT_EQ(node_with(GetParam().data).get_label(), GetParam().expected); }
// A label is used when it is a string, even an empty one. Otherwise the text falls back to the
// node type plus " Node", which also covers null and array data, where there is no key to look up.
INSTANTIATE_TEST_SUITE_P(Graph, NodeLabel,
                         ::testing::Values(LabelCase{"Text", R"({"label":"Go"})", "Go"},
                                           LabelCase{"EmptyText", R"({"label":""})", ""},
                                           LabelCase{"Number", R"({"label":7})", "counter Node"},
                                           LabelCase{"NoLabel", R"({})", "counter Node"},
                                           LabelCase{"NullData", R"(null)", "counter Node"},
                                           LabelCase{"ArrayData", R"([])", "counter Node"}),
                         test::RowName{});

// An empty string is a real value and differs from nullopt, which stands for both a wrong type and
// an absent key.
TEST(GraphModel, FieldAsStringTakesOnlyStrings) {
  auto n = node_with(R"({"s":"","n":1,"b":true})");
  EXPECT_EQ(n.get_field_as_string("s"), "");
  EXPECT_EQ(n.get_field_as_string("n"), std::nullopt);
  EXPECT_EQ(n.get_field_as_string("b"), std::nullopt);
  EXPECT_EQ(n.get_field_as_string("x"), std::nullopt);
}

// Keys stay sorted after each write: lastUpdate lands after b, and the empty key sorts before a.
// The new value is put in order as well, so an object given as z, y is stored as y, z.
TEST(GraphModel, SetFieldKeepsKeyOrderAndReplacesInPlace) {
  auto n = node_with(R"({"b":1,"a":2})");
  n.set_field("lastUpdate", Json(1));
  EXPECT_EQ(json::dump(n.data), R"({"a":2,"b":1,"lastUpdate":1})");
  n.set_field("a", Json{{"z", 1}, {"y", 2}});
  EXPECT_EQ(json::dump(n.data), R"({"a":{"y":2,"z":1},"b":1,"lastUpdate":1})");
  n.set_field("", Json(0.5));
  EXPECT_EQ(json::dump(n.data), R"({"":0.5,"a":{"y":2,"z":1},"b":1,"lastUpdate":1})");

  // Setting a field on data that is not an object leaves it as it was; null is not turned into an
  // object to hold the key.
  for (const char* not_object : {"null", "[]", "\"x\"", "5", "true"}) {
    auto other = node_with(not_object);
    other.set_field("lastUpdate", Json(1));
    EXPECT_EQ(json::dump(other.data), not_object);
  }
}

// Writing to the copy must not reach the original, even where the replaced value is a nested
// object.
TEST(GraphModel, NodeCopiesAreDeep) {
  auto n = node_with(R"({"a":{"b":1}})");
  GraphNode copy = n;
  copy.set_field("a", Json(2));
  EXPECT_EQ(json::dump(n.data), R"({"a":{"b":1}})");
}

struct StampCase {
  std::string name;
  friend void PrintTo(const StampCase& c, std::ostream* os) { *os << c.name; }
  std::int64_t ns;
  std::string expected;
};
class Rfc3339 : public ::testing::TestWithParam<StampCase> {};
TEST_P(Rfc3339, Form) {
  // The tick of system_clock depends on the platform and nanoseconds do not convert implicitly to
  // a coarser one, hence the cast. The Nanos row needs a clock with nanosecond ticks, since a
  // coarser one would cut off the 7.
  const auto t = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(GetParam().ns)));
  EXPECT_EQ(rfc3339_utc(t), GetParam().expected);
}
// The fraction has 0, 3, 6 or 9 digits, the shortest group that holds the value exactly.
// 120,000,000 ns past the second gives .120 rather than .12, and 1,000 ns gives .000001. The
// offset is written as +00:00, not Z.
INSTANTIATE_TEST_SUITE_P(Graph, Rfc3339,
                         ::testing::Values(StampCase{"WholeSecond", 1704164645000000000, "2024-01-02T03:04:05+00:00"},
                                           StampCase{"Millis", 1704164645120000000, "2024-01-02T03:04:05.120+00:00"},
                                           StampCase{"Micros", 1704164645000001000, "2024-01-02T03:04:05.000001+00:00"},
                                           StampCase{"Nanos", 1704164645000000007,
                                                     "2024-01-02T03:04:05.000000007+00:00"},
                                           StampCase{"Epoch", 0, "1970-01-01T00:00:00+00:00"}),
                         test::RowName{});

// A time before the epoch gives 0; converting -5 straight to an unsigned number would wrap to a
// huge one.
TEST(GraphModel, MillisSinceEpoch) {
  using namespace std::chrono;
  EXPECT_EQ(unix_millis(system_clock::time_point(milliseconds(1234))), 1234u);
  EXPECT_EQ(unix_millis(system_clock::time_point(-milliseconds(5))), 0u);
}

// The path and the icon may be absent and are then written as null, but process_id is required.
TEST(WindowInfoRecord, ReadAndWrite) {
  auto w = json::read<WindowInfo>(Json::parse(R"({"process_name":"obs","window_title":"OBS","process_id":42})"));
  ASSERT_TRUE(w);
  EXPECT_EQ(json::dump(w->to_json()),
            R"({"process_name":"obs","window_title":"OBS","process_id":42,"executable_path":null,"icon_data":null})");
  auto missing = json::read<WindowInfo>(Json::parse(R"({"process_name":"obs","window_title":"OBS"})"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `process_id`");
}

}  // namespace
}  // namespace lumisk

namespace lumisk {
namespace {

// The index is the position of the type in the GraphEvent variant, so inserting or moving an
// alternative ahead of a listed one fails here. The two lists run in parallel: entry 5,
// TwitchChat, must have index 11. Gaps in the numbers are alternatives this table leaves out.
TEST(GraphEventKinds, NumberedInTheirFixedOrder) {
  const std::vector<std::pair<GraphEvent, std::string_view>> kinds = {
      {VtsHotkeyTriggered{}, "VtsHotkeyTriggered"},
      {VtsParameterValueChanged{}, "VtsParameterValueChanged"},
      {ExecuteNode{}, "ExecuteNode"},
      {KeyboardShortcutPressed{}, "KeyboardShortcutPressed"},
      {TwitchFollower{}, "TwitchFollower"},
      {TwitchChat{}, "TwitchChat"},
      {TwitchStreamStatus{}, "TwitchStreamStatus"},
      {WindowsFocusChanged{}, "WindowsFocusChanged"},
      {ObsStreamStatus{}, "ObsStreamStatus"},
      {ObsSceneChanged{}, "ObsSceneChanged"},
      {ObsInputVolumeChanged{}, "ObsInputVolumeChanged"},
      {ObsScreenshotSaved{}, "ObsScreenshotSaved"},
  };
  const std::vector<std::size_t> numbers = {0, 3, 4, 5, 6, 11, 13, 14, 15, 16, 24, 26};
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    EXPECT_EQ(kinds[i].first.index(), numbers[i]) << kinds[i].second;
    EXPECT_EQ(graph_event_kind_name(kinds[i].first), kinds[i].second);
  }
}

}  // namespace
}  // namespace lumisk
