// The strict record reader and the record writer.
//
// A record names its JSON form once and gets a reader from a parsed value, a
// reader straight from message text and a writer, all with the one set of
// failure texts ("missing field `x`", "invalid type: null, expected u32", ...):
//
//   struct Transport : json::Record<Transport> {
//     std::string method;
//     std::optional<std::string> session_id;
//
//     static constexpr std::string_view json_name = "Transport";
//     static constexpr auto json_fields() {
//       return std::tuple{json::field("method", &Transport::method),
//                         json::field("session_id", &Transport::session_id)};
//     }
//   };
//   auto t = Transport::read_json(value);        // or json::read<Transport>(value)
//   auto m = Transport::read_json_text(message);  // errors end " at line L column C"
//   Json j = t->write_json();                     // keys in declared order
//
// Reading rules: keys match exactly; unknown keys are skipped with their value;
// the whole object is read before the first missing field (in declared order)
// is reported, so a type error wins over a missing field; a std::optional
// field is absent when missing or null, any other field fails on null; a
// record may also be given as an array of its fields in declared order.
// From text a known key given twice fails ("duplicate field `x`") unless the
// record sets `static constexpr json::Duplicates json_duplicates =
// json::Duplicates::keep_last;`. A parsed value cannot show repeated keys:
// the parser keeps the last.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "json/json.h"
#include "json/parse.h"

namespace lumisk::json {

// What a field's absence from an object means.
enum class Missing {
  fail,          // "missing field `x`" (the default for all but std::optional)
  absent,        // the std::optional is empty (the default for std::optional)
  keep_default,  // the member keeps the value the record is built with
};

// How a writer writes an empty std::optional field.
enum class WhenAbsent { write_null, omit };

// Whether a known key may occur twice in the text of one object.
enum class Duplicates { reject, keep_last };

template <class T>
inline constexpr bool is_optional_v = false;
template <class U>
inline constexpr bool is_optional_v<std::optional<U>> = true;

template <class T, class M>
struct Field {
  using Member = M;
  std::string_view key;
  M T::*member;
  Missing missing;
  WhenAbsent when_absent = WhenAbsent::write_null;

  // Absence keeps the member's initial value; null still fails for a
  // non-optional member.
  constexpr Field or_default() const { return with_missing(Missing::keep_default); }
  // Absence fails even for a std::optional member (null still reads as empty).
  constexpr Field required() const { return with_missing(Missing::fail); }
  // An empty std::optional is left out when written.
  constexpr Field omit_if_absent() const {
    Field copy = *this;
    copy.when_absent = WhenAbsent::omit;
    return copy;
  }

 private:
  constexpr Field with_missing(Missing m) const {
    Field copy = *this;
    copy.missing = m;
    return copy;
  }
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view key, M T::*member) {
  return {key, member, is_optional_v<M> ? Missing::absent : Missing::fail};
}

template <class T>
concept RecordType = requires {
  { T::json_name } -> std::convertible_to<std::string_view>;
  T::json_fields();
};

// Enumerations read and written as one of a fixed set of strings:
//   template <> struct json::EnumNames<Mode> {
//     static constexpr std::array values{std::pair{std::string_view("Default"), Mode::Default}, ...};
//   };
template <class E>
struct EnumNames;

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires {
  EnumNames<E>::values;
};

template <NamedEnum E>
std::string_view enum_name(E value) {
  for (const auto& [name, v] : EnumNames<E>::values) {
    if (v == value) return name;
  }
  return {};
}

// "unknown variant `step`, expected one of `Default`, `Step`" ("expected `Default`" for one).
template <NamedEnum E>
std::string unknown_variant(std::string_view found) {
  std::string out = "unknown variant `" + std::string(found) + "`, expected ";
  const auto& values = EnumNames<E>::values;
  if (values.size() > 1) out += "one of ";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    out += "`" + std::string(values[i].first) + "`";
  }
  return out;
}

