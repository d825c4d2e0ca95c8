// The file-system access scope of the page: the folders and files it may read
// (through the fs facility and the asset protocol alike), kept across runs in
// the grants file ".persisted-scope" of the data folder.
//
// The scope is two lists of path patterns, allowed and forbidden. A path may
// be read when its resolved form (".." and symbolic links followed, see
// `resolve`) matches an allowed pattern and no forbidden one. Patterns are
// globs: `*` and `?` stay inside one path component, `**` as a whole
// component spans any number of components (none included), `[...]` is a
// character class (`[!...]` negated). Granted paths are escaped, so a folder
// named "a*[b]" grants only itself.
//
// The grants file holds the allowed list, then the forbidden list; each is a
// 64-bit little-endian count followed by its entries, each a 64-bit
// little-endian byte length and that many bytes of UTF-8. It is rewritten on
// every change and at construction, when the allowed entries found in it are
// applied again. A missing or undecodable file leaves the scope empty. The
// grants file itself is always forbidden.
//
// Thread safety: every method may be called from any thread. Readers never
// wait for the file to be written.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumisk {

class FsScope {
 public:
  // Reads the grants file of `data_dir`, applies its allowed entries and
  // writes the file anew (a failure to write is reported on stderr).
  explicit FsScope(std::filesystem::path data_dir);
  FsScope(const FsScope&) = delete;
  FsScope& operator=(const FsScope&) = delete;

  // Grants `dir` and everything below it, and persists the grant. Patterns
  // are built on the path as received (made absolute) and on its resolved
  // form, or that of its nearest existing ancestor, so a folder that does not
  // exist yet takes effect once it is created. If only the saving fails, the
  // grant holds for this run and the error says that it was not saved.
  std::expected<void, std::string> allow_directory(const std::string& dir);
  // Grants one file (picked in a native dialog) and persists the grant.
  std::expected<void, std::string> allow_file(const std::string& file);
  // Takes back the grant of `dir`: every pattern that allow_directory (from
  // the command or from a folder picked in the native dialog) built on the
  // path as received or on its resolved form. Grants of other paths, a parent
  // folder's included, stay. Revoking a folder that was never granted
  // succeeds. If saving fails, the grant is restored, so the scope and the
  // grants file never disagree.
  std::expected<void, std::string> revoke_directory(const std::string& dir);

  // True when `path` may be read.
  bool is_allowed(const std::filesystem::path& path) const;
  // The resolved form of `path` when it may be read: open this one, not the
  // path as given, so the file checked is the file read.
  std::optional<std::filesystem::path> resolve(const std::filesystem::path& path) const;
  // The same, telling why not: the operating system's error number when a
  // path the page was granted cannot be looked up (a dead share), 0 when
  // the path is outside the scope.
  std::expected<std::filesystem::path, int> resolve_checked(const std::filesystem::path& path) const;

  std::vector<std::string> allowed_patterns() const;
  std::vector<std::string> forbidden_patterns() const;
  std::filesystem::path grants_file() const;

 private:
  struct Lists {
    std::vector<std::string> allowed;
    std::vector<std::string> forbidden;
  };

  void load();
  // Whether a grant reaches what lies below its path.
  enum class Depth { PathOnly, Recursive };
  // Adds the patterns of `path` (and "/**" below it for a recursive one);
  // returns whether anything changed.
  std::expected<bool, std::string> add_grant(const std::string& path, Depth depth);
  // The patterns a folder grant of `path` consists of.
  static std::expected<std::vector<std::string>, std::string> folder_patterns(const std::string& path);
  std::expected<void, std::string> save() const;
  bool matches_scope(const std::filesystem::path& resolved) const;
  bool is_grants_file(const std::filesystem::path& candidate) const;

  std::filesystem::path m_data_dir;
  mutable std::mutex m_mutex;  // guards m_lists
  Lists m_lists;
  mutable std::mutex m_save_mutex;  // one writer of the grants file at a time
};

namespace fs_scope_detail {

// Escapes the glob characters of a literal path.
std::string escape_pattern(std::string_view literal);
// Whether `pattern` is a well-formed glob.
bool is_valid_pattern(std::string_view pattern);
// Glob match of a whole path; a malformed pattern matches nothing.
bool pattern_matches(std::string_view pattern, std::string_view path);

// The binary form of the grants file.
std::string encode_grants(const std::vector<std::string>& allowed, const std::vector<std::string>& forbidden);
struct DecodedGrants {
  std::vector<std::string> allowed;
  std::vector<std::string> forbidden;
};
// Fails on a truncated file, a count or length beyond the data, invalid
// UTF-8 or trailing bytes; never allocates more than the input's size.
std::expected<DecodedGrants, std::string> decode_grants(std::span<const std::uint8_t> bytes);

}  // namespace fs_scope_detail

}  // namespace lumisk
