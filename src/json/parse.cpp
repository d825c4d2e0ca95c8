/*
 * Reads JSON text with one forward-moving cursor: parsing methods peek at a byte, consume it by
 * moving m_index, and return either success or an error text. parse_value builds a Json tree by
 * recursion, while skip_value checks the same grammar with an explicit stack and stores nothing.
 * Strings come back as views into the source text, or into m_scratch when escapes had to be
 * decoded, so such a view lasts only until the scratch is reused. The try_read functions are
 * shortcuts that give up without consuming more than white space, which lets a fuller reader start
 * again from the same value.
 */
#include "json/parse.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "json/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lumisk::json {

namespace {

using std::unexpected;

// Takes an int so that the -1 that stands for the end of the text can be passed straight in and
// counts as no digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Whether a string byte needs a closer look: a quote, a backslash, a control
// character or the start of a multi-byte character.
bool is_plain_byte(unsigned char byte) { return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\'; }

// Where the plain bytes from `at` end (the text's size when they all are).
// Most strings are short ASCII words: sixteen bytes are checked at once
// where the processor has vector registers, eight otherwise, and the rest
// byte by byte. Exact: a block it refuses is then read byte by byte.
std::size_t plain_run_end(std::string_view text, std::size_t at) {
  const char* data = text.data();
  const std::size_t size = text.size();
#if defined(__SSE2__)
  // As signed bytes, every control character and every byte of a multi-byte
  // character is below 0x20.
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  // Only whole blocks are loaded, so the read never goes past the end of the view; up to fifteen
  // remaining bytes fall to the loop at the bottom.
  while (at + sizeof(__m128i) <= size) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    const __m128i special = _mm_or_si128(_mm_cmplt_epi8(block, space),
                                         _mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(special));
    // Bit i of the mask belongs to byte i of the block, so the lowest set bit is the first special
    // byte: a mask of binary 101000 gives at + 3. The zero test comes first because counting the
    // trailing zeros of 0 is undefined.
    if (mask != 0) return at + static_cast<std::size_t>(__builtin_ctz(mask));
    at += sizeof(__m128i);
  }
#else
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHigh = 0x8080808080808080;
  // A byte below n sets its high bit in (word - n) & ~word (for n <= 0x80).
  const auto has_below = [&](std::uint64_t v, std::uint64_t n) { return ((v - kOnes * n) & ~v & kHigh) != 0; };
  while (at + sizeof(std::uint64_t) <= size) {
    std::uint64_t word = 0;
    // Copying through memcpy allows a load from an unaligned address, which a cast pointer would
    // not.
    std::memcpy(&word, data + at, sizeof word);
    // Zero bytes where the word holds the quote or the backslash.
    if ((word & kHigh) != 0 || has_below(word, 0x20) || has_below(word ^ (kOnes * '"'), 1) ||
        has_below(word ^ (kOnes * '\\'), 1)) {
      // `at` still points to the start of the refused word, and the byte loop below finds the
      // exact stopping place within it.
      break;
    }
    at += sizeof(std::uint64_t);
  }
#endif
  while (at < size && is_plain_byte(static_cast<unsigned char>(data[at]))) ++at;
  return at;
}

// Objects longer than this get a key index while they are built, so that a
// message with many keys cannot make each insertion scan all the others.
constexpr std::size_t indexed_object_size = 32;

// Whether a decimal number that from_chars could not hold is too large (as
// opposed to too small, which reads as zero): its leading digit's power of ten.
bool is_overflow(std::string_view number) {
  // Works from the text alone, as from_chars gives no value when the result is out of range. For
  // 1e400 the magnitude is 0 and the exponent 400, so the sum is positive: too large. For
  // 0.001e-400 they are -3 and -400: too small.
  if (!number.empty() && number.front() == '-') number.remove_prefix(1);
  const auto e = number.find_first_of("eE");
  const auto mantissa = number.substr(0, e);
  long long exponent = 0;
  if (e != std::string_view::npos) {
    auto text = number.substr(e + 1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
      negative = text.front() == '-';
      text.remove_prefix(1);
    }
    for (char c : text) {
      // The cap keeps a very long exponent from overflowing the sum; a billion is already far
      // outside the range of a double.
      exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000);
    }
    if (negative) exponent = -exponent;
  }
  const auto point = mantissa.find('.');
  const auto integer = mantissa.substr(0, point);
  const auto first_nonzero = integer.find_first_not_of('0');
  long long magnitude = 0;
  if (first_nonzero != std::string_view::npos) {
    // The power of ten of the first nonzero digit: 123.4 has three integer digits from the first
    // nonzero one, which gives 2.
    magnitude = static_cast<long long>(integer.size() - first_nonzero) - 1;
  } else if (point != std::string_view::npos) {
    const auto fraction = mantissa.substr(point + 1);
    // With a zero integer part the power is negative: in 0.05 the first nonzero digit is at
    // position 1 of the fraction, which gives -2.
    magnitude = -static_cast<long long>(fraction.find_first_not_of('0')) - 1;
  }
  return magnitude + exponent > 0;
}

