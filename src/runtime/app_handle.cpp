#include "runtime/app_handle.h"

#include <cstdlib>
#include <mutex>
#include <system_error>

#include "runtime/fs_scope.h"
#include "runtime/kept_thread.h"
#include "runtime/path_pool.h"
#include "runtime/runtime.h"

namespace lumisk {
namespace {

constexpr std::size_t kPayloadReserve = 256;

}  // namespace

struct AppHandle::Core {
  Options options;
  StateRegistry states;
  // Jobs still draining from the blocking pool when the runtime goes may
  // check paths: the scope is destroyed after the runtime.
  std::once_flag scope_once;
  std::unique_ptr<FsScope> scope;
  std::once_flag runtime_once;
  std::unique_ptr<Runtime> runtime;

  ~Core() {
    // The last handle can be dropped by a task's frame on a runtime worker,
    // inside a handler of the io_context. Destroying the runtime there would
    // free the io_context under that handler: a thread of its own destroys
    // it, joining this worker once the handler has returned. No one waits
    // for that thread: it is let go to the process.
    if (runtime && runtime->is_worker_thread()) {
      Runtime* doomed = runtime.release();
      FsScope* doomed_scope = scope.release();
      try {
        start_let_go([doomed, doomed_scope] {
          delete doomed;
          if (!PathPool::left_calls_behind()) delete doomed_scope;
        });
      } catch (const std::system_error&) {  // NOLINT(bugprone-empty-catch): nothing else to do
        // No thread to hand it to: kept alive rather than freed under its worker.
      }
      return;
    }
    runtime.reset();
    // A call that a dead share still holds checks its path in the scope when
    // it returns, after the runtime has gone: the scope stays for it.
    if (PathPool::left_calls_behind()) (void)scope.release();
  }
};

AppHandle::AppHandle(Options options) : m_core(std::make_shared<Core>()) { m_core->options = std::move(options); }

std::expected<void, std::string> AppHandle::emit(std::string_view event, const Json& payload) const {
  if (!m_core->options.sink) return std::unexpected(std::string("no event sink"));
  // Most payloads are small objects: room for them up front spares the text
  // its regrowth while it is written.
  std::string text;
  text.reserve(kPayloadReserve);
  json::dump_to(text, payload);
  return emit_text(event, std::move(text));
}

std::expected<void, std::string> AppHandle::emit_text(std::string_view event, std::string payload_json) const {
  if (!m_core->options.sink) return std::unexpected(std::string("no event sink"));
  return m_core->options.sink->deliver(event, std::move(payload_json));
}

std::expected<void, std::string> AppHandle::emit_texts(std::span<EventText> events) const {
  if (!m_core->options.sink) return std::unexpected(std::string("no event sink"));
  return m_core->options.sink->deliver_all(events);
}

std::expected<void, std::string> EventSink::deliver_all(std::span<EventText> events) {
  std::expected<void, std::string> result;
  for (auto& [event, payload] : events) {
    auto sent = deliver(event, std::move(payload));
    if (!sent && result) result = std::move(sent);
  }
  return result;
}

StateRegistry& AppHandle::states() const { return m_core->states; }

Runtime& AppHandle::runtime() const {
  std::call_once(m_core->runtime_once,
                 [this] { m_core->runtime = std::make_unique<Runtime>(m_core->options.worker_count); });
  return *m_core->runtime;
}

FsScope& AppHandle::fs_scope() const {
  std::call_once(m_core->scope_once, [this] { m_core->scope = std::make_unique<FsScope>(m_core->options.data_dir); });
  return *m_core->scope;
}

const std::filesystem::path& AppHandle::data_dir() const { return m_core->options.data_dir; }

std::filesystem::path default_data_dir() {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    base = std::filesystem::temp_directory_path();
  }
  return base / std::string(kAppIdentifier);
}

}  // namespace lumisk
