// A framework facility: a named group of "plugin:NAME|command" commands the
// page may call (once granted), plus the page scripts it injects.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "json/json.h"
#include "runtime/command_table.h"

namespace lumisk::framework {

class Application;

// One facility call. `reply` may be called from any thread, exactly once.
struct FacilityCall {
  std::string name;     // "plugin:fs|read_dir"
  std::string command;  // "read_dir"
  Json args;            // always an object
  std::function<void(CommandAnswer)> reply;

  void ok(Json value) { reply(CommandAnswer{true, std::move(value)}); }
  void fail(std::string text) { reply(CommandAnswer{false, Json(std::move(text))}); }
};

class Facility {
 public:
  virtual ~Facility() = default;
  virtual std::string name() const = 0;
  // Scripts run in the page at document start, before the page's own.
  virtual std::vector<std::string> page_scripts() const { return {}; }
  // Main thread, once, in registration order, before the window exists.
  virtual std::expected<void, std::string> init(Application&) { return {}; }
  // Main thread. False when the facility has no such command.
  virtual bool handle(FacilityCall& call) = 0;
  // Main thread, once, after the main loop ended.
  virtual void on_exit() {}
};

// Reads a string argument, or answers the shared wording of a bad argument.
std::expected<std::string, std::string> string_arg(const FacilityCall& call, std::string_view key);

}  // namespace lumisk::framework
