// Strict reading of the parameter core's records from an already parsed JSON
// object, in the reader's grammar: unknown keys are skipped; the known keys
// are read in ascending byte order of their names, so the first wrong type
// met in that order is the one reported; then the first missing required
// field in declared order; a std::optional member may be absent or null.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "json/json.h"

namespace lumisk::record_detail {

template <class T, class M>
struct Field {
  std::string_view key;
  M T::*member;
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view key, M T::*member) {
  return {key, member};
}

template <class M>
struct IsOptional : std::false_type {};
template <class M>
struct IsOptional<std::optional<M>> : std::true_type {};

template <class T, class... M>
json::ReadResult<T> read_record(const Json& value, std::string_view struct_name, const Field<T, M>&... fields) {
  constexpr std::size_t n = sizeof...(M);
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, fmt::format("struct {}", struct_name)));

  const std::array<std::string_view, n> keys{fields.key...};
  std::array<const Json*, n> found{};
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string& key = it.key();
    for (std::size_t i = 0; i < n; ++i) {
      if (key == keys[i]) {
        found[i] = &it.value();
        break;
      }
    }
  }

  std::array<std::size_t, n> order{};
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });

  T out{};
  std::string error;
  auto read_one = [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
    const auto& f = std::get<I>(std::forward_as_tuple(fields...));
    using Member = std::remove_cvref_t<decltype(out.*(f.member))>;
    auto read = json::read<Member>(*found[I]);
    if (!read) {
      error = std::move(read.error());
      return;
    }
    out.*(f.member) = std::move(*read);
  };
  for (std::size_t k = 0; k < n && error.empty(); ++k) {
    const std::size_t target = order[k];
    if (found[target] == nullptr) continue;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((I == target ? read_one(std::integral_constant<std::size_t, I>{}) : void()), ...);
    }
    (std::index_sequence_for<M...>{});
  }
  if (!error.empty()) return std::unexpected(std::move(error));

  constexpr std::array<bool, n> optional{IsOptional<M>::value...};
  for (std::size_t i = 0; i < n; ++i) {
    if (found[i] == nullptr && !optional[i]) return std::unexpected(fmt::format("missing field `{}`", keys[i]));
  }
  return out;
}

}  // namespace lumisk::record_detail