// A variant is its name as a string, or an object with the name as its only
// key and null as its value ({"Step": null}); it is always written as the string.
template <NamedEnum E>
struct Reader<E> {
  static ReadResult<E> read(const Json& v) {
    if (v.is_object()) return read_unit_object(v);
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    return by_name(v.get_ref<const std::string&>());
  }

 private:
  static ReadResult<E> by_name(const std::string& text) {
    for (const auto& [name, value] : EnumNames<E>::values) {
      if (name == text) return value;
    }
    return std::unexpected(unknown_variant<E>(text));
  }

  static ReadResult<E> read_unit_object(const Json& v) {
    if (v.size() != 1) return std::unexpected(std::string("invalid value: map, expected map with a single key"));
    const auto& [key, inner] = *v.get_ref<const Json::object_t&>().begin();
    auto variant = by_name(key);
    if (!variant) return variant;
    if (!inner.is_null()) return std::unexpected(invalid_type(inner, "unit"));
    return variant;
  }
};

namespace detail {

template <class T>
constexpr std::size_t field_count = std::tuple_size_v<decltype(T::json_fields())>;

// The fields, made once rather than on each visit.
template <class T>
inline constexpr auto fields_of = T::json_fields();

template <class T>
constexpr Duplicates duplicates_of() {
  if constexpr (requires { T::json_duplicates; }) {
    return T::json_duplicates;
  } else {
    return Duplicates::reject;
  }
}

template <class T>
std::string struct_name() {
  return "struct " + std::string(T::json_name);
}

// "struct Name with 5 elements" / "with 1 element".
template <class T>
std::string struct_with_elements() {
  constexpr std::size_t n = field_count<T>;
  return struct_name<T>() + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

inline std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }
inline std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

// The index of the field with this key, or the field count when none has it.
template <class T>
std::size_t field_index(std::string_view key) {
  const auto& fields = fields_of<T>;
  std::size_t found = field_count<T>;
  std::apply(
      [&](const auto&... f) {
        std::size_t i = 0;
        (void)((f.key == key ? (found = i, true) : (++i, false)) || ...);
      },
      fields);
  return found;
}

// Calls `f(field)` for the field at `index`.
template <class T, class F>
Status visit_field(std::size_t index, F&& f) {
  const auto& fields = fields_of<T>;
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    Status result;
    (void)((I == index ? (result = f(std::get<I>(fields)), true) : false) || ...);
    return result;
  }
  (std::make_index_sequence<field_count<T>>{});
}

// Whether `key` is the key of field I, compared at the key's known length.
template <class T, std::size_t I>
bool is_key_of(std::string_view key) {
  constexpr std::string_view expected = std::get<I>(fields_of<T>).key;
  return key.size() == expected.size() && std::equal(expected.begin(), expected.end(), key.begin());
}

// Calls `f(field, index)` for the field with this key and gives its result;
// sets `known` false, calling nothing, when no field has the key.
template <class T, std::size_t I = 0, class F>
Status visit_field_named(std::string_view key, bool& known, F& f) {
  if constexpr (I == field_count<T>) {
    known = false;
    return {};
  } else {
    if (is_key_of<T, I>(key)) return f(std::get<I>(fields_of<T>), I);
    return visit_field_named<T, I + 1>(key, known, f);
  }
}

// Calls `f(field, index)` for each field in declared order until one fails.
template <class T, class F>
Status for_each_field(F&& f) {
  const auto& fields = fields_of<T>;
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    Status result;
    (void)(((result = f(std::get<I>(fields), I)) && ...));
    return result;
  }
  (std::make_index_sequence<field_count<T>>{});
}

