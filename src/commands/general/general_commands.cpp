#include "commands/general/general_commands.h"

#include <fmt/format.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "json/unicode_text.h"
#include "platform/desktop_opener.h"
#include "platform/process_spawn.h"
#include "runtime/fs_scope.h"
#include "runtime/log.h"
#include "runtime/runtime.h"

namespace lumisk {
namespace {

CommandResult get_platform() { return Json("linux"); }

CommandTask open_url(AppHandle app, std::string url) {
  log("[OpenURL] Opening URL: {}", url);
  // Jobs capture by reference: the frame outlives the await, and g++ 12 breaks
  // class-type temporaries (a closure holding a string) in a co_await expression.
  auto opened = co_await app.runtime().run_blocking([&] { return open_url_detached(url); });
  if (!opened) co_return command_error(fmt::format("Failed to open URL {}: {}", url, opened.error()));
  co_return ok_null();
}

// Starts `argv` as a reaped child; the error is the operating system's text.
std::expected<void, std::string> start_program(const std::vector<std::string>& argv) {
  auto started = spawn_child(argv);
  if (!started) return std::unexpected(std::string(std::strerror(started.error())));
  return {};
}

CommandTask open_file_with_system(AppHandle app, std::string file_path, std::string action,
                                  std::optional<std::string> open_with) {
  if (action == "open") {
    auto started = co_await app.runtime().run_blocking([&] { return start_program({"xdg-open", file_path}); });
    if (!started) co_return command_error("Failed to open file: " + started.error());
    co_return ok_null();
  }
  if (action == "reveal") {
    auto parent = reveal_target(file_path);
    if (!parent) co_return command_error(parent.error());
    auto started = co_await app.runtime().run_blocking([&] { return start_program({"xdg-open", *parent}); });
    if (!started) co_return command_error("Failed to reveal file: " + started.error());
    co_return ok_null();
  }
  if (action == "open-with") {
    if (!open_with) co_return command_error("No application specified for open-with action");
    if (json::is_blank(*open_with)) co_return command_error("Application name cannot be empty");
    // The name is used as given: a leading blank is part of it.
    auto started = co_await app.runtime().run_blocking([&] { return start_program({*open_with, file_path}); });
    if (!started) co_return command_error(fmt::format("Failed to open file with {}: {}", *open_with, started.error()));
    co_return ok_null();
  }
  co_return command_error("Unknown action: " + action);
}

// Resolving the folder and writing the grants file touch the disk, which a
// dead share may hold for good: on the path pool, so that neither the main
// thread nor the blocking pool waits for it. The job owns what it uses, as
// a stalled one outlives this call.
CommandTask allow_directory_in_fs_scope(AppHandle app, std::string directory_path) {
  log("[FSScope] Allowing directory in filesystem scope: {}", directory_path);
  auto granting = app.runtime().run_at_path(
      directory_path, [app, directory_path] { return app.fs_scope().allow_directory(directory_path); });
  const auto outcome = co_await std::move(granting);
  const std::expected<void, std::string> allowed = outcome ? *outcome : std::unexpected(outcome.error());
  if (!allowed) co_return command_error("Failed to allow directory: " + allowed.error());
  log("[FSScope] Successfully allowed directory: {}", directory_path);
  co_return ok_null();
}

}  // namespace

std::vector<CommandRow> general_commands() {
  std::vector<CommandRow> rows;
  rows.push_back(inline_command("get_platform", &get_platform));
  rows.push_back(task_command("open_url", &open_url, {"url"}));
  rows.push_back(task_command("open_file_with_system", &open_file_with_system, {"filePath", "action", "openWith"}));
  rows.push_back(task_command("allow_directory_in_fs_scope", &allow_directory_in_fs_scope, {"directoryPath"}));
  return rows;
}

}  // namespace lumisk
