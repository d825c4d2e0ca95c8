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
# Asio and Beast. In a unity build they are the units whose every source is
# one of ours, so that each header is parsed once a unit, not once a file.
tidy_sources() {
  local file
  sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$1/compile_commands.json" | sort -u |
    while IFS= read -r file; do
      case "$file" in
        */Unity/unity_*_cxx.cxx)
          if grep -q '^#include "' "$file" && ! unit_sources "$file" | grep -qvE "^$root/(src|tools)/"; then
            echo "$file"
          fi
          ;;
        "$root"/src/runtime/asio_impl.cpp) ;;
        "$root"/src/*.cpp | "$root"/tools/*.cpp) echo "$file" ;;
      esac
    done
}

# The sources a unity unit compiles (a plain source stands for itself).
unit_sources() {
  case "$1" in
    */Unity/unity_*_cxx.cxx) sed -n 's/^#include "\(.*\)"$/\1/p' "$1" ;;
    *) echo "$1" ;;
  esac
}
