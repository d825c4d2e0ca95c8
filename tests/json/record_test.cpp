// The strict record reader, from parsed values and straight from message text.
#include "json/record.h"

#include <gtest/gtest.h>

#include <string>

#include "json/parse.h"
#include "support/row_name.h"

namespace lumisk::json {
namespace {

// Two variants are the fewest that bring out the plural error wording, "expected one of" followed
// by both names. The one-variant enum below gets the singular wording instead, so the pair covers
// both messages.
enum class Mode { Default, Step };
enum class Only { Default };

}  // namespace

// A specialization has to be declared in a namespace that encloses the primary template. An
// unnamed namespace does not, so it is closed above and opened again after the two
// specializations. The enums come first because they are named here.
template <>
struct EnumNames<Mode> {
  // These strings are matched exactly on reading, so "step" is refused as an unknown variant, and
  // they are what the writer puts out. Their order here is the order in which the error message
  // lists them, so swapping the pairs breaks the expected texts.
  static constexpr std::array values{std::pair{std::string_view("Default"), Mode::Default},
                                     std::pair{std::string_view("Step"), Mode::Step}};
};
template <>
struct EnumNames<Only> {
  // With a single entry the unknown-variant error reads "expected" and the one name, without "one
  // of".
  static constexpr std::array values{std::pair{std::string_view("Default"), Only::Default}};
};

namespace {

// The struct passes itself to its base, which is how read_json, read_json_text and write_json come
// to know the concrete type. It pairs one field that must be present with one that may be missing.
struct Transport : Record<Transport> {
  // A plain string must be present and must not be null: null gives a type error, and a missing
  // key gives the missing field error.
  std::string method;
  // A missing key and an explicit null both read as an empty optional. The field is not marked
  // omit_if_absent, so both are written back as null and the difference is lost in a round trip.
  std::optional<std::string> session_id;

  // This text appears in errors as "expected struct Transport", so a change here also changes the
  // expected messages in the rows below.
  static constexpr std::string_view json_name = "Transport";
  // The order of this tuple matters in three places: it is the order of keys on output, the order
  // in which missing fields are looked for, and the position of each element when a record is
  // given as an array. Input keys may come in any order.
  static constexpr auto json_fields() {
    return std::tuple{field("method", &Transport::method), field("session_id", &Transport::session_id)};
  }
};

// Five fields with optionals in the middle make this the main record for the array form, where an
// optional that has later elements behind it must hold its place with null, as in
// ["s","connected",10,null,"t"].
struct Session : Record<Session> {
  std::string id;
  std::string status;
  std::optional<std::uint32_t> keepalive;
  std::optional<std::string> reconnect_url;
  // Being required and last, this is the field that a four-element array fails to fill. It is also
  // the one named when an object leaves out both it and reconnect_url, since a missing optional is
  // no error.
  std::string connected_at;

  static constexpr std::string_view json_name = "Session";
  static constexpr auto json_fields() {
    return std::tuple{field("id", &Session::id), field("status", &Session::status),
                      field("keepalive", &Session::keepalive), field("reconnect_url", &Session::reconnect_url),
                      field("connected_at", &Session::connected_at)};
  }
};

// A record with a single field checks the singular "1 element" in the length error, and gives a
// place to nest Session in object form and in array form.
struct Welcome : Record<Welcome> {
  Session session;

  static constexpr std::string_view json_name = "Welcome";
  static constexpr auto json_fields() { return std::tuple{field("session", &Welcome::session)}; }
};

struct Metadata : Record<Metadata> {
  std::string message_id;
  // The initializer gives a default-constructed record a defined value. It is not an offer to the
  // reader: the field carries no or_default mark below, unlike gain in Settings.
  std::uint32_t cost = 0;
  std::optional<std::string> kind;

  static constexpr std::string_view json_name = "Metadata";
  // Values are checked as they are met, and missing fields are looked for afterwards. For
  // {"cost":1.5} the error is therefore the wrong type of cost, though message_id is missing too.
  static constexpr auto json_fields() {
    return std::tuple{field("message_id", &Metadata::message_id), field("cost", &Metadata::cost),
                      field("kind", &Metadata::kind)};
  }
};

// A message: the metadata read strictly, the payload kept as any JSON value.
struct Message : Record<Message> {
  Metadata metadata;
  // A raw value accepts null as a value of its own, yet the key must be there: "payload":null is
  // read and written back, while leaving the key out reports a missing field.
  Json payload;

  static constexpr std::string_view json_name = "Message";
  // With metadata declared first, input that has payload first is still written with metadata
  // first. Inside the payload the keys keep the order they came in, and 2.0 stays a float.
  static constexpr auto json_fields() {
    return std::tuple{field("metadata", &Message::metadata), field("payload", &Message::payload)};
  }
};

// Brings together the ways a field can be marked: mode has no mark, limit is an optional that must
// be present, and tags, gain and only fall back to their defaults.
struct Settings : Record<Settings> {
  Mode mode = Mode::Default;
  std::vector<std::string> tags;
  // Read from {"mode":"Step","limit":null}, the record comes back with gain 1.5: a field marked
  // or_default keeps the value of its member initializer when the key is missing.
  double gain = 1.5;
  std::optional<std::uint32_t> limit;
  Only only = Only::Default;

