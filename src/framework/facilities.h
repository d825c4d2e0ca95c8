// The facilities the framework offers. The program registers the ones it
// uses, in its own order; the framework adds its built-ins (app, event, path,
// window, webview and the facilities this platform does not provide) after
// them.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "framework/facility.h"

namespace lumisk::framework {

// The operating-system record, published to the page before its scripts run.
std::unique_ptr<Facility> make_os_facility();
// Reads of files and folders within the application's file-system scope.
std::unique_ptr<Facility> make_fs_facility();
// The bytes of a regular file, bounded as the fs facility's reads are (64
// MiB); a failure is the text the page's read_file answers. Blocks.
std::expected<std::string, std::string> read_regular_file(const std::string& path);
// WebSocket client sockets of the page, frames delivered on a page channel.
std::unique_ptr<Facility> make_websocket_facility();
// The desktop opener, with interception of links to other origins.
std::unique_ptr<Facility> make_opener_facility();
// Takes folder grants back out of the file-system scope.
std::unique_ptr<Facility> make_fs_scope_facility();
// Re-applies the persisted folder grants at start-up.
std::unique_ptr<Facility> make_persisted_scope_facility();
// Native message, confirmation and file dialogs; replaces alert and confirm.
std::unique_ptr<Facility> make_dialog_facility();
// The OAuth loopback redirect listener.
std::unique_ptr<Facility> make_oauth_facility();
// One named secret at a time in the desktop secret store.
std::unique_ptr<Facility> make_secrets_facility(std::string schema_name);

// Default-shortcut suppression.
enum class ShortcutCategory {
  Find,
  CaretBrowsing,
  Downloads,
  FocusMove,
  Reload,
  ViewSource,
  OpenFile,
  Print,
  ContextMenu,
  DevTools
};
struct Shortcut {
  bool alt = false, ctrl = false, meta = false, shift = false;
  std::string key;
};
std::vector<Shortcut> shortcuts_of(ShortcutCategory category);
// The page script that cancels the default action of `shortcuts` (and the
// context menu when `context_menu`).
std::string shortcut_suppression_script(const std::vector<Shortcut>& shortcuts, bool context_menu);
std::unique_ptr<Facility> make_shortcut_facility(const std::vector<ShortcutCategory>& suppressed);

// Built-ins.
std::unique_ptr<Facility> make_app_facility();
std::unique_ptr<Facility> make_event_facility();
std::unique_ptr<Facility> make_path_facility();
std::unique_ptr<Facility> make_window_facility();
std::unique_ptr<Facility> make_webview_facility();
// image, menu, resources and tray: every command answers "Command {name} is
// not supported on this platform".
std::vector<std::unique_ptr<Facility>> make_unsupported_facilities();
// The built-ins in the order the application adds them after the program's own.
std::vector<std::unique_ptr<Facility>> builtin_facilities();

}  // namespace lumisk::framework