// Appends a member, keeping the last value of a repeated key in the place
// of the first.
class ObjectBuilder {
 public:
  // The target must already hold an object, and must keep holding that same object while the
  // builder is in use, because only a reference to its members is stored.
  explicit ObjectBuilder(Json& target) : m_members(target.get_ref<Json::object_t&>()) {}
  // ordered_map hides the vector's indexing; its members are a plain vector.

  Json& slot(std::string_view key) {
    // An empty index means the object is still small and is scanned in order. Members are only
    // added, so the size passes the threshold once: the 33rd distinct key finds 32 members,
    // indexes them, and later lookups go through the map.
    if (m_index.empty()) {
      for (auto& member : m_members) {
        if (member.first == key) return member.second;
      }
      if (m_members.size() == indexed_object_size) {
        for (std::size_t i = 0; i < m_members.size(); ++i) m_index.emplace(m_members[i].first, i);
      }
    } else if (const auto found = m_index.find(key); found != m_index.end()) {
      return m_members[found->second].second;
    }
    // The size before the append is the position the new member is about to take, so this has to
    // come before emplace_back.
    if (!m_index.empty()) m_index.emplace(std::string(key), m_members.size());
    // Builds the pair in place, the key from the view and the value as a null Json for the caller
    // to fill.
    m_members.emplace_back(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple());
    // The reference holds until a later call appends and the vector reallocates, so the value must
    // be filled before the next key is asked for. For a repeated key the slot still holds the
    // earlier value, which the caller overwrites.
    return m_members.back().second;
  }

 private:
  Json::object_t::Container& m_members;
  // Being transparent, together with std::equal_to<>, lets find take a string_view without
  // building a std::string for the lookup.
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
  };
  // Maps a key to its position in m_members. Positions stay right when the vector grows, where
  // pointers to members would not. Empty until the object outgrows the linear scan.
  std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>> m_index;
};

}  // namespace

std::string TextCursor::with_position(std::string_view message, std::size_t index) const {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    if (m_text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return fmt::format("{} at line {} column {}", message, line, index - line_start);
}

namespace {

// The four bytes of JSON's white space.
constexpr std::array<bool, 256> kBlank = [] {
  std::array<bool, 256> blank{};
  for (const unsigned char c : {' ', '\n', '\t', '\r'}) blank[c] = true;
  return blank;
}();

}  // namespace

// Moves to the next byte that is not white space and returns it without consuming it, as 0 to 255,
// or -1 at the end of the text. The unsigned cast keeps bytes from 0x80 up from becoming negative
// table indexes or being mistaken for -1.
int TextCursor::skip_blanks() {
  const char* data = m_text.data();
  const std::size_t size = m_text.size();
  std::size_t at = m_index;
  while (at < size && kBlank[static_cast<unsigned char>(data[at])]) ++at;
  m_index = at;
  return at < size ? static_cast<unsigned char>(data[at]) : -1;
}

// Matches what remains of a literal after the caller has consumed its first letter. What follows
// the literal is not looked at: in "nullx" the x is left for whoever reads next, which then finds
// neither a separator nor the end.
Status TextCursor::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    const int c = peek();
    if (c < 0) return unexpected(error(syntax::eof_value));
    eat();
    if (c != static_cast<unsigned char>(expected)) return unexpected(error(syntax::expected_ident));
  }
  return {};
}