// After an object: the first required field that did not appear, in declared
// order; empties the optional fields that did not appear.
template <class T>
std::optional<std::string_view> first_missing(const std::array<bool, field_count<T>>& seen, T& out) {
  std::optional<std::string_view> missing;
  // Field by field until one is missing; true goes on.
  const auto check = [&](const auto& f, std::size_t i) {
    if (seen[i]) return true;
    using M = typename std::decay_t<decltype(f)>::Member;
    if (f.missing == Missing::fail) {
      missing = f.key;
      return false;
    }
    if constexpr (is_optional_v<M>) {
      if (f.missing == Missing::absent) (out.*f.member).reset();
    }
    return true;
  };
  [&]<std::size_t... I>(std::index_sequence<I...>) { (void)(check(std::get<I>(fields_of<T>), I) && ...); }
  (std::make_index_sequence<field_count<T>>{});
  return missing;
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Reading from a parsed value (no positions in the messages).

template <RecordType T>
ReadResult<T> read_record(const Json& v) {
  constexpr std::size_t n = detail::field_count<T>;
  T out{};
  if (v.is_object()) {
    std::array<bool, n> seen{};
    for (const auto& [key, value] : v.get_ref<const Json::object_t&>()) {
      const std::size_t index = detail::field_index<T>(key);
      if (index == n) continue;
      auto status = detail::visit_field<T>(index, [&](const auto& f) -> Status {
        using M = typename std::decay_t<decltype(f)>::Member;
        auto member = Reader<M>::read(value);
        if (!member) return std::unexpected(std::move(member.error()));
        out.*f.member = std::move(*member);
        return {};
      });
      if (!status) return std::unexpected(std::move(status.error()));
      seen[index] = true;
    }
    if (auto missing = detail::first_missing<T>(seen, out)) {
      return std::unexpected(detail::missing_field(*missing));
    }
    return out;
  }
  if (v.is_array()) {
    const auto& elements = v.get_ref<const Json::array_t&>();
    auto status = detail::for_each_field<T>([&](const auto& f, std::size_t i) -> Status {
      using M = typename std::decay_t<decltype(f)>::Member;
      if (i >= elements.size()) {
        if (f.missing == Missing::keep_default) return {};
        return std::unexpected(invalid_length(i, detail::struct_with_elements<T>()));
      }
      auto member = Reader<M>::read(elements[i]);
      if (!member) return std::unexpected(std::move(member.error()));
      out.*f.member = std::move(*member);
      return {};
    });
    if (!status) return std::unexpected(std::move(status.error()));
    if (elements.size() > n) return std::unexpected(invalid_length(elements.size(), "fewer elements in array"));
    return out;
  }
  return std::unexpected(invalid_type(v, detail::struct_name<T>()));
}

// A record that declares its fields but no read_json of its own is read by
// json::read<T> all the same.
template <RecordType T>
requires(!requires(const Json& v) { T::read_json(v); }) struct Reader<T> {
  static ReadResult<T> read(const Json& v) { return read_record<T>(v); }
};

// ---------------------------------------------------------------------------
// Reading straight from message text. TextReader<T>::read(cursor, out) reads
// one value of T; the failure texts carry the position.

template <class T>
inline constexpr bool is_scalar_target_v = std::is_arithmetic_v<T> || std::is_enum_v<T>;

// Anything with a Reader: scalars are named unread when an array or object
// stands in their place; other values are parsed, then converted.
template <class T>
struct TextReader {
  static Status read(TextCursor& c, T& out) {
    // The plain forms of the common scalars are read in place; any other
    // form, and every fault, takes the full path below.
    if constexpr (std::is_same_v<T, bool>) {
      if (c.try_read_bool(out)) return {};
    } else if constexpr (std::is_same_v<T, double>) {
      if (c.try_read_unsigned_double(out)) return {};
    } else if constexpr (std::is_integral_v<T>) {
      std::uint64_t value = 0;
      if (c.try_read_unsigned(static_cast<std::uint64_t>(std::numeric_limits<T>::max()), value)) {
        out = static_cast<T>(value);
        return {};
      }
    }
    if constexpr (is_scalar_target_v<T>) {
      const int ahead = c.peek_non_ws();
      // An enumeration may be an object ({"Step": null}): that one is parsed.
      if (ahead == '[' || (ahead == '{' && !std::is_enum_v<T>)) {
        auto refused = Reader<T>::read(ahead == '[' ? Json::array() : Json::object());
        return std::unexpected(c.error(refused.error()));
      }
    }
    Json value;
    if (auto status = c.parse_value(value); !status) return status;
    auto converted = Reader<T>::read(value);
    if (!converted) return std::unexpected(c.error(converted.error()));
    out = std::move(*converted);
    return {};
  }
};

template <>
struct TextReader<Json> {
  static Status read(TextCursor& c, Json& out) { return c.parse_value(out); }
};

template <>
struct TextReader<std::string> {
  static Status read(TextCursor& c, std::string& out) {
    if (c.peek_non_ws() != '"') return std::unexpected(c.invalid_type_ahead(TypeName<std::string>::value));
    c.eat();
    auto text = c.parse_str();
    if (!text) return std::unexpected(std::move(text.error()));
    out.assign(*text);
    return {};
  }
};

template <class U>
struct TextReader<std::optional<U>> {
  static Status read(TextCursor& c, std::optional<U>& out) {
    if (c.peek_non_ws() == 'n') {
      out.reset();
      Json null;
      return c.parse_value(null);
    }
    if (!out) out.emplace();
    return TextReader<U>::read(c, *out);
  }
};

template <class U>
struct TextReader<std::vector<U>> {
  static Status read(TextCursor& c, std::vector<U>& out) {
    const int ahead = c.peek_non_ws();
    if (ahead < 0) return std::unexpected(c.peek_error(syntax::eof_value));
    if (ahead != '[') return std::unexpected(c.invalid_type_ahead("a sequence"));
    if (auto status = c.enter_nested(); !status) return status;
    c.eat();
    out.clear();
    bool first = true;
    for (;;) {
      auto more = c.has_next_element(first);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      if (auto status = TextReader<U>::read(c, out.emplace_back()); !status) return status;
    }
    c.leave_nested();
    return c.end_seq();
  }
};

template <class U>
struct TextReader<std::map<std::string, U>> {
  static Status read(TextCursor& c, std::map<std::string, U>& out) {
    const int ahead = c.peek_non_ws();
    if (ahead < 0) return std::unexpected(c.peek_error(syntax::eof_value));
    if (ahead != '{') return std::unexpected(c.invalid_type_ahead("a map"));
    if (auto status = c.enter_nested(); !status) return status;
    c.eat();
    out.clear();
    bool first = true;
    for (;;) {
      auto more = c.has_next_key(first);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      c.eat();
      auto key = c.parse_str();
      if (!key) return std::unexpected(std::move(key.error()));
      std::string name(*key);
      if (auto status = c.parse_colon(); !status) return status;
      U value{};
      if (auto status = TextReader<U>::read(c, value); !status) return status;
      out.insert_or_assign(std::move(name), std::move(value));
    }
    c.leave_nested();
    c.eat();
    return {};
  }
};

template <class A, class B>
struct TextReader<std::pair<A, B>> {
  static Status read(TextCursor& c, std::pair<A, B>& out) {
    constexpr std::string_view expected = "a tuple of size 2";
    const int ahead = c.peek_non_ws();
    if (ahead < 0) return std::unexpected(c.peek_error(syntax::eof_value));
    if (ahead != '[') return std::unexpected(c.invalid_type_ahead(expected));
    if (auto status = c.enter_nested(); !status) return status;
    c.eat();
    bool first = true;
    const auto element = [&](auto& target, std::size_t index) -> Status {
      auto more = c.has_next_element(first);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) {
        c.eat();
        return std::unexpected(c.error(invalid_length(index, expected)));
      }
      return TextReader<std::decay_t<decltype(target)>>::read(c, target);
    };
    if (auto status = element(out.first, 0); !status) return status;
    if (auto status = element(out.second, 1); !status) return status;
    c.leave_nested();
    return c.end_seq();
  }
};