  static constexpr std::string_view json_name = "Settings";
  // The mark or_default covers a missing key, not a null one: "gain":null fails with "expected
  // f64". The mark required works the other way on an optional: null is accepted for limit, but
  // leaving out the key is an error.
  static constexpr auto json_fields() {
    return std::tuple{field("mode", &Settings::mode), field("tags", &Settings::tags).or_default(),
                      field("gain", &Settings::gain).or_default(), field("limit", &Settings::limit).required(),
                      field("only", &Settings::only).or_default()};
  }
};

// Takes the last of a repeated key, also from text.
struct Lenient : Record<Lenient> {
  // Marked omit_if_absent, so when empty its key is left out of the output, whereas an empty note
  // is written as null. Reading {} and writing it back gives {"note":null}.
  std::optional<Transport> transport;
  std::optional<std::string> note;

  static constexpr std::string_view json_name = "Lenient";
  // A later value replaces the earlier one whole, and nothing is merged. With transport given
  // first as method x with session_id s, then as method y alone, the result has method y and a
  // null session_id.
  static constexpr json::Duplicates json_duplicates = json::Duplicates::keep_last;
  static constexpr auto json_fields() {
    return std::tuple{field("transport", &Lenient::transport).omit_if_absent(), field("note", &Lenient::note)};
  }
};

// One member of each scalar kind: the text reader takes the plain forms of
// some in place, and must read every form as the full reader does.
struct Scalars : Record<Scalars> {
  std::optional<bool> flag;
  // A whole number outside the range of the target is an invalid value: 255 is read and 256 is
  // refused. A number written as a float, such as 1.0 for count, is an invalid type instead.
  std::optional<std::uint8_t> small;
  // The form of the number decides, not its worth: 1.0 and 1e2 are refused although they are
  // whole, and -0 is refused because it is read as the float -0.0.
  std::optional<std::uint32_t> count;
  // The largest value, 18446744073709551615, is read exactly. One more no longer fits an integer
  // and is parsed as a float, so the error speaks of a floating point type and not of an integer
  // out of range.
  std::optional<std::uint64_t> big;
  std::optional<std::int32_t> offset;
  // Whole numbers are accepted here and written back with a decimal point, so 7 becomes 7.0. Above
  // 53 bits they round: 9007199254740993 comes back as 9007199254740992.0.
  std::optional<double> ratio;
  // Written with the digits a float needs, so 0.1 comes back as 0.1 and not as the longer decimal
  // of its double value. The whole number 16777217 needs more than 24 bits and rounds to
  // 16777216.0.
  std::optional<float> gain;

