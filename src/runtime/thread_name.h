// Names the calling thread, as ps, top and /proc/<pid>/task/*/comm show it:
// unnamed, every thread carries the program's name and none can be told
// from another. The kernel keeps 15 bytes; a longer name is cut there.
#pragma once

#include <pthread.h>

#include <string_view>

namespace lumisk {

inline void name_this_thread(std::string_view name) {
  char kept[16] = {};
  name.copy(kept, sizeof kept - 1);
  pthread_setname_np(pthread_self(), kept);
}

}  // namespace lumisk
