// Loaded with LD_PRELOAD into a window process by bench/shell_startup.sh:
// stamps the wall-clock time of the first answer to a page call (the first
// webkit_script_message_reply_return_value) into $SHELL_BENCH_STAMP, so the
// real window and the bare one are timed at the same event.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

typedef void (*return_value_fn)(void* reply, void* value);

void webkit_script_message_reply_return_value(void* reply, void* value) {
  static atomic_int stamped;
  static return_value_fn real;
  if (real == NULL) real = (return_value_fn)dlsym(RTLD_NEXT, "webkit_script_message_reply_return_value");
  if (!atomic_exchange(&stamped, 1)) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const char* path = getenv("SHELL_BENCH_STAMP");
    FILE* out = path != NULL ? fopen(path, "w") : NULL;
    if (out != NULL) {
      fprintf(out, "%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
      fclose(out);
    }
  }
  real(reply, value);
}