// Walks the number grammar byte by byte first and converts afterwards, since from_chars alone
// would accept forms JSON forbids, such as leading zeros. A null `out` asks for the grammar check
// only.
Status TextCursor::parse_number(Json* out) {
  const std::size_t start = m_index;
  const bool negative = peek() == '-';
  if (negative) eat();
  int c = peek();
  if (c < 0) return unexpected(error(syntax::eof_value));
  eat();
  if (c == '0') {
    // A leading zero must stand alone: 0 and 0.5 pass, 01 does not.
    if (is_digit(peek())) return unexpected(peek_error(syntax::invalid_number));
  } else if (is_digit(c)) {
    while (is_digit(peek())) eat();
  } else {
    return unexpected(error(syntax::invalid_number));
  }
  bool integral = true;
  if (peek() == '.') {
    eat();
    integral = false;
    if (!is_digit(peek())) {
      return unexpected(peek() < 0 ? peek_error(syntax::eof_value) : peek_error(syntax::invalid_number));
    }
    while (is_digit(peek())) eat();
  }
  if (peek() == 'e' || peek() == 'E') {
    eat();
    integral = false;
    if (peek() == '+' || peek() == '-') eat();
    c = peek();
    if (c < 0) return unexpected(error(syntax::eof_value));
    eat();
    if (!is_digit(c)) return unexpected(error(syntax::invalid_number));
    while (is_digit(peek())) eat();
  }
  // Skipped numbers stop here, so one such as 1e999 is accepted when skipped though converting it
  // gives a range error.
  if (out == nullptr) return {};

  const std::string_view text = m_text.substr(start, m_index - start);
  if (integral) {
    const std::string_view digits = negative ? text.substr(1) : text;
    std::uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (ec == std::errc{}) {
      // The magnitude of the smallest signed integer, 9223372036854775808. Negating it as unsigned
      // and then casting gives exactly that minimum, with no signed overflow. One further down,
      // -9223372036854775809, no longer fits and becomes a double.
      constexpr std::uint64_t i64_min_magnitude = std::uint64_t{1} << 63;
      // Non-negative integers are stored as unsigned, which covers values up to
      // 18446744073709551615.
      if (!negative) {
        *out = magnitude;
      } else if (magnitude == 0) {
        *out = -0.0;  // no integer holds a negative zero
      } else if (magnitude <= i64_min_magnitude) {
        *out = static_cast<std::int64_t>(0 - magnitude);
      } else {
        *out = -static_cast<double>(magnitude);
      }
      return {};
    }
    // Beyond 64 bits: read as a float below.
  }
  double value = 0;
  // The minus sign is part of `text` and from_chars accepts it. It would refuse a leading plus,
  // but the grammar above has already ruled that out.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars leaves `value` unmodified when the result is out of range, for both overflow and
  // underflow, so the two are told apart from the text.
  if (ec == std::errc::result_out_of_range) {
    if (is_overflow(text)) return unexpected(error(syntax::number_out_of_range));
    // A number too small to represent becomes zero and keeps its sign.
    value = negative ? -0.0 : 0.0;
  } else if (std::isinf(value)) {
    return unexpected(error(syntax::number_out_of_range));
  }
  *out = value;
  return {};
}

ReadResult<std::uint16_t> TextCursor::hex_escape() {
  // With fewer than four bytes left the string cannot be complete, so the cursor moves to the end
  // and the error is about the end of the text, whatever those bytes are.
  if (m_text.size() - m_index < 4) {
    m_index = m_text.size();
    return unexpected(error(syntax::eof_string));
  }
  std::uint16_t value = 0;
  bool valid = true;
  for (int i = 0; i < 4; ++i) {
    const char c = m_text[m_index + static_cast<std::size_t>(i)];
    int digit = -1;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    // The loop goes on after a bad digit, so that the cursor has passed the four bytes before the
    // error is made.
    if (digit < 0) valid = false;
    value = static_cast<std::uint16_t>(value * 16 + (digit < 0 ? 0 : digit));
  }
  m_index += 4;
  if (!valid) return unexpected(error(syntax::invalid_escape));
  return value;
}

