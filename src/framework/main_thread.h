// The one hand-off from any thread to the GTK main thread. GTK and WebKit are
// touched only on the main thread; everything else posts work here.
#pragma once

#include <functional>

namespace lumisk::framework {

// Runs `job` on the main loop's thread, later, in the order of the posts
// (one queue for all threads, so per-thread order holds). Never blocks.
void post_to_main(std::function<void()> job);

// True on the thread that runs the default main context.
bool on_main_thread();

}  // namespace lumisk::framework
