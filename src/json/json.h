// The JSON value type and the strict conversions every subsystem reads and
// writes with. One place for the rules, so a rule has one wording everywhere.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace lumisk {

// Insertion-ordered: records are written in their declared field order.
using Json = nlohmann::ordered_json;

}  // namespace lumisk

namespace lumisk::json {

// A reader failure: the message in the fixed reader grammar
// ("invalid type: integer `5`, expected a string", "missing field `x`").
template <class T>
using ReadResult = std::expected<T, std::string>;

// "integer `5`", "floating point `1.5`", "string \"abc\"", "null",
// "boolean `true`", "sequence", "map": how an unexpected value is named.
std::string describe_unexpected(const Json& value);

std::string invalid_type(const Json& value, std::string_view expected);
std::string invalid_value_integer(std::int64_t value, std::string_view expected);
std::string invalid_value_unsigned(std::uint64_t value, std::string_view expected);
// "invalid length 4, expected struct Name with 5 elements"
std::string invalid_length(std::size_t length, std::string_view expected);

// What the reader calls each target type in its messages.
template <class T>
struct TypeName;
template <>
struct TypeName<bool> {
  static constexpr std::string_view value = "a boolean";
};
template <>
struct TypeName<std::string> {
  static constexpr std::string_view value = "a string";
};
template <>
struct TypeName<double> {
  static constexpr std::string_view value = "f64";
};
template <>
struct TypeName<float> {
  static constexpr std::string_view value = "f32";
};
template <>
struct TypeName<std::int8_t> {
  static constexpr std::string_view value = "i8";
};
template <>
struct TypeName<std::int16_t> {
  static constexpr std::string_view value = "i16";
};
template <>
struct TypeName<std::int32_t> {
  static constexpr std::string_view value = "i32";
};
template <>
struct TypeName<std::int64_t> {
  static constexpr std::string_view value = "i64";
};
template <>
struct TypeName<std::uint8_t> {
  static constexpr std::string_view value = "u8";
};
template <>
struct TypeName<std::uint16_t> {
  static constexpr std::string_view value = "u16";
};
template <>
struct TypeName<std::uint32_t> {
  static constexpr std::string_view value = "u32";
};
template <>
struct TypeName<std::uint64_t> {
  static constexpr std::string_view value = "u64";
};

// Strict conversion of an already parsed value to T.
//   bool, std::string: exactly that JSON kind.
//   integers: only a number written without fraction or exponent, in range.
//   float, double: any JSON number (5 reads as 5.0); beyond the range of a
//   float, the infinity of its sign.
//   std::optional<U>: null is absent, anything else reads as U.
//   std::vector<U>: a sequence of U.
//   std::map<std::string, U>: a map of U.
//   std::pair<A, B>: a sequence of exactly two values.
//   Json: any value, unchanged.
//   records: a type with `static ReadResult<T> read_json(const Json&)`, or
//   one that declares its fields for the record reader (json/record.h);
//   enumerations named in json::EnumNames (json/record.h).
template <class T>
struct Reader;

template <class T>
ReadResult<T> read(const Json& value) {
  return Reader<T>::read(value);
}

template <>
struct Reader<Json> {
  static ReadResult<Json> read(const Json& v) { return v; }
};

template <>
struct Reader<bool> {
  static ReadResult<bool> read(const Json& v) {
    if (v.is_boolean()) return v.get<bool>();
    return std::unexpected(invalid_type(v, TypeName<bool>::value));
  }
};

template <>
struct Reader<std::string> {
  static ReadResult<std::string> read(const Json& v) {
    if (v.is_string()) return v.get_ref<const std::string&>();
    return std::unexpected(invalid_type(v, TypeName<std::string>::value));
  }
};

template <class F>
requires std::is_floating_point_v<F>
struct Reader<F> {
  static ReadResult<F> read(const Json& v) {
    if (v.is_number_float()) {
      const double d = v.get<double>();
      // Converting a double beyond the target's range is undefined.
      if (d > std::numeric_limits<F>::max()) return std::numeric_limits<F>::infinity();
      if (d < std::numeric_limits<F>::lowest()) return -std::numeric_limits<F>::infinity();
      return static_cast<F>(d);
    }
    if (v.is_number_unsigned()) return static_cast<F>(v.get<std::uint64_t>());
    if (v.is_number_integer()) return static_cast<F>(v.get<std::int64_t>());
    return std::unexpected(invalid_type(v, TypeName<F>::value));
  }
};

template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) struct Reader<I> {
  static ReadResult<I> read(const Json& v) {
    constexpr auto name = TypeName<I>::value;
    if (v.is_number_unsigned()) {
      const auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
        return std::unexpected(invalid_value_unsigned(u, name));
      return static_cast<I>(u);
    }
    if (v.is_number_integer()) {
      const auto s = v.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<I>) {
        if (s < 0) return std::unexpected(invalid_value_integer(s, name));
        if (static_cast<std::uint64_t>(s) > std::numeric_limits<I>::max())
          return std::unexpected(invalid_value_integer(s, name));
      } else {
        if (s < std::numeric_limits<I>::min() || s > std::numeric_limits<I>::max())
          return std::unexpected(invalid_value_integer(s, name));
      }
      return static_cast<I>(s);
    }
    return std::unexpected(invalid_type(v, name));
  }
};