template <RecordType T>
struct TextReader<T> {
  static Status read(TextCursor& c, T& out) {
    const int ahead = c.peek_non_ws();
    if (ahead < 0) return std::unexpected(c.peek_error(syntax::eof_value));
    if (ahead == '{') return read_members(c, out);
    if (ahead == '[') return read_elements(c, out);
    return std::unexpected(c.invalid_type_ahead(detail::struct_name<T>()));
  }

 private:
  static Status read_members(TextCursor& c, T& out) {
    constexpr std::size_t n = detail::field_count<T>;
    if (auto status = c.enter_nested(); !status) return status;
    c.eat();
    std::array<bool, n> seen{};
    bool first = true;
    for (;;) {
      auto more = c.has_next_key(first);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      c.eat();
      auto key = c.parse_str();
      if (!key) return std::unexpected(std::move(key.error()));
      const auto read_field = [&](const auto& f, std::size_t index) -> Status {
        using M = typename std::decay_t<decltype(f)>::Member;
        if (seen[index]) {
          if constexpr (detail::duplicates_of<T>() == Duplicates::reject) {
            return std::unexpected(c.error(detail::duplicate_field(f.key)));
          }
          out.*f.member = M{};
        }
        seen[index] = true;
        if (auto colon = c.parse_colon(); !colon) return colon;
        return TextReader<M>::read(c, out.*f.member);
      };
      bool known = true;
      auto status = detail::visit_field_named<T>(*key, known, read_field);
      if (!known) {
        if (auto colon = c.parse_colon(); !colon) return colon;
        if (auto skipped = c.skip_value(); !skipped) return skipped;
        continue;
      }
      if (!status) return status;
    }
    c.leave_nested();
    c.eat();
    if (auto missing = detail::first_missing<T>(seen, out)) {
      return std::unexpected(c.error(detail::missing_field(*missing)));
    }
    return {};
  }

