// The ".env" file of the Twitch credentials: KEY=VALUE lines, optionally
// prefixed "export ", '#' comments, values bare, in single quotes (literal)
// or in double quotes (with \n, \t, \", \\ and \$ escapes; may span lines).
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace lumisk::dotenv {

using Variables = std::map<std::string, std::string, std::less<>>;

// The variables of one file's text; a failure names the line, never its
// content (the file holds secrets).
std::expected<Variables, std::string> parse(std::string_view text);

// The first regular file named ".env" in `start` or one of its parents.
std::optional<std::filesystem::path> find_upward(const std::filesystem::path& start);

// Finds, reads and parses the ".env" file above the working directory; the
// description of why there is none to use otherwise.
std::expected<Variables, std::string> load_from_working_directory();

}  // namespace lumisk::dotenv
