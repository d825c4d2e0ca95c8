// Libraries opened on first use rather than linked. A linked library, and
// every library it needs in turn, is loaded and relocated at each start of
// the program, whether the feature that uses it runs or not.
//
// A user writes one table of the library's functions with
// LUMISK_LIBRARY_TABLE, its slots typed with decltype from the library's own
// header (a prototype that disagrees with the header does not compile), and
// reads it through opened_library(), which fills it once and never destroys
// it: a worker thread may still call through it while the process exits.
//
// Thread safety: load_library() may run on any thread; a loaded table is a
// plain value, read-only afterwards.
#pragma once

#include <dlfcn.h>

#include <expected>
#include <string>
#include <string_view>

namespace lumisk {

// Looks up one opened library's functions by name into a table's slots.
class LibraryBinder {
 public:
  explicit LibraryBinder(void* library) : m_library(library) {}

  // Points `slot` at the library's function `name`, or leaves it null and
  // remembers the name when it is the first the library lacks.
  template <class Function>
  void operator()(Function*& slot, const char* name) {
    slot = reinterpret_cast<Function*>(dlsym(m_library, name));
    if (slot == nullptr && m_missing.empty()) m_missing = name;
  }

  // The first name not found; empty while every one was.
  const std::string& missing() const { return m_missing; }

 private:
  void* m_library;
  std::string m_missing;
};

// Opens `soname`, found as dlopen finds it, and fills a Table through
// `bind_all(LibraryBinder&, Table&)`. The library stays loaded once its
// table is made. The error names the library by `label`: "Failed to load
// <label>: <the loader's reason>", or "Failed to load <label>: it has no
// <name>" for the first function it lacks.
template <class Table, class BindAll>
std::expected<Table, std::string> load_library(std::string_view label, const char* soname, BindAll bind_all) {
  const std::string failed = "Failed to load " + std::string(label) + ": ";
  void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = dlerror();
    return std::unexpected(failed + (reason != nullptr ? reason : "unknown error"));
  }
  LibraryBinder bind(library);
  Table table{};
  bind_all(bind, table);
  if (!bind.missing().empty()) {
    dlclose(library);
    return std::unexpected(failed + "it has no " + bind.missing());
  }
  return table;
}

// The library of `Table`, made with LUMISK_LIBRARY_TABLE: opened on the
// first call, from any thread, and kept with its error or its functions.
template <class Table>
const std::expected<Table, std::string>& opened_library() {
  static const auto* const loaded =
      new std::expected<Table, std::string>(load_library<Table>(Table::kLabel, Table::kSoname, &Table::bind_all));
  return *loaded;
}

}  // namespace lumisk

// A table of one library's functions from one list of X(slot, symbol), so a
// slot and the name it is bound to cannot part:
//   #define PULSE_FUNCTIONS(X) X(mainloop_new, pa_mainloop_new) X(strerror, pa_strerror)
//   LUMISK_LIBRARY_TABLE(PulseFunctions, "PulseAudio", "libpulse.so.0", PULSE_FUNCTIONS);
// A slot's and a table's names are declared here, not computed: there is
// nothing to put in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define LUMISK_LIBRARY_SLOT_(slot, symbol) decltype(&(symbol)) slot = nullptr;
#define LUMISK_LIBRARY_BIND_(slot, symbol) bind(table.slot, #symbol);
#define LUMISK_LIBRARY_TABLE(Name, label, soname, LIST)                                             \
  struct Name {                                                                                     \
    static constexpr const char* kLabel = label;                                                    \
    static constexpr const char* kSoname = soname;                                                  \
    LIST(LUMISK_LIBRARY_SLOT_)                                                                      \
    static void bind_all(::lumisk::LibraryBinder& bind, Name& table) { LIST(LUMISK_LIBRARY_BIND_) } \
  }
// NOLINTEND(bugprone-macro-parentheses)
