# Sourced by scripts/lint and scripts/format: the files each tool covers.
# Tracked and new (not ignored) files, so a file not yet committed is covered.

# Debian's clang 14 cannot parse libstdc++'s <expected>, so clang-tidy comes
# from LLVM 19; the formatter is pinned so that every machine formats alike.
CLANG_TIDY=clang-tidy-19
CLANG_FORMAT=clang-format-14

# C++ sources and headers of our own.
cpp_files() {
  git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' '*.hpp' '*.cc' |
    grep -v '^tests/fuzz/corpus/' | while IFS= read -r f; do [ -f "$f" ] && echo "$f"; done
}

# The page, the window's end-to-end tests and the lint configuration.
prettier_paths() {
  git ls-files --cached --others --exclude-standard -- \
    'ui/*.ts' 'ui/*.tsx' 'ui/*.js' 'ui/*.mjs' 'ui/*.css' 'e2e/*.mjs' 'tools/lint/*.js' |
    while IFS= read -r f; do [ -f "$f" ] && echo "$f"; done
}

# The back end's translation units in BUILD's compile database: src/ and tools/
# only (no tests, no generated files), without the file that only compiles
# Asio and Beast.
tidy_sources() {
  sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$1/compile_commands.json" |
    grep -E "^$root/(src|tools)/.*\.cpp$" | grep -v '/src/runtime/asio_impl\.cpp$' | sort -u
}