  static constexpr std::string_view json_name = "Scalars";
  static constexpr auto json_fields() {
    return std::tuple{field("flag", &Scalars::flag), field("small", &Scalars::small),   field("count", &Scalars::count),
                      field("big", &Scalars::big),   field("offset", &Scalars::offset), field("ratio", &Scalars::ratio),
                      field("gain", &Scalars::gain)};
  }
};

// Each record read both ways: from the parsed value and from the text.
template <class T>
std::string from_value(std::string_view text) {
  // The whole text is parsed into a tree before the record sees it. That is why a number such as
  // 1e400 fails here even under a key the record does not declare, while the text reader skips
  // over it.
  auto parsed = parse(text);
  // The prefix shows which of the two steps failed. Errors from the record step carry no prefix
  // and no position, as the value they are read from no longer knows its place in the text.
  if (!parsed) return "syntax: " + parsed.error();
  auto record = T::read_json(*parsed);
  return record ? "ok " + dump(record->write_json()) : record.error();
}

template <class T>
std::string from_text(std::string_view text) {
  // Syntax and field errors come out of one pass here, so there is no prefix, and both kinds end
  // with a line and column.
  auto record = T::read_json_text(text);
  // Writing the record back lets one string comparison check the values read, the order of keys
  // and which absent fields are written as null.
  return record ? "ok " + dump(record->write_json()) : record.error();
}

// Plain function pointers hide the record type, so rows for different records share one parameter
// type and one test suite.
struct Readers {
  std::string (*value)(std::string_view);
  std::string (*text)(std::string_view);
};

// A variable template, so a row can name its record as readers<Transport> and get both functions
// for that type together.
template <class T>
constexpr Readers readers{from_value<T>, from_text<T>};

// The two outcomes are kept apart because they can rightly differ: in the syntax prefix, in the
// position, for repeated keys and for skipped numbers.
struct RecordCase {
  std::string name;
  Readers read;
  std::string input;
  std::string from_value;  // expected outcome when read from the parsed value
  std::string from_text;   // expected outcome when read from the text itself
};

class RecordTest : public testing::TestWithParam<RecordCase> {};

// This test and the next both run for every row of every instantiation below, so a new row must
// state its outcome for both readers.
TEST_P(RecordTest, FromParsedValue) { EXPECT_EQ(GetParam().read.value(GetParam().input), GetParam().from_value); }
TEST_P(RecordTest, FromText) { EXPECT_EQ(GetParam().read.text(GetParam().input), GetParam().from_text); }

// Shared by the rows that give the same session as an object and as a nested array. The object
// leaves out reconnect_url and the array gives null for it, and both must end in this same text.
const std::string session_ok =
    R"(ok {"session":{"id":"s","status":"connected","keepalive":10,"reconnect_url":null,"connected_at":"t"}})";

// Columns count from 1. A wrong scalar is reported at its last character: in {"method":null} the
// null ends at column 14. A wrong array or object is reported at the column before its opening
// bracket, a missing field at the closing brace, and a repeated key at its closing quote, as in
// {"method":"a","method":"b"}, where the second key ends at column 22. The parsed tree holds one
// value per key, so there the repeat shows as the last value and not as an error.
INSTANTIATE_TEST_SUITE_P(
    Objects, RecordTest,
    testing::Values(
        RecordCase{"AllFields", readers<Transport>, R"({"method":"websocket","session_id":"abc"})",
                   R"(ok {"method":"websocket","session_id":"abc"})",
                   R"(ok {"method":"websocket","session_id":"abc"})"},
        RecordCase{"AnyKeyOrderWritesDeclaredOrder", readers<Transport>, R"({"session_id":"abc","method":"m"})",
                   R"(ok {"method":"m","session_id":"abc"})", R"(ok {"method":"m","session_id":"abc"})"},
        RecordCase{"OptionalAbsent", readers<Transport>, R"({"method":"m"})", R"(ok {"method":"m","session_id":null})",
                   R"(ok {"method":"m","session_id":null})"},
        RecordCase{"OptionalNull", readers<Transport>, R"({"method":"m","session_id":null})",
                   R"(ok {"method":"m","session_id":null})", R"(ok {"method":"m","session_id":null})"},
        RecordCase{"RequiredNull", readers<Transport>, R"({"method":null})", "invalid type: null, expected a string",
                   "invalid type: null, expected a string at line 1 column 14"},
        RecordCase{"MissingField", readers<Transport>, R"({"session_id":"x"})", "missing field `method`",
                   "missing field `method` at line 1 column 18"},
        RecordCase{"KeyComparedAfterUnescaping", readers<Transport>, R"({"met\u0068od":"m"})",
                   R"(ok {"method":"m","session_id":null})", R"(ok {"method":"m","session_id":null})"},
        RecordCase{"KeyInOtherCaseIsUnknown", readers<Transport>, R"({"Method":"m"})", "missing field `method`",
                   "missing field `method` at line 1 column 14"},
        RecordCase{"UnknownKeysSkipped", readers<Transport>,
                   R"({"x":{"deep":[1,{"y":null}]},"method":"m","callback":"https://a","x":[]})",
                   R"(ok {"method":"m","session_id":null})", R"(ok {"method":"m","session_id":null})"},
        RecordCase{"TypeErrorBeforeMissing", readers<Metadata>, R"({"cost":1.5})",
                   "invalid type: floating point `1.5`, expected u32",
                   "invalid type: floating point `1.5`, expected u32 at line 1 column 11"},
        RecordCase{"FirstMissingInDeclaredOrder", readers<Metadata>, R"({"kind":"k"})", "missing field `message_id`",
                   "missing field `message_id` at line 1 column 12"},
        RecordCase{"IntegerOutOfRange", readers<Metadata>, R"({"message_id":"a","cost":-1})",
                   "invalid value: integer `-1`, expected u32",
                   "invalid value: integer `-1`, expected u32 at line 1 column 27"},
        RecordCase{"IntegerAboveU32", readers<Metadata>, R"({"message_id":"a","cost":4294967296})",
                   "invalid value: integer `4294967296`, expected u32",
                   "invalid value: integer `4294967296`, expected u32 at line 1 column 35"},
        RecordCase{"U32Max", readers<Metadata>, R"({"message_id":"a","cost":4294967295})",
                   R"(ok {"message_id":"a","cost":4294967295,"kind":null})",
                   R"(ok {"message_id":"a","cost":4294967295,"kind":null})"},
        RecordCase{"ArrayWhereScalarExpected", readers<Metadata>, R"({"message_id":"a","cost":[1]})",
                   "invalid type: sequence, expected u32", "invalid type: sequence, expected u32 at line 1 column 25"},
        RecordCase{"ObjectWhereStringExpected", readers<Metadata>, R"({"message_id":{"a":1}})",
                   "invalid type: map, expected a string", "invalid type: map, expected a string at line 1 column 14"},
        RecordCase{"WrongOuterType", readers<Transport>, "null", "invalid type: null, expected struct Transport",
                   "invalid type: null, expected struct Transport at line 1 column 4"},
        RecordCase{"WrongOuterString", readers<Transport>, R"("x")",
                   R"(invalid type: string "x", expected struct Transport)",
                   R"(invalid type: string "x", expected struct Transport at line 1 column 3)"},
        RecordCase{"DuplicateKey", readers<Transport>, R"({"method":"a","method":"b"})",
                   R"(ok {"method":"b","session_id":null})", "duplicate field `method` at line 1 column 22"},
        RecordCase{"DuplicateNullKey", readers<Transport>, R"({"session_id":null,"method":"m","session_id":null})",
                   R"(ok {"method":"m","session_id":null})", "duplicate field `session_id` at line 1 column 44"},
        RecordCase{"DuplicateUnknownKeyAllowed", readers<Transport>, R"({"x":1,"method":"m","x":2})",
                   R"(ok {"method":"m","session_id":null})", R"(ok {"method":"m","session_id":null})"},
        RecordCase{"DuplicateKeptLastWhereAllowed", readers<Lenient>,
                   R"({"note":"a","transport":{"method":"x","session_id":"s"},"transport":{"method":"y"},"note":"b"})",
                   R"(ok {"transport":{"method":"y","session_id":null},"note":"b"})",
                   R"(ok {"transport":{"method":"y","session_id":null},"note":"b"})"},
        RecordCase{"OmittedWhenAbsent", readers<Lenient>, R"({})", R"(ok {"note":null})", R"(ok {"note":null})"},
        RecordCase{"TrailingCharacters", readers<Transport>, R"({"method":"m"} x)",
                   "syntax: trailing characters at line 1 column 16", "trailing characters at line 1 column 16"},
        // A skipped value only has to be well-formed: its numbers are not built.
        RecordCase{"SkippedNumberNotBuilt", readers<Transport>, R"({"x":[1e400],"method":"m"})",
                   "syntax: number out of range at line 1 column 11", R"(ok {"method":"m","session_id":null})"},
        RecordCase{"MalformedSkippedValue", readers<Transport>, R"({"method":"m","x":[1,}])",
                   "syntax: expected value at line 1 column 22", "expected value at line 1 column 22"},
        RecordCase{"Empty", readers<Transport>, "", "syntax: EOF while parsing a value at line 1 column 0",
                   "EOF while parsing a value at line 1 column 0"},
        RecordCase{"WhiteSpaceAround", readers<Transport>, " \n {\"method\" : \"m\"} \n",
                   R"(ok {"method":"m","session_id":null})", R"(ok {"method":"m","session_id":null})"},
        RecordCase{"NotNull", readers<Transport>, R"({"method":"m","session_id":nul})",
                   "syntax: expected ident at line 1 column 31", "expected ident at line 1 column 31"}),
    test::RowName{});

// The tree reader knows the full length and reports 6 elements. The text reader stops after the
// fifth and reports the extra one where it starts, at column 30. A wrong element is reported ahead
// of the excess by both. For ["Step"], tags at index 1 and gain at index 2 take their defaults,
// and limit at index 3 cannot, hence length 3.
INSTANTIATE_TEST_SUITE_P(
    Positional, RecordTest,
    testing::Values(
        RecordCase{"ArrayOfFields", readers<Session>, R"(["s","connected",10,null,"t"])",
                   R"(ok {"id":"s","status":"connected","keepalive":10,"reconnect_url":null,"connected_at":"t"})",
                   R"(ok {"id":"s","status":"connected","keepalive":10,"reconnect_url":null,"connected_at":"t"})"},
        RecordCase{"TooFew", readers<Session>, R"(["s","connected",10,null])",
                   "invalid length 4, expected struct Session with 5 elements",
                   "invalid length 4, expected struct Session with 5 elements at line 1 column 25"},
        RecordCase{"TooMany", readers<Session>, R"(["s","connected",10,null,"t",6])",
                   "invalid length 6, expected fewer elements in array", "trailing characters at line 1 column 30"},
        RecordCase{"TrailingComma", readers<Session>, R"(["s","connected",10,null,"t",])",
                   "syntax: trailing comma at line 1 column 30", "trailing comma at line 1 column 30"},
        RecordCase{"ElementTypeError", readers<Session>, R"(["s","connected",1.5,null,"t",6])",
                   "invalid type: floating point `1.5`, expected u32",
                   "invalid type: floating point `1.5`, expected u32 at line 1 column 20"},
        RecordCase{"OneElementRecordEmpty", readers<Welcome>, "[]",
                   "invalid length 0, expected struct Welcome with 1 element",
                   "invalid length 0, expected struct Welcome with 1 element at line 1 column 2"},
        RecordCase{"NestedPositional", readers<Welcome>, R"([["s","connected",10,null,"t"]])", session_ok, session_ok},
        // As in the object form, a defaulted field may be left out at the end; the
        // length named is the index of the first field that could not be filled.
        RecordCase{"DefaultsFillShortArray", readers<Settings>, R"(["Step"])",
                   "invalid length 3, expected struct Settings with 5 elements",
                   "invalid length 3, expected struct Settings with 5 elements at line 1 column 8"},
        RecordCase{"DefaultsThenRequired", readers<Settings>, R"(["Step",["a"],2.5,3])",
                   R"(ok {"mode":"Step","tags":["a"],"gain":2.5,"limit":3,"only":"Default"})",
                   R"(ok {"mode":"Step","tags":["a"],"gain":2.5,"limit":3,"only":"Default"})"}),
    test::RowName{});

// An error inside a nested record names the inner field or type with no path to it, and its column
// counts from the start of the whole text. An enum object with the wrong number of keys is
// reported at its closing brace: column 10 for {"mode":{}, and column 36 when Step and Default are
// both given.
INSTANTIATE_TEST_SUITE_P(
    NestedAndEnums, RecordTest,
    testing::Values(
        RecordCase{"NestedRecord", readers<Welcome>,
                   R"({"session":{"id":"s","status":"connected","keepalive":10,"connected_at":"t","extra":{}}})",
                   session_ok, session_ok},
        RecordCase{"NestedError", readers<Welcome>, R"({"session":{"id":"s","status":"c","keepalive":null}})",
                   "missing field `connected_at`", "missing field `connected_at` at line 1 column 51"},
        RecordCase{"NestedDuplicateFromText", readers<Welcome>,
                   R"({"session":{"id":"s","id":"t","status":"c","connected_at":"t"}})",
                   R"(ok {"session":{"id":"t","status":"c","keepalive":null,"reconnect_url":null,"connected_at":"t"}})",
                   "duplicate field `id` at line 1 column 25"},
        RecordCase{"NestedNull", readers<Welcome>, R"({"session":null})", "invalid type: null, expected struct Session",
                   "invalid type: null, expected struct Session at line 1 column 15"},
        RecordCase{"AnyValueKeptWhole", readers<Message>,
                   R"({"payload":{"b":[1,2.0,"x"],"a":null},"metadata":{"message_id":"m","cost":2}})",
                   R"(ok {"metadata":{"message_id":"m","cost":2,"kind":null},"payload":{"b":[1,2.0,"x"],"a":null}})",
                   R"(ok {"metadata":{"message_id":"m","cost":2,"kind":null},"payload":{"b":[1,2.0,"x"],"a":null}})"},
        RecordCase{"AnyValueMayBeNull", readers<Message>, R"({"metadata":{"message_id":"m","cost":2},"payload":null})",
                   R"(ok {"metadata":{"message_id":"m","cost":2,"kind":null},"payload":null})",
                   R"(ok {"metadata":{"message_id":"m","cost":2,"kind":null},"payload":null})"},
        RecordCase{"AnyValueIsRequired", readers<Message>, R"({"metadata":{"message_id":"m","cost":2}})",
                   "missing field `payload`", "missing field `payload` at line 1 column 40"},
        RecordCase{"FirstOfBothMissing", readers<Message>, R"({"Metadata":{}})", "missing field `metadata`",
                   "missing field `metadata` at line 1 column 15"},
        RecordCase{"DuplicateNestedRecordKey", readers<Message>,
                   R"({"metadata":{"message_id":"a","cost":1},"metadata":{"message_id":"b","cost":1},"payload":1})",
                   R"(ok {"metadata":{"message_id":"b","cost":1,"kind":null},"payload":1})",
                   "duplicate field `metadata` at line 1 column 50"},
        RecordCase{"EnumVariant", readers<Settings>, R"({"mode":"Step","limit":null})",
                   R"(ok {"mode":"Step","tags":[],"gain":1.5,"limit":null,"only":"Default"})",
                   R"(ok {"mode":"Step","tags":[],"gain":1.5,"limit":null,"only":"Default"})"},
        RecordCase{"UnknownVariant", readers<Settings>, R"({"mode":"step","limit":1})",
                   "unknown variant `step`, expected one of `Default`, `Step`",
                   "unknown variant `step`, expected one of `Default`, `Step` at line 1 column 14"},
        RecordCase{"UnknownOnlyVariant", readers<Settings>, R"({"mode":"Step","only":"x","limit":1})",
                   "unknown variant `x`, expected `Default`",
                   "unknown variant `x`, expected `Default` at line 1 column 25"},
        // The object form names the variant as its only key, with null: written back as the string.
        RecordCase{"EnumAsUnitObject", readers<Settings>, R"({"mode":{"Step":null},"limit":1})",
                   R"(ok {"mode":"Step","tags":[],"gain":1.5,"limit":1,"only":"Default"})",
                   R"(ok {"mode":"Step","tags":[],"gain":1.5,"limit":1,"only":"Default"})"},
        RecordCase{"EnumObjectUnknownName", readers<Settings>, R"({"mode":{"step":null},"limit":1})",
                   "unknown variant `step`, expected one of `Default`, `Step`",
                   "unknown variant `step`, expected one of `Default`, `Step` at line 1 column 21"},
        RecordCase{"EnumObjectWithValue", readers<Settings>, R"({"mode":{"Step":1},"limit":1})",
                   "invalid type: integer `1`, expected unit",
                   "invalid type: integer `1`, expected unit at line 1 column 18"},
        RecordCase{"EnumObjectTwoKeys", readers<Settings>, R"({"mode":{"Step":null,"Default":null},"limit":1})",
                   "invalid value: map, expected map with a single key",
                   "invalid value: map, expected map with a single key at line 1 column 36"},
        RecordCase{"EnumEmptyObject", readers<Settings>, R"({"mode":{},"limit":1})",
                   "invalid value: map, expected map with a single key",
                   "invalid value: map, expected map with a single key at line 1 column 10"},
        RecordCase{"EnumFromNumber", readers<Settings>, R"({"mode":1,"limit":1})",
                   "invalid type: integer `1`, expected a string",
                   "invalid type: integer `1`, expected a string at line 1 column 9"},
        RecordCase{"RequiredOptionalMissing", readers<Settings>, R"({"mode":"Step"})", "missing field `limit`",
                   "missing field `limit` at line 1 column 15"},
        RecordCase{"DefaultFieldStillTyped", readers<Settings>, R"({"mode":"Step","limit":1,"gain":null})",
                   "invalid type: null, expected f64", "invalid type: null, expected f64 at line 1 column 36"},
        RecordCase{"ListElementWrong", readers<Settings>, R"({"mode":"Step","limit":1,"tags":["a",2]})",
                   "invalid type: integer `2`, expected a string",
                   "invalid type: integer `2`, expected a string at line 1 column 38"},
        RecordCase{"ListNotArray", readers<Settings>, R"({"mode":"Step","limit":1,"tags":"a"})",
                   R"(invalid type: string "a", expected a sequence)",
                   R"(invalid type: string "a", expected a sequence at line 1 column 35)"}),
    test::RowName{});

// Every scalar form, plain or not, read from text as from the parsed value:
// the same value, and the same failure at the same place.
INSTANTIATE_TEST_SUITE_P(
    Scalars, RecordTest,
    testing::Values(
        RecordCase{"BoolTrue", readers<Scalars>, R"({"flag":true})",
                   R"(ok {"flag":true,"small":null,"count":null,"big":null,"offset":null,"ratio":null,"gain":null})",
                   R"(ok {"flag":true,"small":null,"count":null,"big":null,"offset":null,"ratio":null,"gain":null})"},
        RecordCase{"BoolFalseSpaced", readers<Scalars>, R"({"flag": false ,"x":1})",
                   R"(ok {"flag":false,"small":null,"count":null,"big":null,"offset":null,"ratio":null,"gain":null})",
                   R"(ok {"flag":false,"small":null,"count":null,"big":null,"offset":null,"ratio":null,"gain":null})"},
        RecordCase{"BoolCut", readers<Scalars>, R"({"flag":tru})", R"(syntax: expected ident at line 1 column 12)",
                   R"(expected ident at line 1 column 12)"},
        RecordCase{"BoolRunOn", readers<Scalars>, R"({"flag":truex})",
                   R"(syntax: expected `,` or `}` at line 1 column 13)", R"(expected `,` or `}` at line 1 column 13)"},
        RecordCase{"BoolFromNumber", readers<Scalars>, R"({"flag":0})",
                   R"(invalid type: integer `0`, expected a boolean)",
                   R"(invalid type: integer `0`, expected a boolean at line 1 column 9)"},
        RecordCase{"U8Max", readers<Scalars>, R"({"small":255})",
                   R"(ok {"flag":null,"small":255,"count":null,"big":null,"offset":null,"ratio":null,"gain":null})",
                   R"(ok {"flag":null,"small":255,"count":null,"big":null,"offset":null,"ratio":null,"gain":null})"},
        RecordCase{"U8Above", readers<Scalars>, R"({"small":256})", R"(invalid value: integer `256`, expected u8)",
                   R"(invalid value: integer `256`, expected u8 at line 1 column 12)"},
        RecordCase{"U32Zero", readers<Scalars>, R"({"count":0})",
                   R"(ok {"flag":null,"small":null,"count":0,"big":null,"offset":null,"ratio":null,"gain":null})",
                   R"(ok {"flag":null,"small":null,"count":0,"big":null,"offset":null,"ratio":null,"gain":null})"},
        RecordCase{"U32LeadingZero", readers<Scalars>, R"({"count":01})",
                   R"(syntax: invalid number at line 1 column 11)", R"(invalid number at line 1 column 11)"},
        RecordCase{"U32NegativeZero", readers<Scalars>, R"({"count":-0})",
                   R"(invalid type: floating point `-0.0`, expected u32)",
                   R"(invalid type: floating point `-0.0`, expected u32 at line 1 column 11)"},
        RecordCase{"U32WholeFloat", readers<Scalars>, R"({"count":1.0})",
                   R"(invalid type: floating point `1.0`, expected u32)",
                   R"(invalid type: floating point `1.0`, expected u32 at line 1 column 12)"},
        RecordCase{"U32Exponent", readers<Scalars>, R"({"count":1e2})",
                   R"(invalid type: floating point `100.0`, expected u32)",
                   R"(invalid type: floating point `100.0`, expected u32 at line 1 column 12)"},
        RecordCase{"U32RunOn", readers<Scalars>, R"({"count":5x})",
                   R"(syntax: expected `,` or `}` at line 1 column 11)", R"(expected `,` or `}` at line 1 column 11)"},
        RecordCase{"U32FromString", readers<Scalars>, R"({"count":"5"})", R"(invalid type: string "5", expected u32)",
                   R"(invalid type: string "5", expected u32 at line 1 column 12)"},
        RecordCase{"U32FromBool", readers<Scalars>, R"({"count": true ,"x":1})",
                   R"(invalid type: boolean `true`, expected u32)",
                   R"(invalid type: boolean `true`, expected u32 at line 1 column 14)"},
        RecordCase{
            "U64Max", readers<Scalars>, R"({"big":18446744073709551615})",
            R"(ok {"flag":null,"small":null,"count":null,"big":18446744073709551615,"offset":null,"ratio":null,"gain":null})",
            R"(ok {"flag":null,"small":null,"count":null,"big":18446744073709551615,"offset":null,"ratio":null,"gain":null})"},
        RecordCase{"U64Above", readers<Scalars>, R"({"big":18446744073709551616})",
                   R"(invalid type: floating point `18446744073709552000.0`, expected u64)",
                   R"(invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 27)"},
        RecordCase{
            "I32Min", readers<Scalars>, R"({"offset":-2147483648})",
            R"(ok {"flag":null,"small":null,"count":null,"big":null,"offset":-2147483648,"ratio":null,"gain":null})",
            R"(ok {"flag":null,"small":null,"count":null,"big":null,"offset":-2147483648,"ratio":null,"gain":null})"},
        RecordCase{"I32Above", readers<Scalars>, R"({"offset":2147483648})",
                   R"(invalid value: integer `2147483648`, expected i32)",
                   R"(invalid value: integer `2147483648`, expected i32 at line 1 column 20)"},
        RecordCase{"F64Negative", readers<Scalars>, R"({"ratio":-1})",
                   R"(ok {"flag":null,"small":null,"count":null,"big":null,"offset":null,"ratio":-1.0,"gain":null})",
                   R"(ok {"flag":null,"small":null,"count":null,"big":null,"offset":null,"ratio":-1.0,"gain":null})"},
        RecordCase{"F64Whole", readers<Scalars>, R"({"ratio": 7 ,"x":1})",
                   R"(ok {"flag":null,"small":null,"count":null,"big":null,"offset":null,"ratio":7.0,"gain":null})",
                   R"(ok {"flag":null,"small":null,"count":null,"big":null,"offset":null,"ratio":7.0,"gain":null})"},
        RecordCase{
            "F64Fraction", readers<Scalars>, R"({"ratio":265.1999816894531})",
            R"(ok {"flag":null,"small":null,"count":null,"big":null,"offset":null,"ratio":265.1999816894531,"gain":null})",
            R"(ok {"flag":null,"small":null,"count":null,"big":null,"offset":null,"ratio":265.1999816894531,"gain":null})"},
        RecordCase{"F64Exponent", readers<Scalars>, R"({"ratio":1E+2})",
                   R"(ok {"flag":null,"small":null,"count":null,"big":null,"offset":null,"ratio":100.0,"gain":null})",
                   R"(ok {"flag":null,"small":null,"count":null,"big":null,"offset":null,"ratio":100.0,"gain":null})"},
        RecordCase{"F64Underflow", readers<Scalars>, R"({"ratio":1e-400})",
                   R"(ok {"flag":null,"small":null,"count":null,"big":null,"offset":null,"ratio":0.0,"gain":null})",
                   R"(ok {"flag":null,"small":null,"count":null,"big":null,"offset":null,"ratio":0.0,"gain":null})"},
        RecordCase{"F64Overflow", readers<Scalars>, R"({"ratio":1e400})",
                   R"(syntax: number out of range at line 1 column 14)", R"(number out of range at line 1 column 14)"},
        RecordCase{"F64PointAlone", readers<Scalars>, R"({"ratio":1.})",
                   R"(syntax: invalid number at line 1 column 12)", R"(invalid number at line 1 column 12)"},
        RecordCase{"F64ExponentAlone", readers<Scalars>, R"({"ratio":2.5e})",
                   R"(syntax: invalid number at line 1 column 14)", R"(invalid number at line 1 column 14)"},
        RecordCase{
            "F64WholeBeyond53Bits", readers<Scalars>, R"({"ratio":9007199254740993})",
            R"(ok {"flag":null,"small":null,"count":null,"big":null,"offset":null,"ratio":9007199254740992.0,"gain":null})",
            R"(ok {"flag":null,"small":null,"count":null,"big":null,"offset":null,"ratio":9007199254740992.0,"gain":null})"},
        RecordCase{
            "F64WholeBeyond64Bits", readers<Scalars>, R"({"ratio":12345678901234567890123})",
            R"(ok {"flag":null,"small":null,"count":null,"big":null,"offset":null,"ratio":1.2345678901234568e22,"gain":null})",
            R"(ok {"flag":null,"small":null,"count":null,"big":null,"offset":null,"ratio":1.2345678901234568e22,"gain":null})"},
        RecordCase{"F64RunOn", readers<Scalars>, R"({"ratio":0.5]})",
                   R"(syntax: expected `,` or `}` at line 1 column 13)", R"(expected `,` or `}` at line 1 column 13)"},
        RecordCase{"F32Fraction", readers<Scalars>, R"({"gain":0.1})",
                   R"(ok {"flag":null,"small":null,"count":null,"big":null,"offset":null,"ratio":null,"gain":0.1})",
                   R"(ok {"flag":null,"small":null,"count":null,"big":null,"offset":null,"ratio":null,"gain":0.1})"},
        RecordCase{
            "F32WholeRounded", readers<Scalars>, R"({"gain":16777217})",
            R"(ok {"flag":null,"small":null,"count":null,"big":null,"offset":null,"ratio":null,"gain":16777216.0})",
            R"(ok {"flag":null,"small":null,"count":null,"big":null,"offset":null,"ratio":null,"gain":16777216.0})"}),
    test::RowName{});

// For 2 this gives [[]], and for 0 an empty string. The parentheses matter: with braces the
// arguments would be taken as a list of characters and not as a count and a fill character.
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// The message is level 1, so 126 nested arrays as its payload end at level
// 127, and a 127th array is at level 128.
TEST(RecordDepth, DeclaredValuesNestTo127Levels) {
  // Ends right before the payload value, so the bracket numbered n of the payload stands at column
  // head.size() + n.
  const std::string head = R"({"metadata":{"message_id":"m","cost":1},"payload":)";
  EXPECT_TRUE(Message::read_json_text(head + nested(126) + "}"));
  auto too_deep = Message::read_json_text(head + nested(127) + "}");
  // The error text is read next, which makes sense only for a failed result, so the test stops
  // here if the read succeeded.
  ASSERT_FALSE(too_deep);
  // The limit is reported at the bracket that crosses it. The head is 50 characters long, so the
  // 127th bracket is at column 177; working it out from the size keeps the check right if the head
  // is edited.
  EXPECT_EQ(too_deep.error(), "recursion limit exceeded at line 1 column " + std::to_string(head.size() + 127));
}

TEST(RecordDepth, UndeclaredValuesAreSkippedAtAnyDepth) {
  // Far more levels than the 127 allowed for declared values, so the test fails if skipped values
  // are counted against that limit. A skipper that recursed for each level would also risk running
  // out of stack here.
  const std::string deep = nested(200000);
  // The declared key comes after the deep value, so reading it shows that the skip ended at
  // exactly the matching bracket.
  auto read = Transport::read_json_text(R"({"x":)" + deep + R"(,"method":"m"})");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->method, "m");

