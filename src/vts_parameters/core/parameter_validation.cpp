#include "vts_parameters/core/parameter_validation.h"

#include <cmath>
#include <cstdint>
#include <utility>

namespace lumisk {
namespace {

struct Decoded {
  char32_t code_point;
  std::size_t length;  // 0: not a valid sequence
};

Decoded decode_at(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (lead < 0x80) return {lead, 1};
  if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return {0, 0};
  }
  if (pos + length > text.size()) return {0, 0};
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) return {0, 0};
    cp = (cp << 6) | (next & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
  return {cp, length};
}

// The start of the UTF-8 sequence that ends at `end` (exclusive), if valid.
std::size_t sequence_start_before(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return start;
}

}  // namespace

// The White_Space property of Unicode (PropList.txt), as ranges.
constexpr std::pair<char32_t, char32_t> kWhiteSpace[] = {
    {0x0009, 0x000D}, {0x0020, 0x0020}, {0x0085, 0x0085}, {0x00A0, 0x00A0}, {0x1680, 0x1680},
    {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
};

bool is_unicode_white_space(char32_t c) {
  for (const auto& [first, last] : kWhiteSpace) {
    if (c < first) return false;
    if (c <= last) return true;
  }
  return false;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Decoded d = decode_at(text, begin);
    if (d.length == 0 || !is_unicode_white_space(d.code_point)) break;
    begin += d.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = sequence_start_before(text, end);
    if (start < begin) break;
    const Decoded d = decode_at(text, start);
    if (d.length != end - start || !is_unicode_white_space(d.code_point)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::expected<void, ParameterError> validate_custom_parameter(const CustomParameter& parameter) {
  const std::string& name = parameter.parameter_name;
  if (trim_white_space(name).empty()) return std::unexpected(ParameterError::empty_name());
  if (name.size() > kMaxParameterNameBytes)
    return std::unexpected(ParameterError::vts_communication("Parameter name too long (max 100 characters)"));
  if (name.find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos)
    return std::unexpected(ParameterError::vts_communication("Parameter name contains invalid characters"));
  // Plain comparisons: a NaN passes these two and is caught by the finiteness check.
  if (parameter.min >= parameter.max)
    return std::unexpected(ParameterError::invalid_range(parameter.min, parameter.max));
  if (parameter.max - parameter.min < kMinParameterRange)
    return std::unexpected(ParameterError::vts_communication("Parameter range too small"));
  if (!std::isfinite(parameter.min) || !std::isfinite(parameter.max))
    return std::unexpected(ParameterError::vts_communication("Parameter range must be finite"));
  if (!std::isfinite(parameter.default_value))
    return std::unexpected(ParameterError::vts_communication("Parameter value must be finite"));
  if (parameter.default_value < parameter.min || parameter.default_value > parameter.max)
    return std::unexpected(ParameterError::value_out_of_range(parameter.default_value, parameter.min, parameter.max));
  if (parameter.explanation.size() > kMaxParameterExplanationBytes)
    return std::unexpected(ParameterError::vts_communication("Parameter explanation too long (max 500 characters)"));
  return {};
}

}  // namespace lumisk
