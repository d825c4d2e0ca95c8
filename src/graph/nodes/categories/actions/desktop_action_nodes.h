// The action nodes that act on the local desktop: play a sound file, open a
// file with its default application, open a web address in the browser.
// None waits for its effect: the sound plays in a background task, and the
// openers are started and left to run (reaped, never through a shell).
#pragma once

#include <string>
#include <string_view>

#include "graph/nodes/base/graph_node_executor.h"

namespace lumisk {

// "audio-action": plays `audioFilePath` at `volume` percent (0.5 without the
// key) and continues at once; a playback failure only reaches standard error.
class AudioActionNode : public ActionNodeExecutor<AudioActionNode> {
 public:
  static constexpr float kDefaultVolume = 0.5F;
  NodeTask execute_action(const NodeContext& ctx) const;
};

// "file-open-action": starts `xdg-open` with `filePath` as its one argument.
class FileOpenActionNode : public ActionNodeExecutor<FileOpenActionNode> {
 public:
  NodeTask execute_action(const NodeContext& ctx) const;
};

// "open-url-action": hands `url` to the desktop opener, with "https://" in
// front unless it already names http or https.
class OpenUrlActionNode : public ActionNodeExecutor<OpenUrlActionNode> {
 public:
  NodeTask execute_action(const NodeContext& ctx) const;
};

// The last component of a path for log lines; "Unknown file" when the path
// ends in a separator or names no file ("", ".", "..").
std::string display_file_name(std::string_view path);

// The address as the URL node opens it.
std::string url_to_open(std::string_view url);

}  // namespace lumisk