// Expects the backslash to be consumed already, and consumes the rest of the escape. With
// StringUse::keep the decoded character is appended to m_scratch; otherwise the escape is checked
// just as strictly but not stored.
Status TextCursor::scan_escape(StringUse use) {
  const int c = peek();
  if (c < 0) return unexpected(error(syntax::eof_string));
  eat();
  char plain = 0;
  switch (c) {
    case '"':
      plain = '"';
      break;
    case '\\':
      plain = '\\';
      break;
    case '/':
      plain = '/';
      break;
    case 'b':
      plain = '\b';
      break;
    case 'f':
      plain = '\f';
      break;
    case 'n':
      plain = '\n';
      break;
    case 'r':
      plain = '\r';
      break;
    case 't':
      plain = '\t';
      break;
    case 'u': {
      auto first = hex_escape();
      if (!first) return unexpected(std::move(first.error()));
      char32_t code_point = *first;
      // A trailing surrogate has no meaning without a leading one before it.
      if (code_point >= 0xDC00 && code_point <= 0xDFFF) return unexpected(error(syntax::lone_surrogate));
      if (code_point >= 0xD800 && code_point <= 0xDBFF) {
        // A leading surrogate must be followed by the escape of a trailing one.
        for (char expected : std::string_view("\\u")) {
          const int next = peek();
          if (next < 0) return unexpected(error(syntax::eof_string));
          eat();
          if (next != expected) return unexpected(error(syntax::unexpected_end_of_hex_escape));
        }
        auto second = hex_escape();
        if (!second) return unexpected(std::move(second.error()));
        if (*second < 0xDC00 || *second > 0xDFFF) return unexpected(error(syntax::lone_surrogate));
        // Each half carries ten bits: for D83D and DE00, 0x3D shifted left by ten is 0xF400, the
        // low half adds 0x200, and with 0x10000 the result is 0x1F600.
        code_point = 0x10000 + ((code_point - 0xD800) << 10) + (*second - 0xDC00);
      }
      if (use == StringUse::keep) append_utf8(m_scratch, code_point);
      return {};
    }
    default:
      return unexpected(error(syntax::invalid_escape));
  }
  if (use == StringUse::keep) m_scratch += plain;
  return {};
}

// Starts after the opening quote and consumes through the closing one. Without escapes `*out` is a
// slice of the text and nothing is copied; with them, the runs between escapes are gathered in
// m_scratch and `*out` views that. `out` is written only for StringUse::keep, so it may be null
// when skipping.
Status TextCursor::scan_string(StringUse use, std::string_view* out) {
  std::size_t run = m_index;  // start of the bytes not yet copied to the scratch
  bool escaped = false;
  for (;;) {
    // The plain bytes, the common case, are checked without copying.
    m_index = plain_run_end(m_text, m_index);
    if (m_index == m_text.size()) return unexpected(error(syntax::eof_string));
    const auto byte = static_cast<unsigned char>(m_text[m_index]);
    if (byte >= 0x80) {
      const Utf8Char c = decode_utf8(m_text.substr(m_index));
      if (!c.valid) {
        ++m_index;
        return unexpected(error(syntax::invalid_unicode));
      }
      // `run` stays where it is, so a valid multi-byte character is simply part of the run that is
      // copied or returned later.
      m_index += c.length;
      continue;
    }
    if (byte == '"') {
      if (use == StringUse::keep) {
        if (escaped) {
          // Adds what followed the last escape. For a\tb, "a" was copied at the backslash, the tab
          // by scan_escape, and "b" here.
          m_scratch.append(m_text.substr(run, m_index - run));
          *out = m_scratch;
        } else {
          *out = m_text.substr(run, m_index - run);
        }
      }
      ++m_index;
      return {};
    }
    if (byte == '\\') {
      if (use == StringUse::keep) {
        // The scratch is cleared at the first escape only; later ones add to what this string has
        // gathered.
        if (!escaped) m_scratch.clear();
        m_scratch.append(m_text.substr(run, m_index - run));
      }
      escaped = true;
      ++m_index;
      if (auto status = scan_escape(use); !status) return status;
      // The next run starts after the whole escape, so its raw bytes are never copied.
      run = m_index;
      continue;
    }
    // plain_run_end stops at nothing else, so the byte here is a control character, which JSON
    // allows in a string only as an escape.
    ++m_index;
    return unexpected(error(syntax::control_character));
  }
}