  auto unclosed = Transport::read_json_text(R"({"method":"m","x":)" + std::string(200000, '['));
  ASSERT_FALSE(unclosed);
  // The text before the brackets is 18 characters long, so the 200000 brackets end at column
  // 200018, the last character of the input. The message says list because the innermost open
  // container is an array.
  EXPECT_EQ(unclosed.error(), "EOF while parsing a list at line 1 column 200018");
}

TEST(RecordDepth, DeepDeclaredListsFailCleanly) {
  // No record surrounds the list here, so the outer array is itself level 1 and the bracket at
  // column 128 is the first one too deep. The reader must stop there, without going on to find
  // that the input is never closed.
  auto read = read_text<std::vector<Json>>(std::string(100000, '['));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "recursion limit exceeded at line 1 column 128");
}

TEST(RecordCommandTable, ReadsThroughTheSharedConversion) {
  auto parsed = parse(R"({"method":"m","session_id":"s"})");
  ASSERT_TRUE(parsed);
  auto transport = read<Transport>(*parsed);
  ASSERT_TRUE(transport) << transport.error();
  // Comparing the optional directly with the text also covers the empty case, which compares
  // unequal and fails the check without being dereferenced.
  EXPECT_EQ(transport->session_id, "s");
  // The first element is a valid record, so the failure must come from the second. The message
  // names the type expected of an element, but not its index, and has no position because it is
  // read from values.
  auto list = read<std::vector<Transport>>(Json::array({*parsed, 5}));
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error(), "invalid type: integer `5`, expected struct Transport");
}

