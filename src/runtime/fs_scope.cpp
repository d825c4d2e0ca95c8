/*
 * Turns granted paths into escaped glob patterns, keeps them in `m_lists`, and decides from them
 * whether a path may be read. A grant is written in two spellings, the path as received and its
 * resolved form, added under `m_mutex`, and then encoded and written to disk by `save()`. A check
 * runs the other way: the path is resolved on disk first, the grants file is ruled out, and the
 * forbidden patterns are tried before the allowed ones. The constructor must fill the forbidden
 * list and load the old grants before it saves, since saving replaces the file with what the lists
 * hold. `save()` takes `m_save_mutex` and then `m_mutex`, so it must be called with neither held.
 */
#include "runtime/fs_scope.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "json/utf8.h"
#include "runtime/log.h"

namespace lumisk {
namespace fs_scope_detail {
namespace {

// A grants file beyond this size is not ours: treat it as undecodable
// instead of reading it into memory.
constexpr std::uintmax_t kMaxGrantsFileBytes = 16u * 1024u * 1024u;

// One matching step inside a path component. `byte` has meaning for Literal, `negated` and
// `ranges` for Class. Bytes are unsigned so that those from 0x80 up order correctly in ranges.
struct Token {
  enum class Kind { Literal, AnyByte, Star, Class } kind;
  unsigned char byte = 0;
  bool negated = false;
  std::vector<std::pair<unsigned char, unsigned char>> ranges;  // inclusive

