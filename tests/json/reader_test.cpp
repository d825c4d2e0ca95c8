// Strict conversions of parsed values, and the writer's text.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>

#include "json/json.h"
#include "json/parse.h"
#include "json/record.h"
#include "support/row_name.h"

namespace lumisk::json {
namespace {

// "ok <written value>" or the failure text of reading `text` as T.
template <class T>
std::string read_as(std::string_view text) {
  // Runs the whole way from text to text: parse, read as T, write, dump. A failure to parse gets
  // the prefix "syntax: ", so a mistake in a row's text cannot pass for a refused conversion,
  // whose message comes without a prefix.
  auto parsed = parse(text);
  if (!parsed) return "syntax: " + parsed.error();
  auto value = read<T>(*parsed);
  return value ? "ok " + dump(write(*value)) : value.error();
}

// Holds the reader as a function, because each row may convert to another type: read_as<T> has the
// same signature whatever T is, so one table can mix them.
struct ConversionCase {
  std::string name;
  std::function<std::string(std::string_view)> read;
  std::string text;
  std::string expected;
};

// The Integers and the Others table both run through this one suite.
class ConversionTest : public testing::TestWithParam<ConversionCase> {};

TEST_P(ConversionTest, ConvertsOrNamesWhatWasFound) {
  EXPECT_EQ(GetParam().read(GetParam().text), GetParam().expected);
}

using Pair = std::pair<double, double>;

// Two messages tell the failures apart: "invalid value" is an integer outside the range of the
// type, "invalid type" is something that is not an integer at all. A float is refused even when it
// is whole, as with 2.0 and 1e2, and "-0" counts as a float because the parser keeps its sign. The
// limits are tested on both sides: 65535 fits u16 and 70000 does not. A float in a message is
// written out in full, 18446744073709552000.0, where the writer would use an exponent.
INSTANTIATE_TEST_SUITE_P(
    Integers, ConversionTest,
    testing::Values(
        ConversionCase{"U16Max", read_as<std::uint16_t>, "65535", "ok 65535"},
        ConversionCase{"U16TooLarge", read_as<std::uint16_t>, "70000", "invalid value: integer `70000`, expected u16"},
        ConversionCase{"U16Negative", read_as<std::uint16_t>, "-1", "invalid value: integer `-1`, expected u16"},
        ConversionCase{"U16Fraction", read_as<std::uint16_t>, "2.5",
                       "invalid type: floating point `2.5`, expected u16"},
        ConversionCase{"I32Fraction", read_as<std::int32_t>, "2.5", "invalid type: floating point `2.5`, expected i32"},
        ConversionCase{"I32WholeFloat", read_as<std::int32_t>, "2.0",
                       "invalid type: floating point `2.0`, expected i32"},
        ConversionCase{"I32Exponent", read_as<std::int32_t>, "1e2",
                       "invalid type: floating point `100.0`, expected i32"},
        ConversionCase{"I32String", read_as<std::int32_t>, R"("3")", R"(invalid type: string "3", expected i32)"},
        ConversionCase{"I32Null", read_as<std::int32_t>, "null", "invalid type: null, expected i32"},
        ConversionCase{"I32Negative", read_as<std::int32_t>, "-7", "ok -7"},
        ConversionCase{"I32BelowRange", read_as<std::int32_t>, "-2147483649",
                       "invalid value: integer `-2147483649`, expected i32"},
        ConversionCase{"I32AboveRange", read_as<std::int32_t>, "2147483648",
                       "invalid value: integer `2147483648`, expected i32"},
        ConversionCase{"I64Min", read_as<std::int64_t>, "-9223372036854775808", "ok -9223372036854775808"},
        ConversionCase{"I64AboveRange", read_as<std::int64_t>, "9223372036854775808",
                       "invalid value: integer `9223372036854775808`, expected i64"},
        ConversionCase{"U64Max", read_as<std::uint64_t>, "18446744073709551615", "ok 18446744073709551615"},
        ConversionCase{"U64BeyondIsFloat", read_as<std::uint64_t>, "18446744073709551616",
                       "invalid type: floating point `18446744073709552000.0`, expected u64"},
        ConversionCase{"U32NegativeZero", read_as<std::uint32_t>, "-0",
                       "invalid type: floating point `-0.0`, expected u32"},
        ConversionCase{"U8Boolean", read_as<std::uint8_t>, "true", "invalid type: boolean `true`, expected u8"}),
    test::RowName{});

// A double takes an integer, and is then written as a float: 5 gives 5.0. The largest u64 has no
// exact double and is rounded. A boolean or a string is not turned into a number, nor 1 into a
// boolean. An error inside an optional or a vector is that of the element, without its place. For
// a pair, elements are read before the length is settled: ["a"] is both too short and of the wrong
// type, and the type is what gets reported. The map comes back sorted because std::map orders its
// keys.
INSTANTIATE_TEST_SUITE_P(
    Others, ConversionTest,
    testing::Values(
        ConversionCase{"F64FromInteger", read_as<double>, "5", "ok 5.0"},
        ConversionCase{"F64FromNegativeInteger", read_as<double>, "-3", "ok -3.0"},
        ConversionCase{"F64FromU64", read_as<double>, "18446744073709551615", "ok 1.8446744073709552e19"},
        ConversionCase{"F64Boolean", read_as<double>, "true", "invalid type: boolean `true`, expected f64"},
        ConversionCase{"F64String", read_as<double>, R"("1.5")", R"(invalid type: string "1.5", expected f64)"},
        ConversionCase{"F32Shortest", read_as<float>, "0.9", "ok 0.9"},
        ConversionCase{"StringFromInteger", read_as<std::string>, "3", "invalid type: integer `3`, expected a string"},
        ConversionCase{"StringNull", read_as<std::string>, "null", "invalid type: null, expected a string"},
        ConversionCase{"StringSequence", read_as<std::string>, "[1]", "invalid type: sequence, expected a string"},
        ConversionCase{"StringMap", read_as<std::string>, "{}", "invalid type: map, expected a string"},
        ConversionCase{"StringNamedWithEscapes", read_as<bool>, R"("a\"b\n")",
                       R"(invalid type: string "a\"b\n", expected a boolean)"},
        ConversionCase{"BoolFromInteger", read_as<bool>, "1", "invalid type: integer `1`, expected a boolean"},
        ConversionCase{"OptionalNull", read_as<std::optional<std::uint32_t>>, "null", "ok null"},
        ConversionCase{"OptionalValue", read_as<std::optional<std::uint32_t>>, "7", "ok 7"},
        ConversionCase{"OptionalWrongType", read_as<std::optional<std::uint32_t>>, R"("x")",
                       R"(invalid type: string "x", expected u32)"},
        ConversionCase{"Vector", read_as<std::vector<std::uint8_t>>, "[1,2]", "ok [1,2]"},
        ConversionCase{"VectorBadElement", read_as<std::vector<std::uint8_t>>, "[1,300]",
                       "invalid value: integer `300`, expected u8"},
        ConversionCase{"VectorFromMap", read_as<std::vector<std::uint8_t>>, "{}",
                       "invalid type: map, expected a sequence"},
        ConversionCase{"MapSortsKeys", read_as<std::map<std::string, bool>>, R"({"b":true,"a":false})",
                       R"(ok {"a":false,"b":true})"},
        ConversionCase{"MapFromSequence", read_as<std::map<std::string, bool>>, "[]",
                       "invalid type: sequence, expected a map"},
        ConversionCase{"Pair", read_as<Pair>, "[-1,1]", "ok [-1.0,1.0]"},
        ConversionCase{"PairShort", read_as<Pair>, "[1]", "invalid length 1, expected a tuple of size 2"},
        ConversionCase{"PairLong", read_as<Pair>, "[1,2,3]", "invalid length 3, expected fewer elements in array"},
        ConversionCase{"PairBadElementFirst", read_as<Pair>, R"(["a"])", R"(invalid type: string "a", expected f64)"},
        ConversionCase{"AnyValue", read_as<Json>, R"({"z":[null]})", R"(ok {"z":[null]})"}),
    test::RowName{});

// Starts from a value and not from text, so a row can hold what no JSON text gives, such as NaN or
// bytes that are not UTF-8.
struct WriteCase {
  std::string name;
  Json value;
  std::string expected;
};

// Used by the Numbers and the Texts table, which test the writer without the parser.
class WriteTest : public testing::TestWithParam<WriteCase> {};

TEST_P(WriteTest, WritesCompactText) { EXPECT_EQ(dump(GetParam().value), GetParam().expected); }

// JSON has no way to write NaN, so the rows that use this expect null.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Floats are written with the fewest digits that read back as the same value, and with a fraction
// when they are whole. Very large and very small ones change to an exponent: 1e15 is still written
// out and 1e16 is not, 0.00001 is and 1e-7 is not. The width matters: 0.9f written as a float is
// 0.9, but widened to double first it is 0.8999999761581421. NaN and infinity become null, also
// when the value was made without write_f64.
INSTANTIATE_TEST_SUITE_P(
    Numbers, WriteTest,
    testing::Values(WriteCase{"WholeFloatHasFraction", write_f64(2.0), "2.0"},
                    WriteCase{"ShortestFloat", write_f64(0.1 + 0.2), "0.30000000000000004"},
                    WriteCase{"LargeFloatExponent", write_f64(1e21), "1e21"},
                    WriteCase{"SixteenDigitsPlain", write_f64(1e15), "1000000000000000.0"},
                    WriteCase{"SeventeenDigitsExponent", write_f64(1e16), "1e16"},
                    WriteCase{"ExponentWithFraction", write_f64(1.5e300), "1.5e300"},
                    WriteCase{"SmallPlain", write_f64(0.00001), "0.00001"},
                    WriteCase{"SmallExponent", write_f64(1e-7), "1e-7"},
                    WriteCase{"SmallExponentWithFraction", write_f64(-1.5e-7), "-1.5e-7"},
                    WriteCase{"NegativeZero", write_f64(-0.0), "-0.0"}, WriteCase{"NanIsNull", write_f64(nan), "null"},
                    WriteCase{"InfinityIsNull", write_f64(-std::numeric_limits<double>::infinity()), "null"},
                    WriteCase{"RawNanIsNull", Json(nan), "null"}, WriteCase{"F32Shortest", write_f32(0.9f), "0.9"},
                    WriteCase{"F32Widened", write_f64(static_cast<double>(0.9f)), "0.8999999761581421"},
                    WriteCase{"U64Max", Json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
                    WriteCase{"I64Min", Json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"}),
    test::RowName{});

INSTANTIATE_TEST_SUITE_P(
    Texts, WriteTest,
    testing::Values(WriteCase{"Escapes", Json("\"\\\n\r\t\b\f\x01\x1f/"), R"("\"\\\n\r\t\b\f\u0001\u001f/")"},
                    WriteCase{"NonAsciiKept", Json("caf\xC3\xA9 \xF0\x9F\x8E\xAE"), "\"caf\xC3\xA9 \xF0\x9F\x8E\xAE\""},
                    WriteCase{"InvalidUtf8Replaced",
                              Json("a\xFF"
                                   "b\xC3"),
                              "\"a\xEF\xBF\xBD"
                              "b\xEF\xBF\xBD\""},
                    WriteCase{"InvalidUtf8InKey", Json::object({{"k\xFE", 1}}), "{\"k\xEF\xBF\xBD\":1}"},
                    WriteCase{"InsertionOrder", Json::object({{"b", 1}, {"a", Json::array({true, nullptr})}}),
                              R"({"b":1,"a":[true,null]})"},
                    WriteCase{"SortedKeys",
                              sorted_keys(Json::object(
                                  {{"b", 1}, {"\xC3\xA9", 2}, {"B", 3}, {"a", Json::object({{"y", 1}, {"x", 2}})}})),
                              "{\"B\":3,\"a\":{\"x\":2,\"y\":1},\"b\":1,\"\xC3\xA9\":2}"},
                    WriteCase{"SortedKeysInsideArrays", sorted_keys(Json::array({Json::object({{"b", 1}, {"a", 2}})})),
                              R"([{"a":2,"b":1}])"}),
    test::RowName{});

// A double too large for a float is no error, unlike an integer too large for its type.
TEST(FloatConversion, BeyondF32RangeIsTheInfinityOfItsSign) {
  EXPECT_EQ(read<float>(Json(1e300)), std::numeric_limits<float>::infinity());
  EXPECT_EQ(read<float>(Json(-1e300)), -std::numeric_limits<float>::infinity());
  // This is the largest float written as a double. It has to stay finite, which puts the edge in
  // the right place.
  EXPECT_EQ(read<float>(Json(3.4028234663852886e38)), std::numeric_limits<float>::max());
}

// The indented form keeps the compact form's number format, as 2.0 shows, and adds a space after
// the colon. Empty containers stay on one line at whatever depth: one is inside the array, the
// other directly in the object.
TEST(DumpPretty, IndentsTwoSpacesAndKeepsEmptyContainersShort) {
  const Json value = Json::object({{"a", 1}, {"b", Json::array({2.0, Json::object()})}, {"c", Json::array()}});
  EXPECT_EQ(dump_pretty(value), "{\n  \"a\": 1,\n  \"b\": [\n    2.0,\n    {}\n  ],\n  \"c\": []\n}");
}

// The text is already in the form the writer uses, without spaces and with the shortest digits, so
// it must come back byte for byte. It mixes plain floats, exponents in both directions and
// integers: 5 must not return as 5.0, and the largest u64 must not pass through a double.
TEST(DumpRoundTrip, ParsedTextWritesBackTheSameNumbers) {
  const std::string text = R"([0.1,1e-7,1e21,123456789.123,-2.5e-300,5,-5,18446744073709551615])";
  auto parsed = parse(text);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(dump(*parsed), text);
}

}  // namespace
}  // namespace lumisk::json