  static Status read_elements(TextCursor& c, T& out) {
    if (auto status = c.enter_nested(); !status) return status;
    c.eat();
    bool first = true;
    auto status = detail::for_each_field<T>([&](const auto& f, std::size_t i) -> Status {
      using M = typename std::decay_t<decltype(f)>::Member;
      auto more = c.has_next_element(first);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) {
        if (f.missing == Missing::keep_default) return {};
        c.eat();
        return std::unexpected(c.error(invalid_length(i, detail::struct_with_elements<T>())));
      }
      return TextReader<M>::read(c, out.*f.member);
    });
    if (!status) return status;
    c.leave_nested();
    // More elements than fields: the element after the last field is
    // "trailing characters".
    return c.end_seq();
  }
};

// Reads exactly one T from a whole message text (white space around it
// allowed); every failure ends " at line L column C".
template <class T>
ReadResult<T> read_text(std::string_view text) {
  TextCursor cursor(text);
  T out{};
  if (auto status = TextReader<T>::read(cursor, out); !status) return std::unexpected(std::move(status.error()));
  if (auto status = cursor.end(); !status) return std::unexpected(std::move(status.error()));
  return out;
}

template <RecordType T>
ReadResult<T> read_record_text(std::string_view text) {
  return read_text<T>(text);
}

// ---------------------------------------------------------------------------
// Writing.

template <class T>
struct Writer {
  static Json write(const T& v) {
    if constexpr (requires { v.write_json(); }) {
      return v.write_json();
    } else {
      return Json(v);
    }
  }
};

template <class T>
Json write(const T& value) {
  return Writer<T>::write(value);
}

