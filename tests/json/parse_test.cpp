/*
 * Turns JSON text into a value and back, and compares the result as one string: the compact text
 * of the value, or "error: " and the parser's message. Two tables feed the same parameterised
 * test, one with texts that parse and one with texts that fail at a stated line and column. The
 * tests after them cover what a table row shows poorly: special bytes at shifting offsets,
 * repeated keys in a large object, and nesting far beyond the limit. Positions matter throughout:
 * columns count bytes from 1, and a newline starts the next line at column 0.
 */
#include "json/parse.h"
#include "support/row_name.h"

#include <gtest/gtest.h>

#include <string>

namespace lumisk::json {
namespace {

// The compact text of the parsed value, or the failure text.
std::string outcome(std::string_view text) {
  // The prefix keeps the two results apart: a value that is a string is written in quotes, so no
  // written value can begin with error.
  auto parsed = parse(text);
  return parsed ? dump(*parsed) : "error: " + parsed.error();
}

// One text and the outcome it must have. The name goes to test::RowName for the name of the
// generated test; gtest wants such names unique within a table and made of letters, digits and
// underscores.
struct ParseCase {
  std::string name;
  std::string text;
  std::string expected;
};

class ParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, ReadsOrFailsAtThePosition) { EXPECT_EQ(outcome(GetParam().text), GetParam().expected); }

// The brackets meet in the middle, so the innermost array is empty and the level at column n is
// level n.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Each level opens with five characters, so level n begins at column 5(n - 1) + 1: level 128 is at
// 5 * 127 + 1 = 636, the column expected in the error table.
std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
  // The innermost key needs a value, or the text would fail for another reason than its depth.
  text += "1";
  text += std::string(depth, '}');
  return text;
}

