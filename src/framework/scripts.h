// Page scripts the framework injects at document start.
#pragma once

#include <string>

namespace lumisk::framework {

// window.__LUMISK_IPC__: invoke, listen/unlisten, dispatch (called by the
// native side with the event name and the payload as JSON text), channel,
// channelMessage, closeChannel.
std::string ipc_bootstrap_script();

}  // namespace lumisk::framework
