// The one UTF-8 decoder and the Unicode properties built on it: every check
// of the back end that looks at characters (blank names, trimmed ids, debug
// forms, file names in log lines, JSON text) goes through these.
#include "json/unicode_text.h"

#include <gtest/gtest.h>

#include <string>

#include "json/utf8.h"
#include "support/row_name.h"

namespace lumisk::json {
namespace {

// Describes only the front of the input: what one decode call reports about the first character,
// whatever bytes follow it.
struct DecodeCase {
  std::string name;
  // A literal converted to std::string stops at its first NUL, which is why the Nul row builds its
  // single byte with a count.
  std::string bytes;
  // U+FFFD in the rows with invalid input. That is also a real character, so the code point alone
  // can't tell a failed decode from a good one; the valid flag does.
  char32_t code_point;
  // Bytes the character takes, or for invalid input the bytes to skip before decoding again. It is
  // at least 1 in these rows, so a loop that advances by it moves forward.
  std::size_t length;
  bool valid;
};

class Decode : public testing::TestWithParam<DecodeCase> {};

// The three results are checked separately, since a decoder can reject the bytes correctly and
// still skip too many of them.
TEST_P(Decode, FirstCharacterOrItsMaximalInvalidPart) {
  const auto& row = GetParam();
  const Utf8Char c = decode_utf8(row.bytes);
  EXPECT_EQ(c.valid, row.valid);
  // Compared as integers so that a failure prints numbers instead of trying to print characters.
  EXPECT_EQ(static_cast<std::uint32_t>(c.code_point), static_cast<std::uint32_t>(row.code_point));
  EXPECT_EQ(c.length, row.length);
}

// An invalid part extends as far as the bytes could still begin a valid character. E2 82 before
// "z" is a good start of three bytes, so its length is 2, and F0 9F 8E at the end gives 3. E0 80,
// ED A0 and F4 90 already fail at the second byte, because it would make an overlong form, a
// surrogate or a value above 10FFFF; there only the lead byte is taken and the length is 1. The
// byte that breaks a sequence is left for the next decode, as with C3 before "z".
INSTANTIATE_TEST_SUITE_P(
    Utf8, Decode,
    testing::Values(
        DecodeCase{.name = "Ascii", .bytes = "az", .code_point = 'a', .length = 1, .valid = true},
        DecodeCase{.name = "Nul", .bytes = std::string(1, '\0'), .code_point = 0, .length = 1, .valid = true},
        DecodeCase{.name = "TwoBytes", .bytes = "\xC3\xA9", .code_point = 0xE9, .length = 2, .valid = true},
        DecodeCase{.name = "ThreeBytes", .bytes = "\xE2\x9D\xA4", .code_point = 0x2764, .length = 3, .valid = true},
        DecodeCase{.name = "FourBytes", .bytes = "\xF0\x9F\x8E\xAE", .code_point = 0x1F3AE, .length = 4, .valid = true},
        DecodeCase{.name = "HighestCodePoint",
                   .bytes = "\xF4\x8F\xBF\xBF",
                   .code_point = 0x10FFFF,
                   .length = 4,
                   .valid = true},
        DecodeCase{.name = "LoneContinuation", .bytes = "\x80z", .code_point = 0xFFFD, .length = 1, .valid = false},
        DecodeCase{
            .name = "OverlongNoBreakSpace", .bytes = "\xC0\xA0", .code_point = 0xFFFD, .length = 1, .valid = false},
        DecodeCase{
            .name = "OverlongThreeBytes", .bytes = "\xE0\x80\x80", .code_point = 0xFFFD, .length = 1, .valid = false},
        DecodeCase{.name = "Surrogate", .bytes = "\xED\xA0\x80", .code_point = 0xFFFD, .length = 1, .valid = false},
        DecodeCase{
            .name = "AboveHighest", .bytes = "\xF4\x90\x80\x80", .code_point = 0xFFFD, .length = 1, .valid = false},
        DecodeCase{.name = "NotALeadByte", .bytes = "\xFF", .code_point = 0xFFFD, .length = 1, .valid = false},
        DecodeCase{.name = "CutThreeBytes", .bytes = "\xE2\x82z", .code_point = 0xFFFD, .length = 2, .valid = false},
        DecodeCase{
            .name = "CutFourBytesAtEnd", .bytes = "\xF0\x9F\x8E", .code_point = 0xFFFD, .length = 3, .valid = false},
        DecodeCase{.name = "LeadThenAscii", .bytes = "\xC3z", .code_point = 0xFFFD, .length = 1, .valid = false}),
    test::RowName{});

// Whole strings here, in contrast to the decode rows: the output shows how many replacements a run
// of bad bytes gives.
struct LossyCase {
  std::string name;
  std::string in;
  std::string out;
};

class Lossy : public testing::TestWithParam<LossyCase> {};

TEST_P(Lossy, ReplacesEachMaximalInvalidPart) {
  const auto& row = GetParam();
  EXPECT_EQ(to_valid_utf8(row.in), row.out);
  // Takes the expected validity from the row: text is valid exactly when the conversion leaves it
  // unchanged. This holds because a replacement writes the bytes EF BF BD, which are valid
  // themselves and so differ from the invalid part they replace.
  EXPECT_EQ(is_valid_utf8(row.in), row.in == row.out);
  // The output must be valid even where the input was not, so converting twice gives the same as
  // converting once.
  EXPECT_TRUE(is_valid_utf8(to_valid_utf8(row.in)));
}

// The number of replacements follows from the decoder's lengths. E2 82 is one part and gives one
// U+FFFD, while the surrogate ED A0 80 falls apart into three single bytes and gives three, and F4
// 90 80 80 gives four. The valid characters around a bad part stay as they are.
INSTANTIATE_TEST_SUITE_P(Utf8, Lossy,
                         testing::Values(LossyCase{"Ascii", "abc", "abc"}, LossyCase{"Empty", "", ""},
                                         LossyCase{"FourByte", "\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5"},
                                         LossyCase{"LoneContinuation", "a\x80z", "a\xEF\xBF\xBDz"},
                                         LossyCase{"TruncatedThreeByte", "\xE2\x82z", "\xEF\xBF\xBDz"},
                                         LossyCase{"Overlong", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
                                         LossyCase{"Surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
                                         LossyCase{"AboveMax", "\xF4\x90\x80\x80",
                                                   "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
                                         LossyCase{"CutAtEnd", "ok\xF0\x9F", "ok\xEF\xBF\xBD"}),
                         test::RowName{});

// Ties counting and cutting together: both must agree on what one character is, or a cut at the
// counted length would lose or split something.
struct PrefixCase {
  std::string name;
  std::string text;
  std::size_t chars;        // characters in `text`
  std::string first_three;  // utf8_prefix(text, 3)
};

class Prefix : public testing::TestWithParam<PrefixCase> {};

TEST_P(Prefix, CountsAndCutsWholeCharacters) {
  const auto& row = GetParam();
  EXPECT_EQ(count_utf8_chars(row.text), row.chars);
  // A limit beyond the end is allowed and returns the whole text, as the Shorter and Empty rows
  // show.
  EXPECT_EQ(utf8_prefix(row.text, 3), row.first_three);
  // Cutting at the text's own count must give back every byte, including the invalid ones.
  EXPECT_EQ(utf8_prefix(row.text, row.chars), row.text);
  EXPECT_EQ(utf8_prefix(row.text, 0), "");
}

// Limits are in characters, not bytes: the TwoByte text has 4 characters in 8 bytes, and its first
// three take 6. The FourByte literals are split because "a" and "b" are hex digits and would
// otherwise be read as part of the \x escape before them. In the InvalidPart row E2 82 counts as
// one, so three characters end after "za", and the cut keeps the raw bytes instead of replacing
// them.
INSTANTIATE_TEST_SUITE_P(Utf8, Prefix,
                         testing::Values(PrefixCase{"Ascii", "abcdef", 6, "abc"}, PrefixCase{"Shorter", "ab", 2, "ab"},
                                         PrefixCase{"Empty", "", 0, ""},
                                         PrefixCase{"TwoByte", "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4", 4,
                                                    "\xC3\xA4\xC3\xB6\xC3\xBC"},
                                         PrefixCase{"FourByte",
                                                    "\xF0\x9F\x8E\xAE"
                                                    "a\xF0\x9F\x8E\xB5"
                                                    "b",
                                                    4,
                                                    "\xF0\x9F\x8E\xAE"
                                                    "a\xF0\x9F\x8E\xB5"},
                                         // An invalid part counts as the one character it reads as.
                                         PrefixCase{"InvalidPart", "\xE2\x82zab", 4, "\xE2\x82za"}),
                         test::RowName{});

// Walks the whole code point range, so a character wrongly added to the property fails as surely
// as one left out.
TEST(WhiteSpace, ExactlyUnicodesWhiteSpaceProperty) {
  // The 25 characters with the property. U+200B, zero width space, is not among them despite its
  // name.
  const std::u32string spaces =
      U"\t\n\v\f\r \u0085\u00a0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007"
      U"\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000";
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates are not characters and have no place in valid UTF-8, so nothing is required of
    // them here.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    // Stops at the first mismatch, since a broken property could otherwise report more than a
    // million; the code point is printed in hex.
    ASSERT_EQ(is_white_space(c), spaces.find(c) != std::u32string::npos) << std::hex << static_cast<unsigned>(c);
  }
}

struct BlankCase {
  std::string name;
  std::string text;
  // Also decides the blank check: an empty value here means the text must count as blank.
  std::string trimmed;
};

class Blank : public testing::TestWithParam<BlankCase> {};

TEST_P(Blank, TrimsWhiteSpaceAndIsBlankWhenNothingIsLeft) {
  const auto& row = GetParam();
  EXPECT_EQ(std::string(trim_white_space(row.text)), row.trimmed);
  // Blank is defined through trimming, so the two functions can't drift apart without a row
  // failing.
  EXPECT_EQ(is_blank(row.text), row.trimmed.empty());
}

// Only white space at the ends goes; the space inside "a b" stays. Zero width space and byte order
// mark are invisible but lack the property, so a name made of one is not blank. Bytes that are not
// UTF-8 are kept and stop the trimming: E3 80 is the start of U+3000 without its last byte, so
// neither it nor the space before it is removed, while "a", 80 and a space lose just the space.
INSTANTIATE_TEST_SUITE_P(Names, Blank,
                         testing::Values(BlankCase{"Empty", "", ""}, BlankCase{"AsciiBlanks", " \t\r\n", ""},
                                         BlankCase{"UnicodeBlanks", "\u00a0\u3000\u2003\u0085\t", ""},
                                         BlankCase{"NameBetweenBlanks", "\u3000 a b\u00a0", "a b"},
                                         BlankCase{"ZeroWidthSpaceIsAName", "\u200b", "\u200b"},
                                         BlankCase{"ByteOrderMarkIsAName", " \ufeff ", "\ufeff"},
                                         // Decoded as bytes 0xC0 0xA0 a lax decoder reads U+00A0;
                                         // they are not UTF-8, so they are kept and not blank.
                                         BlankCase{"OverlongNoBreakSpace", "\xC0\xA0", "\xC0\xA0"},
                                         BlankCase{"OverlongNoBreakSpaceAmongBlanks", " \xC0\xA0 ", "\xC0\xA0"},
                                         BlankCase{"CutIdeographicSpace", "a \xE3\x80", "a \xE3\x80"},
                                         BlankCase{"StrayContinuationBeforeSpace", "a\x80 ", "a\x80"}),
                         test::RowName{});

struct PrintableCase {
  std::string name;
  // A code point rather than text, so these rows test the property without going through the
  // decoder.
  char32_t code_point;
  bool printable;
};

class Printable : public testing::TestWithParam<PrintableCase> {};

TEST_P(Printable, ByGeneralCategory) { EXPECT_EQ(is_printable(GetParam().code_point), GetParam().printable); }

// Letters, marks, symbols and space separators are printable; controls, format characters, line
// and paragraph separators, private use and unassigned code points are not. This is independent of
// white space: U+00A0 and U+3000 are both white space and printable, U+2028 is white space but not
// printable, and U+200B is neither. The Unassigned row depends on the Unicode data in use and
// would need another code point if U+0378 were ever assigned.
INSTANTIATE_TEST_SUITE_P(
    Categories, Printable,
    testing::Values(PrintableCase{.name = "Letter", .code_point = U'a', .printable = true},
                    PrintableCase{.name = "AccentedLetter", .code_point = 0xE9, .printable = true},
                    PrintableCase{.name = "CombiningAcute", .code_point = 0x301, .printable = true},
                    PrintableCase{.name = "DevanagariSign", .code_point = 0x93F, .printable = true},
                    PrintableCase{.name = "EnclosingCircle", .code_point = 0x20DD, .printable = true},
                    PrintableCase{.name = "VariationSelector16", .code_point = 0xFE0F, .printable = true},
                    PrintableCase{.name = "Emoji", .code_point = 0x1F3AE, .printable = true},
                    PrintableCase{.name = "Space", .code_point = U' ', .printable = true},
                    PrintableCase{.name = "NoBreakSpace", .code_point = 0xA0, .printable = true},
                    PrintableCase{.name = "IdeographicSpace", .code_point = 0x3000, .printable = true},
                    PrintableCase{.name = "Escape", .code_point = 0x1B, .printable = false},
                    PrintableCase{.name = "Delete", .code_point = 0x7F, .printable = false},
                    PrintableCase{.name = "NextLine", .code_point = 0x85, .printable = false},
                    PrintableCase{.name = "SoftHyphen", .code_point = 0xAD, .printable = false},
                    PrintableCase{.name = "ZeroWidthSpace", .code_point = 0x200B, .printable = false},
                    PrintableCase{.name = "RightToLeftMark", .code_point = 0x200F, .printable = false},
                    PrintableCase{.name = "RightToLeftOverride", .code_point = 0x202E, .printable = false},
                    PrintableCase{.name = "LineSeparator", .code_point = 0x2028, .printable = false},
                    PrintableCase{.name = "ParagraphSeparator", .code_point = 0x2029, .printable = false},
                    PrintableCase{.name = "ByteOrderMark", .code_point = 0xFEFF, .printable = false},
                    PrintableCase{.name = "PrivateUse", .code_point = 0xE000, .printable = false},
                    PrintableCase{.name = "Unassigned", .code_point = 0x0378, .printable = false},
                    PrintableCase{.name = "TagLatinA", .code_point = 0xE0041, .printable = false}),
    test::RowName{});

struct LowerCase {
  std::string name;
  std::string text;
  std::string lower;
};

class Lower : public testing::TestWithParam<LowerCase> {};

// Takes and returns whole strings, as lower case can depend on neighbouring letters and can change
// the length.
TEST_P(Lower, FullUnicodeLowerCase) { EXPECT_EQ(to_lower(GetParam().text), GetParam().lower); }

INSTANTIATE_TEST_SUITE_P(Case, Lower,
                         testing::Values(LowerCase{.name = "Ascii", .text = "Hello World!", .lower = "hello world!"},
                                         LowerCase{.name = "Accented", .text = "ÉMILE Ölçü", .lower = "émile ölçü"},
                                         LowerCase{.name = "DottedCapitalIGrows", .text = "İ", .lower = "i\xcc\x87"},
                                         LowerCase{.name = "FinalSigma", .text = "ΟΔΟΣ", .lower = "οδος"},
                                         LowerCase{.name = "NoCaseUnchanged", .text = "配信 123", .lower = "配信 123"},
                                         LowerCase{
                                             .name = "InvalidBytesReplaced", .text = "A\xff", .lower = "a\xef\xbf\xbd"},
                                         LowerCase{.name = "Empty", .text = "", .lower = ""}),
                         test::RowName{});

}  // namespace
}  // namespace lumisk::json