template <>
struct Writer<double> {
  static Json write(double v) { return write_f64(v); }
};
template <>
struct Writer<float> {
  static Json write(float v) { return write_f32(v); }
};
template <>
struct Writer<Json> {
  static Json write(const Json& v) { return v; }
};
template <NamedEnum E>
struct Writer<E> {
  static Json write(E v) { return Json(std::string(enum_name(v))); }
};
template <class U>
struct Writer<std::optional<U>> {
  static Json write(const std::optional<U>& v) { return v ? Writer<U>::write(*v) : Json(nullptr); }
};
template <class U>
struct Writer<std::vector<U>> {
  static Json write(const std::vector<U>& v) {
    Json out = Json::array();
    auto& elements = out.get_ref<Json::array_t&>();
    elements.reserve(v.size());
    for (const auto& item : v) elements.push_back(Writer<U>::write(item));
    return out;
  }
};
// A std::map writes its keys in ascending byte order.
template <class U>
struct Writer<std::map<std::string, U>> {
  static Json write(const std::map<std::string, U>& v) {
    Json out = Json::object();
    auto& members = out.get_ref<Json::object_t&>();
    members.reserve(v.size());
    for (const auto& [key, item] : v) {
      members.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                           std::forward_as_tuple(Writer<U>::write(item)));
    }
    return out;
  }
};
template <class A, class B>
struct Writer<std::pair<A, B>> {
  static Json write(const std::pair<A, B>& v) {
    return Json::array({Writer<A>::write(v.first), Writer<B>::write(v.second)});
  }
};

// The record's fields as an object, keys in declared order.
template <RecordType T>
Json write_record(const T& record) {
  Json out = Json::object();
  auto& members = out.get_ref<Json::object_t&>();
  members.reserve(detail::field_count<T>);
  (void)detail::for_each_field<T>([&](const auto& f, std::size_t) -> Status {
    using M = typename std::decay_t<decltype(f)>::Member;
    const M& value = record.*f.member;
    if constexpr (is_optional_v<M>) {
      if (!value && f.when_absent == WhenAbsent::omit) return {};
    }
    members.emplace_back(std::piecewise_construct, std::forward_as_tuple(f.key),
                         std::forward_as_tuple(Writer<M>::write(value)));
    return {};
  });
  return out;
}

template <RecordType T>
struct Writer<T> {
  static Json write(const T& v) { return write_record(v); }
};

// The record's text, exactly as `dump(write_record(record))` writes it but
// without the value tree in between: the records that go out many times a
// second spare its allocations. Scalars and other values still go through
// the one writer, one at a time.
template <RecordType T>
void write_record_to(std::string& out, const T& record);

template <class T>
struct TextWriter {
  static void write(std::string& out, const T& v) { dump_to(out, Writer<T>::write(v)); }
};
template <>
struct TextWriter<std::string> {
  static void write(std::string& out, const std::string& v) { dump_string_to(out, v); }
};
template <class U>
struct TextWriter<std::optional<U>> {
  static void write(std::string& out, const std::optional<U>& v) {
    if (v) {
      TextWriter<U>::write(out, *v);
    } else {
      out += "null";
    }
  }
};
template <class U>
struct TextWriter<std::vector<U>> {
  static void write(std::string& out, const std::vector<U>& v) {
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i > 0) out += ',';
      TextWriter<U>::write(out, v[i]);
    }
    out += ']';
  }
};
template <RecordType T>
struct TextWriter<T> {
  static void write(std::string& out, const T& v) { write_record_to(out, v); }
};

template <RecordType T>
void write_record_to(std::string& out, const T& record) {
  out += '{';
  bool first = true;
  (void)detail::for_each_field<T>([&](const auto& f, std::size_t) -> Status {
    using M = typename std::decay_t<decltype(f)>::Member;
    const M& value = record.*f.member;
    if constexpr (is_optional_v<M>) {
      if (!value && f.when_absent == WhenAbsent::omit) return {};
    }
    if (!first) out += ',';
    first = false;
    dump_string_to(out, f.key);
    out += ':';
    TextWriter<M>::write(out, value);
    return {};
  });
  out += '}';
}

template <RecordType T>
std::string write_record_text(const T& record) {
  std::string out;
  write_record_to(out, record);
  return out;
}

// Gives a record its three entry points: read_json, read_json_text, write_json.
template <class T>
struct Record {
  static ReadResult<T> read_json(const Json& value) { return read_record<T>(value); }
  static ReadResult<T> read_json_text(std::string_view text) { return read_record_text<T>(text); }
  Json write_json() const { return write_record(static_cast<const T&>(*this)); }
};

}  // namespace lumisk::json
