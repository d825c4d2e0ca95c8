// The application handle: what command bodies and background work use to
// emit events to the page, reach the shared states, the async runtime, the
// data folder and the file-system scope. Cheap to copy; every copy refers to
// the same application.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "json/json.h"
#include "runtime/state_registry.h"

namespace lumisk {

class Runtime;
class FsScope;

// One event of several emitted together: its name and its payload as
// compact JSON text.
struct EventText {
  std::string_view event;
  std::string payload_json;
};

// Where emitted events go: the web view's dispatcher, or the headless
// driver's recorder. Implementations must be thread-safe, must not block and
// must keep the order of the emits made by one thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // `payload_json` is the payload as compact JSON text.
  virtual std::expected<void, std::string> deliver(std::string_view event, std::string payload_json) = 0;
  // The events in their order, handed on together where the sink can: a
  // sink whose reader is another thread wakes it once for all of them. By
  // default one by one; the first failure is the answer, and the events
  // after it are still delivered.
  virtual std::expected<void, std::string> deliver_all(std::span<EventText> events);
};

class AppHandle {
 public:
  struct Options {
    std::filesystem::path data_dir;   // the per-user application data folder
    std::shared_ptr<EventSink> sink;  // may be null: emits then fail
    std::size_t worker_count = 0;     // 0: one per CPU
  };

  explicit AppHandle(Options options);
  AppHandle() = delete;

  // Thread-safe, never blocks, keeps per-thread order.
  std::expected<void, std::string> emit(std::string_view event, const Json& payload) const;
  // The same with the payload already written as compact JSON text, for
  // frequent events whose payload is cheaper written than built.
  std::expected<void, std::string> emit_text(std::string_view event, std::string payload_json) const;
  // Several events at once, in their order: a source that has two events
  // for the same moment hands them over in one go.
  std::expected<void, std::string> emit_texts(std::span<EventText> events) const;

  StateRegistry& states() const;
  template <class Handle>
  Handle state() const {
    return states().get<Handle>();
  }

  // Created on first use.
  Runtime& runtime() const;
  FsScope& fs_scope() const;
  const std::filesystem::path& data_dir() const;

 private:
  struct Core;
  std::shared_ptr<Core> m_core;
};

// "$XDG_DATA_HOME/<identifier>" or "$HOME/.local/share/<identifier>".
std::filesystem::path default_data_dir();
inline constexpr std::string_view kAppIdentifier = "com.desk-app.lumisk";

}  // namespace lumisk