// Most rows come back as written; the others show a rule. Integers stay integers up to the limits
// of 64 bits, and one step beyond, such as 18446744073709551616, gives a float. "-0" is a float
// too, since an integer would lose the sign. A fraction or an exponent makes a float even when the
// value is whole: 1e2 is written 100.0. Too small a number becomes zero with its sign and is no
// error. An escaped slash comes back plain, and 127 levels of nesting are still accepted.
INSTANTIATE_TEST_SUITE_P(
    Values, ParseTest,
    testing::Values(
        ParseCase{"Null", "null", "null"}, ParseCase{"True", " true ", "true"},
        ParseCase{"False", "\tfalse\r\n", "false"}, ParseCase{"String", R"("a b")", R"("a b")"},
        ParseCase{"Escapes", R"("\"\\\/\b\f\n\r\t")", R"("\"\\/\b\f\n\r\t")"},
        ParseCase{"UnicodeEscape", R"("\u00e9\u20AC")", "\"\xC3\xA9\xE2\x82\xAC\""},
        ParseCase{"SurrogatePair", R"("\uD83D\uDE00")", "\"\xF0\x9F\x98\x80\""},
        ParseCase{"Utf8Kept", "\"caf\xC3\xA9\"", "\"caf\xC3\xA9\""},
        ParseCase{"EscapedNul", R"("a\u0000b")", R"("a\u0000b")"}, ParseCase{"Unsigned", "5", "5"},
        ParseCase{"Negative", "-5", "-5"}, ParseCase{"U64Max", "18446744073709551615", "18446744073709551615"},
        ParseCase{"BeyondU64IsFloat", "18446744073709551616", "1.8446744073709552e19"},
        ParseCase{"I64Min", "-9223372036854775808", "-9223372036854775808"},
        ParseCase{"BelowI64IsFloat", "-9223372036854775809", "-9.223372036854776e18"},
        ParseCase{"NegativeZeroIsFloat", "-0", "-0.0"}, ParseCase{"Zero", "0", "0"},
        ParseCase{"FractionIsFloat", "1.0", "1.0"}, ParseCase{"ExponentIsFloat", "1e2", "100.0"},
        ParseCase{"ExponentSigns", "[1E+2,25e-1]", "[100.0,2.5]"}, ParseCase{"TinyUnderflowsToZero", "1e-400", "0.0"},
        ParseCase{"NegativeTinyUnderflows", "-1e-400", "-0.0"},
        ParseCase{"ManyDigitsFraction", "0.30000000000000004440892098500626", "0.30000000000000004"},
        ParseCase{"ObjectKeepsOrder", R"({"b":1,"a":[true,null],"c":{}})", R"({"b":1,"a":[true,null],"c":{}})"},
        ParseCase{"RepeatedKeyKeepsLast", R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
        ParseCase{"EmptyContainers", " [ ] ", "[]"},
        ParseCase{"Level127Arrays", nested_arrays(127), nested_arrays(127)},
        ParseCase{"Level127Objects", nested_objects(127), nested_objects(127)}),
    test::RowName{});

INSTANTIATE_TEST_SUITE_P(
    Errors, ParseTest,
    testing::Values(
        ParseCase{"Empty", "", "error: EOF while parsing a value at line 1 column 0"},
        ParseCase{"OnlySpace", "   ", "error: EOF while parsing a value at line 1 column 3"},
        ParseCase{"NotAValue", "x", "error: expected value at line 1 column 1"},
        ParseCase{"TrailingCharacters", "[1] x", "error: trailing characters at line 1 column 5"},
        ParseCase{"TwoValues", "1 2", "error: trailing characters at line 1 column 3"},
        ParseCase{"TrailingCommaInArray", "[1,]", "error: trailing comma at line 1 column 4"},
        ParseCase{"MissingComma", "[1 2]", "error: expected `,` or `]` at line 1 column 4"},
        ParseCase{"UnclosedArray", "[", "error: EOF while parsing a list at line 1 column 1"},
        ParseCase{"ArrayEndsAfterComma", "[1,", "error: EOF while parsing a value at line 1 column 3"},
        ParseCase{"KeyNotString", "{1:2}", "error: key must be a string at line 1 column 2"},
        ParseCase{"SecondKeyNotString", R"({"a":1,2:3})", "error: key must be a string at line 1 column 8"},
        ParseCase{"MissingColon", R"({"a" 1})", "error: expected `:` at line 1 column 6"},
        ParseCase{"MissingObjectComma", R"({"a":1 "b":2})", "error: expected `,` or `}` at line 1 column 8"},
        ParseCase{"TrailingCommaInObject", R"({"a":1,})", "error: trailing comma at line 1 column 8"},
        ParseCase{"UnclosedObject", "{", "error: EOF while parsing an object at line 1 column 1"},
        ParseCase{"ObjectEndsAfterKey", R"({"a")", "error: EOF while parsing an object at line 1 column 4"},
        ParseCase{"ObjectEndsAfterColon", R"({"a":)", "error: EOF while parsing a value at line 1 column 5"},
        ParseCase{"UnclosedString", R"("abc)", "error: EOF while parsing a string at line 1 column 4"},
        ParseCase{"InvalidEscape", R"("a\qb")", "error: invalid escape at line 1 column 4"},
        ParseCase{"ShortHexEscape", R"("\u12")", "error: EOF while parsing a string at line 1 column 6"},
        ParseCase{"BadHexEscape", R"("\uZZZZ")", "error: invalid escape at line 1 column 7"},
        ParseCase{"LoneTrailingSurrogate", R"("\uDC00")",
                  "error: lone leading surrogate in hex escape at line 1 column 7"},
        ParseCase{"LeadingSurrogateAlone", R"("\uD800")", "error: unexpected end of hex escape at line 1 column 8"},
        ParseCase{"LeadingSurrogateThenOther", R"("\uD800\u0041")",
                  "error: lone leading surrogate in hex escape at line 1 column 13"},
        ParseCase{"ControlCharacter", "\"a\x01\"",
                  "error: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        ParseCase{"RawNewlineInString", "\"a\nb\"",
                  "error: control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        ParseCase{"InvalidUtf8", "\"a\xFF\"", "error: invalid unicode code point at line 1 column 3"},
        ParseCase{"TruncatedUtf8", "\"\xE2\x82\"", "error: invalid unicode code point at line 1 column 2"},
        ParseCase{"EncodedSurrogate", "\"\xED\xA0\x80\"", "error: invalid unicode code point at line 1 column 2"},
        ParseCase{"LeadingZero", "01", "error: invalid number at line 1 column 2"},
        ParseCase{"PointWithoutDigits", "1.x", "error: invalid number at line 1 column 3"},
        ParseCase{"EndsAfterPoint", "1.", "error: EOF while parsing a value at line 1 column 2"},
        ParseCase{"ExponentWithoutDigits", "1ex", "error: invalid number at line 1 column 3"},
        ParseCase{"EndsAfterExponent", "1e", "error: EOF while parsing a value at line 1 column 2"},
        ParseCase{"LoneMinus", "-", "error: EOF while parsing a value at line 1 column 1"},
        ParseCase{"MinusWithoutDigits", "-x", "error: invalid number at line 1 column 2"},
        ParseCase{"PlusSign", "+1", "error: expected value at line 1 column 1"},
        ParseCase{"OutOfRange", "1e400", "error: number out of range at line 1 column 5"},
        ParseCase{"NegativeOutOfRange", "[-1.5e309]", "error: number out of range at line 1 column 9"},
        ParseCase{"ShortLiteral", "nul", "error: EOF while parsing a value at line 1 column 3"},
        ParseCase{"WrongLiteral", "nulx", "error: expected ident at line 1 column 4"},
        ParseCase{"Capitalised", "True", "error: expected value at line 1 column 1"},
        ParseCase{"PositionOnLaterLine", "{\n  \"a\": 1,\n  \"b\" 2\n}", "error: expected `:` at line 3 column 7"},
        ParseCase{"Level128Arrays", nested_arrays(128), "error: recursion limit exceeded at line 1 column 128"},
        ParseCase{"Level128Objects", nested_objects(128), "error: recursion limit exceeded at line 1 column 636"},
        ParseCase{"HostileDepth", std::string(100000, '['), "error: recursion limit exceeded at line 1 column 128"}),
    test::RowName{});

// A string's plain bytes are stepped over eight at a time: wherever its
// first special byte falls, within a word or across two, it reads the same.
TEST(ParseString, SpecialBytesAreFoundAtEveryPosition) {
  // Twenty lengths move the special byte through two whole words of eight and into a third,
  // whatever the offset at which the first word begins.
  for (std::size_t plain = 0; plain < 20; ++plain) {
    const std::string head(plain, 'a');
    // The opening quote is column 1 and the plain bytes follow, so the special byte is at plain +
    // 2: after seven letters it is the ninth byte.
    const std::string column = std::to_string(plain + 2);
    // The name appears only in the failure message, together with the number of plain bytes.
    struct Row {
      const char* name;
      std::string text;
      std::string expected;
    };
    // The letters after the escape and after the UTF-8 character show that reading goes on
    // correctly behind a special byte. The unclosed string has no such byte, so its error is at
    // the last letter, plain + 1, or at the quote when there are no letters.
    const Row rows[] = {
        {"the end", "\"" + head + "\"", "\"" + head + "\""},
        {"an escape", "\"" + head + "\\nzz\"", "\"" + head + "\\nzz\""},
        {"two bytes of UTF-8", "\"" + head + "\xC3\xA9zz\"", "\"" + head + "\xC3\xA9zz\""},
        {"a control character", "\"" + head + "\x01zz\"",
         "error: control character (\\u0000-\\u001F) found while parsing a string at line 1 column " + column},
        {"not UTF-8", "\"" + head + "\xFFzz\"", "error: invalid unicode code point at line 1 column " + column},
        {"no end", "\"" + head, "error: EOF while parsing a string at line 1 column " + std::to_string(plain + 1)},
    };
    for (const auto& row : rows) EXPECT_EQ(outcome(row.text), row.expected) << row.name << " after " << plain;
  }
}

// A repeated key takes the new value but keeps its old place. Forty keys precede the repeats, so
// the rule is checked on an object of some size and not just on the two keys of the table row.
TEST(ParseObject, ManyKeysKeepFirstPlaceAndLastValue) {
  std::string text = "{";
  for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // Completes the text after the loop's last comma. Two of the three keys are repeats, so 40 + 1 =
  // 41 entries remain.
  text += R"("k5":"again","k39":"end","new":true})";
  auto parsed = parse(text);
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_EQ(parsed->size(), 41u);
  auto it = parsed->begin();
  // Entry 5 held k5 before the repeat; finding it there with the new value shows that it was
  // neither moved nor added a second time.
  std::advance(it, 5);
  EXPECT_EQ(it.key(), "k5");
  EXPECT_EQ(*it, "again");
  EXPECT_EQ((*parsed)["k39"], "end");
  EXPECT_EQ(parsed->items().begin().key(), "k0");
  // The repeated k39 comes before "new" in the text, and the new key goes to the end, behind the
  // forty others.
  EXPECT_EQ(std::prev(parsed->end()).key(), "new");
}

// Opens 200000 levels, objects and arrays in turn, and closes none. Both kinds count towards one
// limit; with a limit for each, this text would get twice as deep.
TEST(ParseObject, DeepInputFailsWithoutExhaustingTheStack) {
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "{\"a\":[";
  auto parsed = parse(text);
  ASSERT_FALSE(parsed);
  // Six characters open two levels, so level 128 is the 64th square bracket, at column 64 * 6 =
  // 384.
  EXPECT_EQ(parsed.error(), "recursion limit exceeded at line 1 column 384");
}

}  // namespace
}  // namespace lumisk::json