// The opening quote must be consumed already. If the quick look meets anything but the closing
// quote, m_index has not moved and scan_string starts over from the same place.
Status TextCursor::skip_str() {
  const std::size_t end = plain_run_end(m_text, m_index);
  if (end < m_text.size() && m_text[end] == '"') {
    m_index = end + 1;
    return {};
  }
  return scan_string(StringUse::skip, nullptr);
}

// Called after the opening quote. The returned view may point into m_scratch, where the next kept
// string with an escape overwrites it, so use or copy it before reading on.
ReadResult<std::string_view> TextCursor::parse_str() {
  // Most strings are plain bytes up to their closing quote.
  const std::size_t start = m_index;
  const std::size_t end = plain_run_end(m_text, start);
  if (end < m_text.size() && m_text[end] == '"') {
    m_index = end + 1;
    return m_text.substr(start, end - start);
  }
  std::string_view text;
  if (auto status = scan_string(StringUse::keep, &text); !status) return unexpected(std::move(status.error()));
  return text;
}

// Moves to the next element of an array whose opening bracket is consumed. On true the cursor is
// at the start of the element; on false it is on the closing bracket, which the caller must
// consume. `first` starts as true and is cleared here, because no comma comes before the first
// element.
ReadResult<bool> TextCursor::has_next_element(bool& first) {
  const int c = peek_non_ws();
  if (c < 0) return unexpected(peek_error(syntax::eof_list));
  if (c == ']') return false;
  if (first) {
    first = false;
    return true;
  }
  if (c != ',') return unexpected(peek_error(syntax::expected_list_comma_or_end));
  eat();
  const int next = peek_non_ws();
  // A bracket right after a comma, as in [1,], gets its own error rather than one about a missing
  // value.
  if (next == ']') return unexpected(peek_error(syntax::trailing_comma));
  if (next < 0) return unexpected(peek_error(syntax::eof_value));
  return true;
}

// The object counterpart of has_next_element. On true the cursor is on the key's opening quote,
// which the caller must consume before parse_str; on false it is on the closing brace, also left
// to the caller.
ReadResult<bool> TextCursor::has_next_key(bool& first) {
  const int c = peek_non_ws();
  if (c < 0) return unexpected(peek_error(syntax::eof_object));
  if (c == '}') return false;
  if (first) {
    first = false;
    if (c == '"') return true;
    return unexpected(peek_error(syntax::key_must_be_string));
  }
  if (c != ',') return unexpected(peek_error(syntax::expected_object_comma_or_end));
  eat();
  const int next = peek_non_ws();
  if (next == '"') return true;
  if (next == '}') return unexpected(peek_error(syntax::trailing_comma));
  if (next < 0) return unexpected(peek_error(syntax::eof_value));
  return unexpected(peek_error(syntax::key_must_be_string));
}

// Chooses which error to report and never returns success, so it is to be called only once the
// colon is known to be absent.
Status TextCursor::colon_missing() const {
  if (peek() < 0) return unexpected(peek_error(syntax::eof_object));
  return unexpected(peek_error(syntax::expected_colon));
}

// Closes an array after the caller has taken the elements it wants. A comma with something other
// than the bracket behind it means more elements than expected, and is reported as trailing
// characters.
Status TextCursor::end_seq() {
  const int c = peek_non_ws();
  if (c == ']') {
    eat();
    return {};
  }
  if (c == ',') {
    eat();
    if (peek_non_ws() == ']') return unexpected(peek_error(syntax::trailing_comma));
    return unexpected(peek_error(syntax::trailing_characters));
  }
  if (c < 0) return unexpected(peek_error(syntax::eof_list));
  return unexpected(peek_error(syntax::expected_list_comma_or_end));
}

// Only white space may remain after the value.
Status TextCursor::end() {
  if (peek_non_ws() >= 0) return unexpected(peek_error(syntax::trailing_characters));
  return {};
}