template <class U>
struct Reader<std::optional<U>> {
  static ReadResult<std::optional<U>> read(const Json& v) {
    if (v.is_null()) return std::optional<U>{};
    auto inner = Reader<U>::read(v);
    if (!inner) return std::unexpected(std::move(inner.error()));
    return std::optional<U>{std::move(*inner)};
  }
};

template <class U>
struct Reader<std::vector<U>> {
  static ReadResult<std::vector<U>> read(const Json& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<U> out;
    out.reserve(v.size());
    for (const auto& item : v) {
      auto one = Reader<U>::read(item);
      if (!one) return std::unexpected(std::move(one.error()));
      out.push_back(std::move(*one));
    }
    return out;
  }
};

template <class U>
struct Reader<std::map<std::string, U>> {
  static ReadResult<std::map<std::string, U>> read(const Json& v) {
    if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
    std::map<std::string, U> out;
    for (const auto& [key, item] : v.items()) {
      auto one = Reader<U>::read(item);
      if (!one) return std::unexpected(std::move(one.error()));
      out.insert_or_assign(key, std::move(*one));
    }
    return out;
  }
};

// A pair is a sequence of exactly two values: (min, max) ranges.
template <class A, class B>
struct Reader<std::pair<A, B>> {
  static ReadResult<std::pair<A, B>> read(const Json& v) {
    constexpr std::string_view expected = "a tuple of size 2";
    if (!v.is_array()) return std::unexpected(invalid_type(v, expected));
    if (v.empty()) return std::unexpected(invalid_length(0, expected));
    auto first = Reader<A>::read(v[0]);
    if (!first) return std::unexpected(std::move(first.error()));
    if (v.size() < 2) return std::unexpected(invalid_length(1, expected));
    auto second = Reader<B>::read(v[1]);
    if (!second) return std::unexpected(std::move(second.error()));
    if (v.size() > 2) return std::unexpected(invalid_length(v.size(), "fewer elements in array"));
    return std::pair<A, B>{std::move(*first), std::move(*second)};
  }
};

template <class T>
requires requires(const Json& v) {
  { T::read_json(v) } -> std::same_as<ReadResult<T>>;
}
struct Reader<T> {
  static ReadResult<T> read(const Json& v) { return T::read_json(v); }
};

// Writing. A float is written with a fraction ("2.0"); a non-finite one as null.
Json write_f64(double value);
// A 32-bit float in its shortest 32-bit decimal form (0.9f -> 0.9).
Json write_f32(float value);

// A copy with the keys of every object, at every depth, in ascending byte
// order: the form of objects the back end builds key by key and of node data.
Json sorted_keys(const Json& value);

// Compact text of a value; invalid UTF-8 in strings becomes U+FFFD, never a
// throw. Floats are written in their shortest form with a fraction or an
// exponent: 2.0, 0.1, 1e21, 1.5e-7; non-finite floats as null.
std::string dump(const Json& value);
// The same with line breaks and two spaces of indentation per level.
std::string dump_pretty(const Json& value);
// Appends the compact text of a value to `out`.
void dump_to(std::string& out, const Json& value);
// Appends `text` as `dump` writes a string: quoted, escaped, invalid UTF-8 as
// U+FFFD. For payload text written directly, without building a value.
void dump_string_to(std::string& out, std::string_view text);

}  // namespace lumisk::json
