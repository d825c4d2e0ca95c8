/*
 * Turns the text of a ".env" file into a map of keys and values, and finds that file by walking up
 * from the working directory. load_from_working_directory chains the steps: find_upward picks the
 * path, the file is read whole, and parse hands the text to a Parser made for that one call. The
 * Parser moves a single position forward through the text, each step leaving it where the next
 * begins. One bad line fails the whole text, so no partial map is returned.
 */
#include "twitch/oauth/dotenv.h"

#include <cctype>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

namespace lumisk::dotenv {

namespace {

// The carriage return counts as a blank, so files with CRLF line ends parse too: it is dropped
// after a bare value and allowed after a closing quote.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool is_key_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '.'; }

class Parser {
 public:
  explicit Parser(std::string_view text) : m_text(text) {}

  std::expected<Variables, std::string> run() {
    Variables out;
    while (!at_end()) {
      skip_blanks();
      if (at_end()) break;
      if (peek() == '\n' || peek() == '#') {
        skip_line();
        continue;
      }
      const std::size_t line = m_line;
      if (m_text.substr(m_pos).starts_with("export ")) {
        m_pos += 7;
        skip_blanks();
      }
      std::string key;
      while (!at_end() && is_key_char(peek())) key += m_text[m_pos++];
      skip_blanks();
      if (key.empty() || at_end() || peek() != '=') return fail(line);
      ++m_pos;
      skip_blanks();
      auto value = read_value();
      if (!value) return fail(line);
      // A later line for the same key wins, as a shell would have it.
      out.insert_or_assign(std::move(key), std::move(*value));
    }
    return out;
  }

 private:
  bool at_end() const { return m_pos >= m_text.size(); }
  char peek() const { return m_text[m_pos]; }
  void skip_blanks() {
    while (!at_end() && is_blank(peek())) ++m_pos;
  }
  void skip_line() {
    while (!at_end() && peek() != '\n') ++m_pos;
    if (!at_end()) {
      ++m_pos;
      ++m_line;
    }
  }
  std::unexpected<std::string> fail(std::size_t line) const {
    return std::unexpected(fmt::format("cannot parse line {}", line));
  }

  // After a value only blanks and a comment may follow on its line.
  bool end_of_value_line() {
    skip_blanks();
    if (!at_end() && peek() != '\n' && peek() != '#') return false;
    skip_line();
    return true;
  }

  std::optional<std::string> read_value() {
    std::string value;
    if (!at_end() && (peek() == '\'' || peek() == '"')) {
      const char quote = m_text[m_pos++];
      while (true) {
        if (at_end()) return std::nullopt;  // unterminated quote
        char c = m_text[m_pos++];
        if (c == quote) break;
        if (c == '\n') ++m_line;
        if (quote == '"' && c == '\\' && !at_end()) {
          const char e = m_text[m_pos++];
          switch (e) {
            case 'n':
              c = '\n';
              break;
            case 't':
              c = '\t';
              break;
            case 'r':
              c = '\r';
              break;
            case '"':
            case '\\':
            case '$':
            case '\'':
              c = e;
              break;
            default:
              // An unknown escape keeps its backslash: \d yields both characters.
              value += '\\';
              c = e;
              break;
          }
        }
        value += c;
      }
      if (!end_of_value_line()) return std::nullopt;
      return value;
    }
    // For a#b # c the first '#' follows 'a' and is kept, the second follows a blank and ends the
    // value, and the trailing blank is then stripped, leaving a#b.
    while (!at_end() && peek() != '\n') {
      // " #" starts a comment; a '#' inside a word belongs to the value.
      if (peek() == '#' && (value.empty() || is_blank(value.back()))) break;
      value += m_text[m_pos++];
    }
    while (!value.empty() && is_blank(value.back())) value.pop_back();
    skip_line();
    return value;
  }

  std::string_view m_text;
  std::size_t m_pos = 0;
  std::size_t m_line = 1;
};

}  // namespace

std::expected<Variables, std::string> parse(std::string_view text) { return Parser(text).run(); }

std::optional<std::filesystem::path> find_upward(const std::filesystem::path& start) {
  std::error_code ec;
  for (auto dir = start;; dir = dir.parent_path()) {
    const auto candidate = dir / ".env";
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    // The root is its own parent, which ends the walk: from /a/b the tries are /a/b, /a and /.
    if (dir == dir.parent_path()) return std::nullopt;
  }
}

std::expected<Variables, std::string> load_from_working_directory() {
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  if (ec) return std::unexpected(fmt::format("cannot read the working directory: {}", ec.message()));
  const auto path = find_upward(cwd);
  if (!path) return std::unexpected(fmt::format("no .env file in {} or any parent directory", cwd.string()));
  std::ifstream in(*path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // An empty file gets past this: inserting nothing marks text as failed, not in, and the empty
  // text parses to an empty map.
  if (!in && !in.eof()) return std::unexpected(fmt::format("cannot read {}", path->string()));
  auto parsed = parse(text.str());
  if (!parsed) return std::unexpected(fmt::format("{} of {}", parsed.error(), path->string()));
  return parsed;
}

}  // namespace lumisk::dotenv