// Reads one value into `out`, calling itself for elements and members. On failure `out` may hold a
// partly built value, or a literal assigned before its remaining letters were checked, so it must
// not be used then.
Status TextCursor::parse_value(Json& out) {
  const int c = peek_non_ws();
  switch (c) {
    case -1:
      return unexpected(peek_error(syntax::eof_value));
    case 'n':
      eat();
      out = nullptr;
      return parse_ident("ull");
    case 't':
      eat();
      out = true;
      return parse_ident("rue");
    case 'f':
      eat();
      out = false;
      return parse_ident("alse");
    case '"': {
      eat();
      std::string_view text;
      if (auto status = scan_string(StringUse::keep, &text); !status) return status;
      // The copy is needed because `text` may view the scratch, which later strings reuse.
      out = std::string(text);
      return {};
    }
    case '[': {
      // Can refuse to go deeper, which ends the parse before another level of recursion. It is
      // undone by leave_nested only when the array closes properly; an error abandons the parse as
      // it stands.
      if (auto status = enter_nested(); !status) return status;
      eat();
      out = Json::array();
      auto& elements = out.get_ref<Json::array_t&>();
      bool first = true;
      for (;;) {
        auto more = has_next_element(first);
        if (!more) return unexpected(std::move(more.error()));
        if (!*more) break;
        // The reference to the new element stays valid during the recursion, since nested values
        // fill their own containers and do not touch `elements`.
        if (auto status = parse_value(elements.emplace_back()); !status) return status;
      }
      leave_nested();
      eat();
      return {};
    }
    case '{': {
      if (auto status = enter_nested(); !status) return status;
      eat();
      out = Json::object();
      ObjectBuilder members(out);
      bool first = true;
      for (;;) {
        auto more = has_next_key(first);
        if (!more) return unexpected(std::move(more.error()));
        if (!*more) break;
        eat();
        auto key = parse_str();
        if (!key) return unexpected(std::move(key.error()));
        // slot copies a new key into the object here, before the value is read and can overwrite
        // the scratch that the key may view.
        Json& slot = members.slot(*key);
        if (auto status = parse_colon(); !status) return status;
        if (auto status = parse_value(slot); !status) return status;
      }
      leave_nested();
      eat();
      return {};
    }
    default:
      if (c == '-' || is_digit(c)) return parse_number(&out);
      return unexpected(peek_error(syntax::expected_value));
  }
}

// Alternates between reading one value and dealing with what follows it. In [1,{"a":2}] the
// bracket is pushed, 1 is read, the comma leads to the brace, its key and colon are read and it is
// pushed; after 2, both closers are popped and the empty stack ends the skip.
Status TextCursor::skip_value() {
  // The closing bracket of every array and object being skipped: a heap stack,
  // so that any depth is skipped in constant stack space.
  std::string open;
  for (;;) {
    // A value.
    int c = peek_non_ws();
    // Becomes false when a non-empty container has just been opened: its first value has to be
    // read before a comma or a closer can follow.
    bool value_done = true;
    switch (c) {
      case -1:
        return unexpected(peek_error(syntax::eof_value));
      case 'n':
        eat();
        if (auto s = parse_ident("ull"); !s) return s;
        break;
      case 't':
        eat();
        if (auto s = parse_ident("rue"); !s) return s;
        break;
      case 'f':
        eat();
        if (auto s = parse_ident("alse"); !s) return s;
        break;
      case '"':
        eat();
        if (auto s = skip_str(); !s) return s;
        break;
      case '[': {
        eat();
        const int next = peek_non_ws();
        // An empty array is complete at once and is never pushed.
        if (next == ']') {
          eat();
          break;
        }
        if (next < 0) return unexpected(peek_error(syntax::eof_list));
        open += ']';
        value_done = false;
        break;
      }
      case '{': {
        eat();
        const int next = peek_non_ws();
        if (next == '}') {
          eat();
          break;
        }
        if (next < 0) return unexpected(peek_error(syntax::eof_object));
        if (next != '"') return unexpected(peek_error(syntax::key_must_be_string));
        // The first key is read along with the brace, so the outer loop always finds the cursor
        // before a value.
        eat();
        if (auto s = skip_str(); !s) return s;
        if (auto s = parse_colon(); !s) return s;
        open += '}';
        value_done = false;
        break;
      }
      default:
        if (c != '-' && !is_digit(c)) return unexpected(peek_error(syntax::expected_value));
        if (auto s = parse_number(nullptr); !s) return s;
    }
    if (!value_done) continue;

    // After a value: close what ends here, or go on to the next member.
    for (;;) {
      // No container is left open, so the value that just ended is the one the caller asked to
      // skip. What comes after it is not examined.
      if (open.empty()) return {};
      c = peek_non_ws();
      if (open.back() == ']') {
        if (c == ']') {
          eat();
          open.pop_back();
          // Closing a container completes a value in the container around it, so the same check
          // runs again one level up.
          continue;
        }
        if (c < 0) return unexpected(peek_error(syntax::eof_list));
        if (c != ',') return unexpected(peek_error(syntax::expected_list_comma_or_end));
        eat();
        const int next = peek_non_ws();
        if (next == ']') return unexpected(peek_error(syntax::trailing_comma));
        if (next < 0) return unexpected(peek_error(syntax::eof_value));
        // Leaves the inner loop only; the outer one then reads the element after the comma.
        break;
      }
      if (c == '}') {
        eat();
        open.pop_back();
        continue;
      }
      if (c < 0) return unexpected(peek_error(syntax::eof_object));
      if (c != ',') return unexpected(peek_error(syntax::expected_object_comma_or_end));
      eat();
      const int next = peek_non_ws();
      if (next == '}') return unexpected(peek_error(syntax::trailing_comma));
      if (next < 0) return unexpected(peek_error(syntax::eof_value));
      if (next != '"') return unexpected(peek_error(syntax::key_must_be_string));
      // Takes the next key and its colon before going back for the value, as was done for the
      // first member.
      eat();
      if (auto s = skip_str(); !s) return s;
      if (auto s = parse_colon(); !s) return s;
      break;
    }
  }
}

