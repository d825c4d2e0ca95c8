/*
 * Walks the input object once, passing known keys to their field's reader, and returns the first
 * error.
 */
#include "graph/types/record_fields.h"

#include <fmt/format.h>

namespace lumisk::record {

std::optional<std::string> read_object(const Json& value, std::string_view struct_name, std::vector<Field> fields) {
  if (!value.is_object()) return json::invalid_type(value, fmt::format("struct {}", struct_name));
  for (const auto& [key, item] : value.items()) {
    for (auto& f : fields) {
      if (f.key != key) continue;
      // Targets filled before an error keep their new values, so the record is complete only when
      // none is returned.
      if (auto error = f.read(item)) return error;
      f.seen = true;
      break;
    }
  }
  for (const auto& f : fields) {
    if (f.required && !f.seen) return fmt::format("missing field `{}`", f.key);
  }
  return std::nullopt;
}

}  // namespace lumisk::record
