#include "vts_parameters/core/parameter_validation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "json/unicode_text.h"
#include "support/row_name.h"

namespace lumisk {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Counts pieces, not bytes: 34 copies of a three-byte character give 102 bytes. Zero copies give
// an empty string.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

struct ValidationCase {
  std::string name;
  CustomParameter parameter;
  std::string expected;  // "ok" or the error text
};

// The defaults form a range that passes, 0 to 1 with default 0, so a row spells out just what it
// wants to test. The explanation comes last here but second in CustomParameter, which is filled by
// position, so the return line must keep the struct's order.
CustomParameter definition(std::string name, double min = 0, double max = 1, double default_value = 0,
                           std::string explanation = "") {
  return {std::move(name), std::move(explanation), min, max, default_value};
}

class Validation : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(Validation, ReportsTheFirstFailingCheck) {
  auto result = validate_custom_parameter(GetParam().parameter);
  // Comparing the message instead of a pass flag also shows which check stopped first when a
  // definition breaks several rules.
  EXPECT_EQ(result ? std::string("ok") : result.error().to_string(), GetParam().expected);
}

// Name length is counted in bytes: 34 three-byte characters make 102 and fail, as do 99 spaces
// plus "ab" at 101. The NUL row passes an explicit length, since the string would otherwise end at
// "a" and be valid. Bounds are compared before they are tested for finiteness: two negative
// infinities report the order error, while a NaN minimum gets past that comparison and reports the
// finite error. The smallest allowed width is inclusive, so 2.220446049250313e-16 passes and 1e-17
// does not. A default equal to either bound passes.
INSTANTIATE_TEST_SUITE_P(
    ParameterValidation, Validation,
    ::testing::Values(ValidationCase{"Valid", definition("LMSK_Volume", -1, 1, 0, "level"), "ok"},
                      ValidationCase{"EmptyName", definition(""), "Parameter name cannot be empty"},
                      ValidationCase{"ThreeSpaces", definition("   "), "Parameter name cannot be empty"},
                      ValidationCase{"UnicodeSpacesOnly", definition("\u3000\u00a0\u2003\u0085\t\u2029"),
                                     "Parameter name cannot be empty"},
                      ValidationCase{"SpaceThenLetterPasses", definition(" a"), "ok"},
                      ValidationCase{"ZeroWidthSpaceIsNotWhiteSpace", definition("\u200b"), "ok"},
                      ValidationCase{"Exactly100Bytes", definition(repeat("a", 100)), "ok"},
                      ValidationCase{"101Bytes", definition(repeat("a", 101)),
                                     "VTS communication error: Parameter name too long (max 100 characters)"},
                      ValidationCase{"34ThreeByteCharacters", definition(repeat("\u3042", 34)),
                                     "VTS communication error: Parameter name too long (max 100 characters)"},
                      // Length is checked on the name as received, surrounding spaces included.
                      ValidationCase{"LengthCountsSurroundingSpaces", definition(repeat(" ", 99) + "ab"),
                                     "VTS communication error: Parameter name too long (max 100 characters)"},
                      ValidationCase{"TabInsidePasses", definition("a\tb"), "ok"},
                      ValidationCase{"LineFeed", definition("a\nb"),
                                     "VTS communication error: Parameter name contains invalid characters"},
                      ValidationCase{"CarriageReturn", definition("a\r"),
                                     "VTS communication error: Parameter name contains invalid characters"},
                      ValidationCase{"NulByte", definition(std::string("a\0b", 3)),
                                     "VTS communication error: Parameter name contains invalid characters"},
                      ValidationCase{"EqualBounds", definition("P", 1, 1, 1),
                                     "Invalid parameter range: min (1) must be less than max (1)"},
                      ValidationCase{"ReversedBounds", definition("P", 1, 0, 0),
                                     "Invalid parameter range: min (1) must be less than max (0)"},
                      ValidationCase{"RangeUnderEpsilon", definition("P", 0, 1e-17, 0),
                                     "VTS communication error: Parameter range too small"},
                      ValidationCase{"RangeAtEpsilonPasses", definition("P", 0, 2.220446049250313e-16, 0), "ok"},
                      ValidationCase{"InfiniteMax", definition("P", 0, kInf, 0),
                                     "VTS communication error: Parameter range must be finite"},
                      ValidationCase{"NaNMin", definition("P", kNaN, 1, 0),
                                     "VTS communication error: Parameter range must be finite"},
                      ValidationCase{"BothNegativeInfinity", definition("P", -kInf, -kInf, 0),
                                     "Invalid parameter range: min (-inf) must be less than max (-inf)"},
                      ValidationCase{"NaNDefault", definition("P", 0, 1, kNaN),
                                     "VTS communication error: Parameter value must be finite"},
                      ValidationCase{"DefaultAboveMax", definition("P", 0, 1, 2),
                                     "Parameter value 2 is outside valid range [0, 1]"},
                      ValidationCase{"DefaultBelowMin", definition("P", -0.5, 1, -0.75),
                                     "Parameter value -0.75 is outside valid range [-0.5, 1]"},
                      ValidationCase{"DefaultAtMaxPasses", definition("P", 0, 1, 1), "ok"},
                      ValidationCase{"DefaultAtMinPasses", definition("P", 0, 1, 0), "ok"},
                      ValidationCase{"Explanation500Bytes", definition("P", 0, 1, 0, repeat("e", 500)), "ok"},
                      ValidationCase{"Explanation501Bytes", definition("P", 0, 1, 0, repeat("e", 501)),
                                     "VTS communication error: Parameter explanation too long (max 500 characters)"},
                      ValidationCase{"EmptyNameReportedBeforeLongExplanation",
                                     definition("", 0, 1, 0, repeat("e", 501)), "Parameter name cannot be empty"}),
    test::RowName{});

struct TrimCase {
  std::string name;
  std::string input;
  std::string expected;
};

class Trim : public ::testing::TestWithParam<TrimCase> {};

TEST_P(Trim, RemovesUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(std::string(json::trim_white_space(GetParam().input)), GetParam().expected);
}

// Malformed UTF-8 is kept, not trimmed. In "a \xe3\x80" the last two bytes are a cut-off U+3000,
// so they stay and protect the space before them, while "a\x80 " loses only its final space. The
// overlong form \xc0\xa0 does not count as a space. Its literal is split before "a" because the
// letter would otherwise be read as a further hex digit of the escape.
INSTANTIATE_TEST_SUITE_P(
    ParameterValidation, Trim,
    ::testing::Values(TrimCase{"Nothing", "abc", "abc"}, TrimCase{"AsciiBothEnds", " \t\n\v\f\rabc \r\n", "abc"},
                      TrimCase{"InnerSpaceKept", "  a b  ", "a b"},
                      TrimCase{"NextLineAndNoBreak", "\u0085\u00a0a\u00a0\u0085", "a"},
                      TrimCase{"OghamAndEnQuad", "\u1680\u2000a\u200a", "a"},
                      TrimCase{"SeparatorsAndIdeographic", "\u2028\u2029\u202f\u205f\u3000a\u3000", "a"},
                      TrimCase{"ZeroWidthAndBomKept", "\u200ba\ufeff", "\u200ba\ufeff"},
                      TrimCase{"MongolianVowelSeparatorKept", "\u180ea", "\u180ea"},
                      TrimCase{"OnlySpaces", " \u3000 ", ""}, TrimCase{"InvalidLeadByteKept", "\xff a", "\xff a"},
                      TrimCase{"TruncatedSequenceAtEndKept", "a \xe3\x80", "a \xe3\x80"},
                      TrimCase{"StrayContinuationAtEndKept", "a\x80 ", "a\x80"},
                      TrimCase{"OverlongSpaceIsNotSpace",
                               "\xc0\xa0"
                               "a",
                               "\xc0\xa0"
                               "a"}),
    test::RowName{});

}  // namespace
}  // namespace lumisk

namespace lumisk {
namespace {

TEST(WhiteSpace, ExactlyTheUnicodeWhiteSpaceSet) {
  const std::vector<char32_t> spaces{0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                                     0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                     0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  // Runs past U+3000, the last entry in the list, and checks both directions: a listed code point
  // that is refused fails, and so does an unlisted one that is accepted.
  for (char32_t c = 0; c < 0x3100; ++c) {
    const bool expected = std::find(spaces.begin(), spaces.end(), c) != spaces.end();
    // Prints the code point in hexadecimal on failure, since the two booleans alone would not show
    // which one differed.
    EXPECT_EQ(json::is_white_space(c), expected) << std::hex << static_cast<unsigned>(c);
  }
  // U+FEFF and U+10FFFF lie above the loop's limit. The latter is the highest Unicode code point,
  // so the predicate is also tried at the end of its range.
  for (char32_t c : {char32_t{0xFEFF}, char32_t{0x180E}, char32_t{0x10FFFF}}) EXPECT_FALSE(json::is_white_space(c));
}

}  // namespace
}  // namespace lumisk
