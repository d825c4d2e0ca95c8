// Handing URLs and files to the desktop: the opener programs tried in turn,
// each started with an argument vector. The one opener of the program: the
// general commands, the graph's open actions, the Twitch sign-in and the
// page's links (the framework's opener facility) all go through it.
//
// Every function blocks only while a program is being started; call it from
// the blocking pool. Thread-safe.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace lumisk {

enum class Wsl { No, Yes };

// Under the Windows Subsystem for Linux: WSL_DISTRO_NAME is set, or the
// kernel release names "microsoft" in any case ("4.19.128-microsoft-standard"
// of the second version, "4.4.0-19041-Microsoft" of the first).
Wsl detect_wsl();
// The same decision from the variable's value (null when unset) and the
// kernel release's text.
Wsl wsl_from(const char* distro_name, std::string_view kernel_release);

// The argument vectors tried for a URL, in order.
std::vector<std::vector<std::string>> url_opener_candidates(const std::string& url, Wsl wsl);

// Starts the first candidate that can be started, fully detached, never
// waited for. The error is the operating system's text of the last attempt.
std::expected<void, std::string> open_url_detached(const std::string& url);

// What the "reveal" action opens: the path without its last component, "."
// for a bare name; nothing for an empty path or a root.
std::expected<std::string, std::string> reveal_target(const std::string& file_path);

}  // namespace lumisk