// On false the cursor has moved past white space at most and `out` is unchanged, so another reader
// can take the same value and report what is wrong with it. Near the end of the text substr
// returns a shorter piece, which does not match.
bool TextCursor::try_read_bool(bool& out) {
  const int c = peek_non_ws();
  if (c == 't' && m_text.substr(m_index, 4) == "true") {
    m_index += 4;
    out = true;
    return true;
  }
  if (c == 'f' && m_text.substr(m_index, 5) == "false") {
    m_index += 5;
    out = false;
    return true;
  }
  return false;
}

namespace {

// The end of the digits of `text` from `at`.
std::size_t digits_end(std::string_view text, std::size_t at) {
  while (at < text.size() && is_digit(static_cast<unsigned char>(text[at]))) ++at;
  return at;
}

// Nineteen decimal digits always fit in 64 bits.
constexpr std::size_t kDigitsThatFit = 19;

// Expects digits only and at most kDigitsThatFit of them: 9999999999999999999 is still below
// 18446744073709551615, while a longer run could wrap around.
std::uint64_t digits_value(std::string_view digits) {
  std::uint64_t value = 0;
  for (const char d : digits) value = value * 10 + static_cast<std::uint64_t>(d - '0');
  return value;
}

// The plain whole number at `at` (digits, no leading zero but a lone one),
// as its end; `at` itself when there is none.
std::size_t whole_number_end(std::string_view text, std::size_t at) {
  const std::size_t end = digits_end(text, at);
  // 007 counts as no number, while 0 alone is accepted, also as the start of 0.5.
  if (end - at > 1 && text[at] == '0') return at;
  return end;
}

}  // namespace

// Accepts a plain non-negative integer up to `max`. On false, `out` is unchanged and the number is
// still ahead of the cursor.
bool TextCursor::try_read_unsigned(std::uint64_t max, std::uint64_t& out) {
  if (peek_non_ws() < 0) return false;
  const std::size_t end = whole_number_end(m_text, m_index);
  if (end == m_index || end - m_index > kDigitsThatFit) return false;
  // The digits are only part of a longer number here: taking 1 from 1.5 or 1e3 would leave the
  // rest behind as stray text.
  if (end < m_text.size() && (m_text[end] == '.' || m_text[end] == 'e' || m_text[end] == 'E')) return false;
  const std::uint64_t value = digits_value(m_text.substr(m_index, end - m_index));
  if (value > max) return false;
  out = value;
  m_index = end;
  return true;
}

