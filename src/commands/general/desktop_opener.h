// Handing URLs and files to the desktop: the opener programs tried in turn,
// each started with an argument vector. Also used by the graph's open actions.
//
// Every function blocks only while a program is being started; call it from
// the blocking pool. Thread-safe.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace lumisk {

enum class Wsl { No, Yes };

// Under the Windows Subsystem for Linux (its kernel release names
// "microsoft", or WSL_DISTRO_NAME is set).
Wsl detect_wsl();

// The argument vectors tried for a URL, in order.
std::vector<std::vector<std::string>> url_opener_candidates(const std::string& url, Wsl wsl);

// Starts the first candidate that can be started, fully detached, never
// waited for. The error is the operating system's text of the last attempt.
std::expected<void, std::string> open_url_detached(const std::string& url);

// What the "reveal" action opens: the path without its last component, "."
// for a bare name; nothing for an empty path or a root.
std::expected<std::string, std::string> reveal_target(const std::string& file_path);

}  // namespace lumisk
