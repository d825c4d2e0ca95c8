// The strict object reader behind the graph records and WindowInfo: declared
// fields read from an object, unknown keys skipped, type errors reported in
// input order, then the first missing required field in declaration order.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace lumisk::record {

struct Field {
  std::string_view key;
  std::function<std::optional<std::string>(const Json&)> read;
  bool required = true;
  bool seen = false;
};

enum class Presence { Required, Optional };

template <class T>
Field field(std::string_view key, T& out, Presence presence = Presence::Required) {
  return Field{key,
               [&out](const Json& v) -> std::optional<std::string> {
                 auto r = json::read<T>(v);
                 if (!r) return std::move(r.error());
                 out = std::move(*r);
                 return std::nullopt;
               },
               presence == Presence::Required};
}

// The error text, or none when every field was read.
std::optional<std::string> read_object(const Json& value, std::string_view struct_name, std::vector<Field> fields);

}  // namespace lumisk::record