// Finds the number's extent with a local position and moves m_index only on success. A minus sign,
// a missing digit after the point or exponent, or an out-of-range value gives false with `out`
// unchanged.
bool TextCursor::try_read_unsigned_double(double& out) {
  if (peek_non_ws() < 0) return false;
  const std::size_t start = m_index;
  std::size_t at = whole_number_end(m_text, start);
  if (at == start) return false;
  const std::size_t whole_end = at;
  if (at < m_text.size() && m_text[at] == '.') {
    const std::size_t fraction_end = digits_end(m_text, at + 1);
    if (fraction_end == at + 1) return false;
    at = fraction_end;
  }
  if (at < m_text.size() && (m_text[at] == 'e' || m_text[at] == 'E')) {
    ++at;
    if (at < m_text.size() && (m_text[at] == '+' || m_text[at] == '-')) ++at;
    const std::size_t exponent_end = digits_end(m_text, at);
    if (exponent_end == at) return false;
    at = exponent_end;
  }
  if (at == whole_end) {
    // A whole number is an integer first, as the full reader keeps it.
    if (at - start > kDigitsThatFit) return false;
    out = static_cast<double>(digits_value(m_text.substr(start, at - start)));
  } else {
    double value = 0;
    const auto [end, ec] = std::from_chars(m_text.data() + start, m_text.data() + at, value);
    if (ec != std::errc{} || !std::isfinite(value)) return false;
    out = value;
  }
  m_index = at;
  return true;
}

// Builds the message for a value of the wrong type. Arrays and objects are represented by empty
// ones, without reading their contents. Other values are parsed, which moves the cursor past them,
// and if that fails the syntax error is returned instead.
std::string TextCursor::invalid_type_ahead(std::string_view expected) {
  const int c = peek_non_ws();
  if (c == '[') return error(invalid_type(Json::array(), expected));
  if (c == '{') return error(invalid_type(Json::object(), expected));
  Json value;
  if (auto status = parse_value(value); !status) return std::move(status.error());
  return error(invalid_type(value, expected));
}

// The text must hold exactly one value: "1 2" parses the 1 and is then refused by end.
ReadResult<Json> parse(std::string_view text) {
  TextCursor cursor(text);
  Json value;
  if (auto status = cursor.parse_value(value); !status) return unexpected(std::move(status.error()));
  if (auto status = cursor.end(); !status) return unexpected(std::move(status.error()));
  return value;
}

// Returns the raw text of a member's value as a slice of `object_text`, so the result lives no
// longer than that text. Nothing is returned when the text is not an object, is malformed before
// its closing brace, or lacks the key. Keys are compared after their escapes are decoded.
std::optional<std::string_view> member_text(std::string_view object_text, std::string_view key) {
  TextCursor cursor(object_text);
  if (cursor.peek_non_ws() != '{') return std::nullopt;
  cursor.eat();
  std::optional<std::string_view> found;
  bool first = true;
  while (true) {
    auto more = cursor.has_next_key(first);
    if (!more) return std::nullopt;
    if (!*more) break;
    cursor.eat();
    auto name = cursor.parse_str();
    if (!name) return std::nullopt;
    const bool wanted = *name == key;
    if (!cursor.parse_colon()) return std::nullopt;
    // Passes the blanks after the colon, so that the slice starts at the value's first byte.
    cursor.peek_non_ws();
    const std::size_t start = cursor.offset();
    if (!cursor.skip_value()) return std::nullopt;
    // The scan goes on after a match, so the last of repeated keys wins, as in ObjectBuilder:
    // {"a": 1, "a": [2]} gives [2] for a.
    if (wanted) found = object_text.substr(start, cursor.offset() - start);
  }
  return found;
}

// Removes the suffix that with_position adds. The last occurrence is used because the message
// itself may contain the same words; a message without them is returned whole. The result views
// the argument's text.
std::string_view without_position(std::string_view message) {
  const auto at = message.rfind(" at line ");
  return at == std::string_view::npos ? message : message.substr(0, at);
}

}  // namespace lumisk::json