// Declared fields are enough for the shared conversion and the writer; the
// Record base only adds the three entry points.
struct Plain {
  // The narrow type sets the range checked below: 70000 is above 65535 and gives an invalid value
  // error.
  std::uint16_t port = 0;
  std::optional<std::string> password;

  static constexpr std::string_view json_name = "Plain";
  static constexpr auto json_fields() {
    return std::tuple{field("port", &Plain::port), field("password", &Plain::password).omit_if_absent()};
  }
};

TEST(RecordWithoutBase, ReadsAndWrites) {
  auto plain = read<Plain>(Json::object({{"port", 4455}}));
  ASSERT_TRUE(plain) << plain.error();
  // The password was not given and is marked omit_if_absent, so the output has no key for it and
  // not a null.
  EXPECT_EQ(dump(write(*plain)), R"({"port":4455})");
  EXPECT_EQ(read<Plain>(Json::object({{"port", 70000}})).error(), "invalid value: integer `70000`, expected u16");
  // Without the base there is no read_json_text member, so the text is read through the free
  // function, which needs just the name and the fields.
  auto from_text = read_record_text<Plain>(R"({"port":1,"password":"p"})");
  ASSERT_TRUE(from_text) << from_text.error();
  EXPECT_EQ(from_text->password, "p");
}