  bool matches(unsigned char c) const {
    switch (kind) {
      case Kind::Literal:
        return c == byte;
      case Kind::AnyByte:
        return true;
      case Kind::Class: {
        const bool in =
            std::any_of(ranges.begin(), ranges.end(), [c](const auto& r) { return r.first <= c && c <= r.second; });
        return in != negated;
      }
      // A star is consumed by `star_match` itself, which tests for it before it asks for a single
      // match.
      case Kind::Star:
        return false;
    }
    return false;
  }
};

// One slash-separated part of a pattern. `tokens` stays empty when `recursive` is set, because
// `star_match` then treats the whole component as its star.
struct Component {
  bool recursive = false;  // "**": any number of path components
  std::vector<Token> tokens;
};

// `absolute` is kept apart because splitting drops the leading slash: "/a" and "a" have the same
// components.
struct CompiledPattern {
  bool absolute = false;
  std::vector<Component> components;
};

// Empty parts are dropped, so "/a//b/" gives "a" and "b", and "/" gives nothing. The views point
// into `text`, which must outlive the result.
std::vector<std::string_view> split_components(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // After a trailing slash `start` equals the size; the search then finds nothing and the loop
  // ends without adding an empty part.
  while (start <= text.size()) {
    const std::size_t slash = text.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? text.size() : slash;
    if (end > start) out.push_back(text.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// Compiles one non-empty component, or fails on an unclosed class or a reversed range. Example:
// "a[!0-9]*" becomes the literal a, a negated class holding the range 0 to 9, and a star.
std::optional<Component> compile_component(std::string_view text) {
  Component component;
  // Only exactly "**" spans components. "***" falls through to the loop, collapses to one star and
  // matches within a single component.
  if (text == "**") {
    component.recursive = true;
    return component;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '*') {
      // "a**b" inside a component means no more than "a*b".
      if (component.tokens.empty() || component.tokens.back().kind != Token::Kind::Star)
        component.tokens.push_back({Token::Kind::Star});
    } else if (c == '?') {
      component.tokens.push_back({Token::Kind::AnyByte});
    } else if (c == '[') {
      Token token{Token::Kind::Class};
      std::size_t j = i + 1;
      if (j < text.size() && text[j] == '!') {
        token.negated = true;
        ++j;
      }
      bool closed = false;
      bool first = true;
      while (j < text.size()) {
        auto lo = static_cast<unsigned char>(text[j]);
        // A "]" in first place, also right after "!", is a member and not the end.
        // `escape_pattern` relies on this when it writes "[]]", and it means that a closed class
        // has at least one range.
        if (lo == ']' && !first) {
          closed = true;
          break;
        }
        first = false;
        // A "-" forms a range only with a member on both sides: "[a-c]" is one range, while "[a-]"
        // holds the two bytes "a" and "-".
        if (j + 2 < text.size() && text[j + 1] == '-' && text[j + 2] != ']') {
          auto hi = static_cast<unsigned char>(text[j + 2]);
          // A reversed range such as "[z-a]" makes the whole pattern malformed.
          if (hi < lo) return std::nullopt;
          token.ranges.emplace_back(lo, hi);
          j += 3;
        } else {
          token.ranges.emplace_back(lo, lo);
          j += 1;
        }
      }
      if (!closed) return std::nullopt;
      component.tokens.push_back(std::move(token));
      // Leaves `i` on the closing bracket; the loop's own increment steps past it.
      i = j;
    } else {
      component.tokens.push_back({Token::Kind::Literal, c});
    }
  }
  return component;
}

std::optional<CompiledPattern> compile(std::string_view pattern) {
  // A path from the operating system cannot contain NUL, so a pattern with one is refused.
  if (pattern.empty() || pattern.find('\0') != std::string_view::npos) return std::nullopt;
  CompiledPattern out;
  out.absolute = pattern.front() == '/';
  // Splitting comes before the class syntax is read, so a class cannot contain a slash: "[a/b]" is
  // split into "[a" and "b]" and fails as unclosed.
  for (auto part : split_components(pattern)) {
    auto component = compile_component(part);
    if (!component) return std::nullopt;
    out.components.push_back(std::move(*component));
  }
  return out;
}

// Wildcard matching with one backtrack point: linear in practice, never
// exponential, for any pattern read from the grants file.
template <class Item, class Unit, class IsStar, class MatchOne>
bool star_match(const std::vector<Item>& items, const std::vector<Unit>& units, IsStar is_star, MatchOne match_one) {
  std::size_t p = 0, s = 0;
  std::size_t star_p = std::string_view::npos, star_s = 0;
  while (s < units.size()) {
    if (p < items.size() && is_star(items[p])) {
      // Remembering only the latest star is enough: once the items before it have matched, letting
      // an earlier star take more cannot open a match that this one could not reach.
      star_p = p++;
      star_s = s;
    } else if (p < items.size() && match_one(items[p], units[s])) {
      ++p;
      ++s;
    } else if (star_p != std::string_view::npos) {
      p = star_p + 1;
      s = ++star_s;
    } else {
      return false;
    }
  }
  while (p < items.size() && is_star(items[p])) ++p;
  return p == items.size();
}

bool component_matches(const Component& component, std::string_view name) {
  const std::vector<unsigned char> bytes(name.begin(), name.end());
  return star_match(
      component.tokens, bytes, [](const Token& t) { return t.kind == Token::Kind::Star; },
      [](const Token& t, unsigned char c) { return t.matches(c); });
}

// Least significant byte first, whatever the machine's byte order: 258 is written as 02 01 and six
// zero bytes.
void put_u64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

// Wraps each special character in a class of its own, so "a*[b]" becomes "a[*][[]b[]]". The braces
// are ordinary to `compile_component`, and their one-member classes still match just themselves.
std::string escape_pattern(std::string_view literal) {
  std::string out;
  out.reserve(literal.size());
  for (char c : literal) {
    switch (c) {
      case '*':
      case '?':
      case '[':
      case ']':
      case '{':
      case '}':
        out.push_back('[');
        out.push_back(c);
        out.push_back(']');
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

bool is_valid_pattern(std::string_view pattern) { return compile(pattern).has_value(); }

bool pattern_matches(std::string_view pattern, std::string_view path) {
  const auto compiled = compile(pattern);
  if (!compiled || path.empty()) return false;
  // A relative pattern never matches an absolute path, nor the other way round, even with "**" in
  // front.
  if (compiled->absolute != (path.front() == '/')) return false;
  const auto names = split_components(path);
  return star_match(
      compiled->components, names, [](const Component& c) { return c.recursive; },
      [](const Component& c, std::string_view name) { return component_matches(c, name); });
}

// Example: allowed {"/a"} and an empty forbidden list take 26 bytes, namely 8 for the count, 8 for
// the length, 2 for the text and 8 for the second count. Two empty lists take 16.
std::string encode_grants(const std::vector<std::string>& allowed, const std::vector<std::string>& forbidden) {
  std::string out;
  for (const auto* list : {&allowed, &forbidden}) {
    put_u64(out, list->size());
    for (const auto& entry : *list) {
      put_u64(out, entry.size());
      out += entry;
    }
  }
  return out;
}

// Reads the two lists in the order in which `encode_grants` writes them. It is all or nothing: one
// bad entry fails the whole input, and no partial list is returned.
std::expected<DecodedGrants, std::string> decode_grants(std::span<const std::uint8_t> bytes) {
  std::size_t pos = 0;
  auto read_u64 = [&]() -> std::optional<std::uint64_t> {
    // `pos` never passes the end, so this subtraction cannot wrap. Comparing what remains, instead
    // of adding to `pos`, also keeps a huge stored length from overflowing.
    if (bytes.size() - pos < 8) return std::nullopt;
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(bytes[pos + i]) << (8 * i);
    pos += 8;
    return v;
  };
  auto read_list = [&](std::vector<std::string>& out) -> std::expected<void, std::string> {
    auto count = read_u64();
    if (!count) return std::unexpected(std::string("truncated entry count"));
    // Every entry takes at least its 8-byte length: a count the rest of the
    // file cannot hold is corrupt, and must not size an allocation.
    if (*count > (bytes.size() - pos) / 8)
      return std::unexpected(fmt::format("entry count {} exceeds the file", *count));
    out.reserve(static_cast<std::size_t>(*count));
    for (std::uint64_t i = 0; i < *count; ++i) {
      auto length = read_u64();
      if (!length) return std::unexpected(std::string("truncated entry length"));
      if (*length > bytes.size() - pos)
        return std::unexpected(fmt::format("entry length {} exceeds the file", *length));
      std::string entry(reinterpret_cast<const char*>(bytes.data() + pos), static_cast<std::size_t>(*length));
      pos += static_cast<std::size_t>(*length);
      if (!json::is_valid_utf8(entry)) return std::unexpected(std::string("entry is not valid UTF-8"));
      out.push_back(std::move(entry));
    }
    return {};
  };
  DecodedGrants grants;
  if (auto r = read_list(grants.allowed); !r) return std::unexpected(r.error());
  if (auto r = read_list(grants.forbidden); !r) return std::unexpected(r.error());
  // The format has no padding, so bytes after the second list mean that the data is not what
  // `encode_grants` produces.
  if (pos != bytes.size()) return std::unexpected(fmt::format("{} trailing bytes", bytes.size() - pos));
  return grants;
}

}  // namespace fs_scope_detail

namespace {

namespace fs = std::filesystem;
using fs_scope_detail::escape_pattern;

constexpr std::string_view kGrantsFileName = ".persisted-scope";

// An absolute path with empty and "." components dropped. ".." is kept: only
// the resolved form may interpret it, since a symbolic link before it changes
// its meaning.
std::string clean_absolute(const fs::path& path) {
  std::error_code ec;
  fs::path abs = path.is_absolute() ? path : fs::absolute(path, ec);
  if (ec) abs = path;
  std::string out;
  for (auto part : fs_scope_detail::split_components(abs.native())) {
    if (part == ".") continue;
    out.push_back('/');
    out.append(part);
  }
  return out.empty() ? std::string("/") : out;
}

// The path with ".." and symbolic links resolved, through its nearest
// existing ancestor when it does not exist (yet).
// Fails with the operating system's error (a dead share's "Transport
// endpoint is not connected").
std::expected<std::string, std::error_code> resolved_form_or_error(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) return std::unexpected(ec);
  fs::path resolved = fs::weakly_canonical(abs, ec);
  if (ec) return std::unexpected(ec);
  // A remainder that does not exist still has its ".." applied lexically;
  // only then is the string free of them.
  return clean_absolute(resolved.lexically_normal());
}

std::optional<std::string> resolved_form(const fs::path& path) {
  auto resolved = resolved_form_or_error(path);
  if (!resolved) return std::nullopt;
  return std::move(*resolved);
}

std::string recursive_pattern(const std::string& dir) {
  return dir == "/" ? std::string("/**") : escape_pattern(dir) + "/**";
}

// `changed` is set but never cleared, so one flag can collect the outcome of several calls.
// Callers that share the list with other threads must hold `m_mutex`.
void push_unique(std::vector<std::string>& list, std::string pattern, bool& changed) {
  if (std::find(list.begin(), list.end(), pattern) != list.end()) return;
  list.push_back(std::move(pattern));
  changed = true;
}

std::string errno_text(int err) { return std::strerror(err); }

// Writes the bytes to a temporary file, syncs it and renames it over the target, so a reader sees
// either the old content or the new. On failure the target is left as it was.
std::expected<void, std::string> write_file_atomically(const fs::path& target, const std::string& bytes) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  // A name of its own per writer: another process (or scope) saving at the
  // same moment must not write into, or rename away, this one's file.
  static std::atomic<unsigned> s_next = 0;
  // The temporary file sits beside the target because a rename cannot cross file systems. Its name
  // keeps the target's name as a prefix, which `is_grants_file` relies on to recognise it.
  const fs::path temp =
      target.parent_path() / fmt::format("{}.{}.{}.tmp", target.filename().native(), ::getpid(), s_next++);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno_text(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take fewer bytes than asked for, so `done` advances by what was accepted and the
    // loop offers the rest.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, since the cleanup calls may overwrite `errno`.
      const int err = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return std::unexpected(errno_text(err));
    }
    done += static_cast<std::size_t>(n);
  }
  // A crash after the rename must not leave a file that is not there yet.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(errno_text(err));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(errno_text(err));
  }
  return {};
}

// Compares device and inode, so differing names, symbolic links and hard links to one file count
// as equal. If either path cannot be examined the answer is false.
bool same_file(const fs::path& a, const fs::path& b) {
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

FsScope::FsScope(std::filesystem::path data_dir) : m_data_dir(std::move(data_dir)) {
  if (m_data_dir.empty()) return;  // nowhere to persist: an in-memory scope
  bool changed = false;
  const std::string grants = clean_absolute(grants_file());
  push_unique(m_lists.forbidden, escape_pattern(grants), changed);
  // The two forms differ when the data folder is reached through a symbolic link. Checks match the
  // resolved form, so the received form alone would not cover the file.
  if (auto resolved = resolved_form(grants); resolved && *resolved != grants)
    push_unique(m_lists.forbidden, escape_pattern(*resolved), changed);
  load();
  if (auto saved = save(); !saved) log_error("[FSScope] {}", saved.error());
}

std::filesystem::path FsScope::grants_file() const { return m_data_dir / std::string(kGrantsFileName); }

// Needs a non-empty `m_data_dir`, and runs before the constructor's `save()`.
void FsScope::load() {
  const fs::path file = grants_file();
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec) return;  // missing: nothing granted yet
  auto ignore = [&](std::string_view why) {
    log_error("[FSScope] Ignoring the grants file {}: {}", file.native(), why);
  };
  // Checked before the buffer is allocated, since its size comes straight from the file's size.
  if (size > fs_scope_detail::kMaxGrantsFileBytes) return ignore("too large");
  std::ifstream in(file, std::ios::binary);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
    return ignore("cannot be read");
  auto decoded = fs_scope_detail::decode_grants(bytes);
  if (!decoded) return ignore(decoded.error());
  std::lock_guard lock(m_mutex);
  bool changed = false;
  for (auto& pattern : decoded->allowed) {
    // A malformed pattern is dropped by itself while its neighbours are kept, unlike a decoding
    // error, which discards them all. The forbidden entries of the file are not applied; the
    // constructor has already built that list.
    if (fs_scope_detail::is_valid_pattern(pattern)) push_unique(m_lists.allowed, std::move(pattern), changed);
  }
}

// Must build the same strings as a recursive `add_grant`, because revoking finds patterns by equal
// text. When both forms are the same the result holds duplicates, which do no harm in a lookup.
std::expected<std::vector<std::string>, std::string> FsScope::folder_patterns(const std::string& path) {
  if (path.empty()) return std::unexpected(std::string("the path is empty"));
  if (path.find('\0') != std::string::npos) return std::unexpected(std::string("the path contains a NUL byte"));
  std::vector<std::string> out;
  const std::string received = clean_absolute(fs::path(path));
  const std::optional<std::string> resolved = resolved_form(fs::path(path));
  for (const std::string* form : {&received, resolved ? &*resolved : nullptr}) {
    if (form == nullptr) continue;
    out.push_back(escape_pattern(*form));
    out.push_back(recursive_pattern(*form));
  }
  return out;
}

std::expected<void, std::string> FsScope::revoke_directory(const std::string& dir) {
  auto patterns = folder_patterns(dir);
  if (!patterns) return std::unexpected(patterns.error());
  std::vector<std::string> removed;
  {
    // The lock ends with this block: `save()` takes `m_mutex` itself, and a `std::mutex` cannot be
    // locked twice by one thread.
    std::lock_guard lock(m_mutex);
    std::erase_if(m_lists.allowed, [&](const std::string& pattern) {
      if (std::find(patterns->begin(), patterns->end(), pattern) == patterns->end()) return false;
      removed.push_back(pattern);
      return true;
    });
  }
  // Nothing was granted, so the file is not rewritten.
  if (removed.empty()) return {};
  auto saved = save();
  if (!saved) {
    // The file still grants the folder; the running scope must say the same.
    std::lock_guard lock(m_mutex);
    bool changed = false;
    // The patterns come back at the end of the list. Their order does not matter, since one
    // matching allowed pattern is enough.
    for (auto& pattern : removed) push_unique(m_lists.allowed, std::move(pattern), changed);
    return std::unexpected(saved.error());
  }
  return {};
}

std::expected<bool, std::string> FsScope::add_grant(const std::string& path, Depth depth) {
  if (path.empty()) return std::unexpected(std::string("the path is empty"));
  if (path.find('\0') != std::string::npos) return std::unexpected(std::string("the path contains a NUL byte"));
  const std::string received = clean_absolute(fs::path(path));
  const std::optional<std::string> resolved = resolved_form(fs::path(path));
  // Taken after the path has been resolved, so a slow or dead file system does not block checks
  // that wait for the lists.
  std::lock_guard lock(m_mutex);
  bool changed = false;
  // If resolving failed, the received form is still granted. `resolve_checked` depends on that
  // pattern to report the system's error for a share that is down.
  for (const std::string* form : {&received, resolved ? &*resolved : nullptr}) {
    if (form == nullptr) continue;
    push_unique(m_lists.allowed, escape_pattern(*form), changed);
    if (depth == Depth::Recursive) push_unique(m_lists.allowed, recursive_pattern(*form), changed);
  }
  return changed;
}

std::expected<void, std::string> FsScope::allow_directory(const std::string& dir) {
  auto added = add_grant(dir, Depth::Recursive);
  if (!added) return std::unexpected(added.error());
  // Saves even when the patterns were already there, so repeating a grant whose saving failed
  // tries the file again.
  return save();
}

std::expected<void, std::string> FsScope::allow_file(const std::string& file) {
  auto added = add_grant(file, Depth::PathOnly);
  if (!added) return std::unexpected(added.error());
  return save();
}

std::expected<void, std::string> FsScope::save() const {
  // With an empty data folder `grants_file()` would be a bare file name, and the write would land
  // in the current directory.
  if (m_data_dir.empty()) return std::unexpected(std::string("no data folder to save the grants in"));
  // Each writer snapshots inside the write lock, so the last file written
  // holds the latest lists.
  std::lock_guard save_lock(m_save_mutex);
  std::string bytes;
  {
    // Held just for the copy and the encoding, and released before the disk is touched.
    std::lock_guard lock(m_mutex);
    // The file holds UTF-8 text, and a reader rejects it whole otherwise: a
    // pattern on a name that is not UTF-8 (a link's target, the data folder)
    // holds for this run only.
    const auto text_only = [](const std::vector<std::string>& list) {
      std::vector<std::string> out;
      std::copy_if(list.begin(), list.end(), std::back_inserter(out),
                   [](const std::string& pattern) { return json::is_valid_utf8(pattern); });
      return out;
    };
    bytes = fs_scope_detail::encode_grants(text_only(m_lists.allowed), text_only(m_lists.forbidden));
  }
  auto written = write_file_atomically(grants_file(), bytes);
  if (!written)
    return std::unexpected(
        fmt::format("could not save the grants file {}: {}", grants_file().native(), written.error()));
  return {};
}

// Purely textual: the caller passes the form it wants judged. A forbidden match wins over any
// allowed one, and a path that matches nothing is refused.
bool FsScope::matches_scope(const std::filesystem::path& resolved) const {
  const std::string& text = resolved.native();
  std::lock_guard lock(m_mutex);
  for (const auto& pattern : m_lists.forbidden) {
    if (fs_scope_detail::pattern_matches(pattern, text)) return false;
  }
  for (const auto& pattern : m_lists.allowed) {
    if (fs_scope_detail::pattern_matches(pattern, text)) return true;
  }
  return false;
}

// Holds no lock during the disk lookups; `m_mutex` is taken inside `matches_scope`. An error of 0
// covers both an unusable path and one outside the scope, so the two look alike to the caller.
std::expected<std::filesystem::path, int> FsScope::resolve_checked(const std::filesystem::path& path) const {
  if (path.empty() || path.native().find('\0') != std::string::npos) return std::unexpected(0);
  const auto resolved = resolved_form_or_error(path);
  if (!resolved) {
    // Why a path could not be looked up is told only for a place the page
    // was granted by name; of any other path it learns nothing.
    // (A ".." may lead anywhere: such a path is told nothing either.)
    const fs::path received(clean_absolute(path));
    const bool climbs =
        std::any_of(received.begin(), received.end(), [](const fs::path& part) { return part == ".."; });
    if (!climbs && !is_grants_file(received) && matches_scope(received))
      return std::unexpected(resolved.error().value());
    return std::unexpected(0);
  }
  const fs::path candidate(*resolved);
  // The patterns know the grants file by name only; `is_grants_file` adds hard links and temporary
  // files, which a granted data folder would otherwise expose.
  if (is_grants_file(candidate) || !matches_scope(candidate)) return std::unexpected(0);
  return candidate;
}

bool FsScope::is_grants_file(const std::filesystem::path& candidate) const {
  if (m_data_dir.empty()) return false;
  // The grants file, its temporary sibling and any hard link to it, however
  // the data folder is reached.
  if (same_file(candidate, grants_file())) return true;
  // Catches names such as ".persisted-scope.412.0.tmp". The parent must be the resolved data
  // folder itself, so a file of that name elsewhere is not affected by this test.
  if (candidate.filename().native().starts_with(kGrantsFileName)) {
    if (auto data_dir = resolved_form(m_data_dir); data_dir && candidate.parent_path() == fs::path(*data_dir))
      return true;
  }
  return false;
}

std::optional<std::filesystem::path> FsScope::resolve(const std::filesystem::path& path) const {
  auto resolved = resolve_checked(path);
  if (!resolved) return std::nullopt;
  return std::move(*resolved);
}

// Does the full lookup on disk at each call. A caller that goes on to open the file should use the
// path from `resolve` instead.
bool FsScope::is_allowed(const std::filesystem::path& path) const { return resolve(path).has_value(); }

// Returns a copy made under the lock, so the caller can go through it while other threads change
// the scope.
std::vector<std::string> FsScope::allowed_patterns() const {
  std::lock_guard lock(m_mutex);
  return m_lists.allowed;
}

std::vector<std::string> FsScope::forbidden_patterns() const {
  std::lock_guard lock(m_mutex);
  return m_lists.forbidden;
}

}  // namespace lumisk
