// Libraries opened on first use rather than linked. A linked library, and
// every library it needs in turn, is loaded and relocated at each start of
// the program, whether the feature that uses it runs or not.
//
// A user keeps one table of the library's functions, typed with decltype
// from the library's own header (a prototype that disagrees with the header
// does not compile), fills it once with load_library() and never destroys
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

}  // namespace lumisk