// There are two ways to write a record: straight to text, or as a tree that is then dumped.
// Comparing them means that a change to the form of numbers, escapes or absent fields in one must
// be made in the other.
TEST(RecordWriter, TextWithoutTheTreeIsTheTreesText) {
  // Nested records, optionals present, null and omitted, escapes, enums,
  // floats and an arbitrary value.
  const Settings settings{.mode = Mode::Step, .tags = {"a", "q\"\n\xff"}, .gain = 0.1, .limit = 7};
  // Members not named take their initializers, so this is mode Default, no tags and gain 1.5. It
  // covers the empty list and the null limit.
  const Settings empty{.limit = std::nullopt};
  const Lenient lenient{.transport = Transport{.method = "m", .session_id = std::nullopt}, .note = std::nullopt};
  // Both optionals are empty and the first field is the one left out, so the writer must not put a
  // comma before the first key it does write.
  const Lenient bare{};
  // The unnamed reconnect_url is an empty optional in the middle of the nested record and is
  // written as null there.
  const Welcome welcome{.session = {.id = "i", .status = "s", .keepalive = 10, .connected_at = "t"}};
  const Message message{.metadata = {.message_id = "x", .cost = 3}, .payload = Json::parse(R"({"k":[1,2.5,null]})")};
  const Plain plain{.port = 1};
  // One tag holds a quote, a newline and the byte 0xFF, which is not valid UTF-8, so the direct
  // writer has to treat escapes and bad bytes just as the dump does.
  EXPECT_EQ(write_record_text(settings), dump(write_record(settings)));
  EXPECT_EQ(write_record_text(empty), dump(write_record(empty)));
  EXPECT_EQ(write_record_text(lenient), dump(write_record(lenient)));
  EXPECT_EQ(write_record_text(bare), dump(write_record(bare)));
  // Agreement alone would also pass if both writers were wrong in the same way, so this case is
  // pinned to its literal text as well.
  EXPECT_EQ(write_record_text(bare), R"({"note":null})");
  EXPECT_EQ(write_record_text(welcome), dump(write_record(welcome)));
  EXPECT_EQ(write_record_text(message), dump(write_record(message)));
  EXPECT_EQ(write_record_text(plain), R"({"port":1})");
}

TEST(RecordWriter, WritesFieldsInDeclaredOrderWithFloatForms) {
  // A gain of 2.0 checks that a whole float keeps its decimal point on output, which lets it read
  // back as a float.
  Settings settings{.mode = Mode::Step, .tags = {"x"}, .gain = 2.0, .limit = std::nullopt};
  EXPECT_EQ(dump(settings.write_json()), R"({"mode":"Step","tags":["x"],"gain":2.0,"limit":null,"only":"Default"})");
  // Both optionals are filled here, the opposite of the bare record above, so the transport key
  // must appear, and in its declared place before note.
  Lenient lenient{.transport = Transport{.method = "a", .session_id = "b"}, .note = "n"};
  EXPECT_EQ(dump(write(lenient)), R"({"transport":{"method":"a","session_id":"b"},"note":"n"})");
}

}  // namespace
}  // namespace lumisk::json
