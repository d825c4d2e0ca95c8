/*
 * Pins the exact text that the JSON text helpers produce for floating-point numbers, strings,
 * optionals, error kinds, versions and lists. Rows call the helpers while GoogleTest builds its
 * parameter lists, so the one test body has only two finished strings to compare. Both suites
 * share that body: Display covers the plain number forms, Debug the quoted and wrapped ones. A
 * helper that throws does so during test registration, before a test has started.
 */
#include "json/text_forms.h"
#include "support/row_name.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace lumisk::json {
namespace {

// One comparison, with no input column: the call that made the text stands in the row itself,
// which lets helpers with different argument types share one table.
struct FormCase {
  // Has to differ from the other names in the same suite and use only letters, digits and
  // underscores if it becomes part of the GoogleTest name.
  std::string name;
  // Already formatted when the row is built; the test body calls no helper.
  std::string actual;
  std::string expected;
};

class TextFormTest : public testing::TestWithParam<FormCase> {};

TEST_P(TextFormTest, WritesTheFixedForm) { EXPECT_EQ(GetParam().actual, GetParam().expected); }

// Inside this namespace the name hides a global nan function that <cmath> may declare.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Display forms write out the digits without an exponent: 1e21 becomes a 1 and 21 zeros, and the
// largest double fills 309 digits. The smallest subnormal is "0.", 323 zeros and a 5, 326
// characters, so its row joins the first four to the one at index 325 and expects "0.005". The
// with_point form adds ".0" to a finite whole number but leaves NaN and infinities alone. The last
// two rows contrast 0.9f taken through its shortest decimal, 0.9, with a plain cast, which exposes
// the float's rounding as 0.8999999761581421.
INSTANTIATE_TEST_SUITE_P(
    Display, TextFormTest,
    testing::Values(
        FormCase{"F64One", display_f64(1.0), "1"}, FormCase{"F64Half", display_f64(0.5), "0.5"},
        FormCase{"F64NegativeHalf", display_f64(-2.5), "-2.5"},
        FormCase{"F64LargeHasNoExponent", display_f64(1e21), "1000000000000000000000"},
        FormCase{"F64SmallHasNoExponent", display_f64(1e-7), "0.0000001"},
        FormCase{"F64ShortestRoundTrip", display_f64(0.1 + 0.2), "0.30000000000000004"},
        FormCase{"F64Zero", display_f64(0.0), "0"}, FormCase{"F64NegativeZero", display_f64(-0.0), "-0"},
        FormCase{"F64Nan", display_f64(nan), "NaN"}, FormCase{"F64Inf", display_f64(inf), "inf"},
        FormCase{"F64NegativeInf", display_f64(-inf), "-inf"},
        FormCase{"F64Max", display_f64(std::numeric_limits<double>::max()),
                 "1797693134862315700000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                 "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                 "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                 "000000000"},
        FormCase{"F64Subnormal", display_f64(5e-324).substr(0, 4) + display_f64(5e-324).substr(325), "0.005"},
        FormCase{"F32Point9", display_f32(0.9f), "0.9"}, FormCase{"F32OnePointZeroOne", display_f32(1.01f), "1.01"},
        FormCase{"F32Whole", display_f32(3.0f), "3"},
        FormCase{"F32Nan", display_f32(std::numeric_limits<float>::quiet_NaN()), "NaN"},
        FormCase{"WithPointWhole", display_f64_with_point(2.0), "2.0"},
        FormCase{"WithPointFraction", display_f64_with_point(1.5), "1.5"},
        FormCase{"WithPointLarge", display_f64_with_point(1e21), "1000000000000000000000.0"},
        FormCase{"WithPointNan", display_f64_with_point(nan), "NaN"},
        FormCase{"WithPointInf", display_f64_with_point(-inf), "-inf"},
        FormCase{"ShortestF32AsF64", display_f64(shortest_f32_as_f64(0.9f)), "0.9"},
        FormCase{"WidenedF32", display_f64(static_cast<double>(0.9f)), "0.8999999761581421"}),
    test::RowName{});

INSTANTIATE_TEST_SUITE_P(
    Debug, TextFormTest,
    testing::Values(
        FormCase{"StrPlain", debug_str("abc"), R"("abc")"}, FormCase{"StrEmpty", debug_str(""), R"("")"},
        FormCase{"StrQuoteAndBackslash", debug_str(R"(C:\rec "x".mkv)"), R"("C:\\rec \"x\".mkv")"},
        FormCase{"StrNewlineReturnTab", debug_str("a\nb\rc\td"), R"("a\nb\rc\td")"},
        FormCase{"StrNul", debug_str(std::string_view("a\0b", 3)), R"("a\0b")"},
        FormCase{"StrEscapeCharacter", debug_str("\x1b[0m"), R"("\u{1b}[0m")"},
        FormCase{"StrOtherControl", debug_str("\x01\x7f"), R"("\u{1}\u{7f}")"},
        FormCase{"StrApostropheStays", debug_str("it's"), R"("it's")"},
        FormCase{"StrNonAsciiStays", debug_str("caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x8E\xAE"),
                 "\"caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x8E\xAE\""},
        FormCase{"StrC1Control", debug_str("\xC2\x85"), R"("\u{85}")"},
        FormCase{"StrZeroWidthSpace", debug_str("a\xE2\x80\x8B"), R"("a\u{200b}")"},
        FormCase{"StrInvalidUtf8", debug_str("a\xFF"), "\"a\xEF\xBF\xBD\""},
        FormCase{"StrCutSequenceIsOneReplacement", debug_str("a\xE2\x82z"), "\"a\xEF\xBF\xBDz\""},
        // Combining marks and variation selectors are printable: they stay,
        // joined to the character before them.
        FormCase{"StrCombiningAcuteStays", debug_str("e\u0301"), "\"e\u0301\""},
        FormCase{"StrEmojiPresentationStays", debug_str("\u2764\ufe0f"), "\"\u2764\ufe0f\""},
        FormCase{"StrDevanagariVowelSignStays", debug_str("\u0915\u093f"), "\"\u0915\u093f\""},
        FormCase{"StrNoBreakSpaceStays", debug_str("a\u00a0b"), "\"a\u00a0b\""},
        // Format characters, separators that break the line, private use.
        FormCase{"StrLineSeparator", debug_str("a\u2028b"), R"("a\u{2028}b")"},
        FormCase{"StrRightToLeftOverride", debug_str("\u202eabc"), R"("\u{202e}abc")"},
        FormCase{"StrByteOrderMark", debug_str("\ufeffx"), R"("\u{feff}x")"},
        FormCase{"StrPrivateUse", debug_str("\ue000"), R"("\u{e000}")"},
        FormCase{"OptStrSome", debug_opt_str(std::string(R"(C:\rec "x".mkv)")), R"(Some("C:\\rec \"x\".mkv"))"},
        FormCase{"OptStrNone", debug_opt_str(std::nullopt), "None"},
        FormCase{"OptInteger", debug_opt(std::optional<int>(5)), "Some(5)"},
        FormCase{"OptUnsigned", debug_opt(std::optional<std::uint64_t>(18446744073709551615u)),
                 "Some(18446744073709551615)"},
        FormCase{"OptBool", debug_opt(std::optional<bool>(true)), "Some(true)"},
        FormCase{"OptFloat", debug_opt(std::optional<double>(5.0)), "Some(5.0)"},
        FormCase{"OptText", debug_opt(std::optional<std::string>("a\"b")), R"(Some("a\"b"))"},
        FormCase{"OptEmpty", debug_opt(std::optional<int>()), "None"}, FormCase{"F64Whole", debug_f64(5.0), "5.0"},
        FormCase{"F64Fraction", debug_f64(0.1 + 0.2), "0.30000000000000004"},
        FormCase{"F64Large", debug_f64(1e21), "1e21"},
        FormCase{"F64Below16Digits", debug_f64(1e15), "1000000000000000.0"},
        FormCase{"F64Small", debug_f64(1.5e-7), "1.5e-7"}, FormCase{"F64SmallPlain", debug_f64(0.0001), "0.0001"},
        FormCase{"F64NegativeZero", debug_f64(-0.0), "-0.0"}, FormCase{"F64Nan", debug_f64(nan), "NaN"},
        FormCase{"F32", debug_f32(0.9f), "0.9"},
        FormCase{"KindWithMessage", debug_kind("Connection", "Failed to connect to OBS: refused"),
                 R"(Connection("Failed to connect to OBS: refused"))"},
        FormCase{"KindMessageEscaped", debug_kind("Request", "bad \"name\""), R"(Request("bad \"name\""))"},
        FormCase{"BareKind", debug_kind("NotConnected"), "NotConnected"},
        FormCase{"Version", debug_version(5, 5, 2), "Version { major: 5, minor: 5, patch: 2 }"},
        FormCase{"Err", debug_err("Monitoring already started"), R"(Err("Monitoring already started"))"},
        FormCase{"ListOfTexts", debug_str_list({"a", "b"}), R"(["a", "b"])"},
        FormCase{"ListEscaped", debug_str_list({"x\ny"}), R"(["x\ny"])"},
        FormCase{"ListEmpty", debug_str_list({}), "[]"}),
    test::RowName{});

}  // namespace
}  // namespace lumisk::json
