// Loaded with LD_PRELOAD into a window process by bench/shell_startup.sh:
// stamps the wall-clock time of the first answer to a page call (the first
// webkit_script_message_reply_return_value) into $SHELL_BENCH_STAMP, so the
// real window and the bare one are timed at the same event. Until then it
// also notes when the page was asked for and when each of its files was
// served, one "name nanoseconds" line each, into $SHELL_BENCH_STAMP.steps:
// where the start-up time goes, for both windows alike.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static atomic_int answered;

static long long now_ns(void) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

static void note_step(const char* name) {
  if (atomic_load(&answered)) return;
  const char* path = getenv("SHELL_BENCH_STAMP");
  if (path == NULL) return;
  char steps[4096];
  snprintf(steps, sizeof steps, "%s.steps", path);
  FILE* out = fopen(steps, "a");
  if (out == NULL) return;
  fprintf(out, "%s %lld\n", name, now_ns());
  fclose(out);
}

typedef void (*load_uri_fn)(void* view, const char* uri);
void webkit_web_view_load_uri(void* view, const char* uri) {
  static load_uri_fn real;
  if (real == NULL) real = (load_uri_fn)dlsym(RTLD_NEXT, "webkit_web_view_load_uri");
  note_step("load_uri");
  real(view, uri);
}

typedef void (*finish_fn)(void* request, void* stream, long long length, const char* type);
void webkit_uri_scheme_request_finish(void* request, void* stream, long long length, const char* type) {
  static finish_fn real;
  if (real == NULL) real = (finish_fn)dlsym(RTLD_NEXT, "webkit_uri_scheme_request_finish");
  note_step("file_served");
  real(request, stream, length, type);
}

typedef void (*finish_response_fn)(void* request, void* response);
void webkit_uri_scheme_request_finish_with_response(void* request, void* response) {
  static finish_response_fn real;
  if (real == NULL) real = (finish_response_fn)dlsym(RTLD_NEXT, "webkit_uri_scheme_request_finish_with_response");
  note_step("file_served");
  real(request, response);
}

typedef void (*return_value_fn)(void* reply, void* value);
void webkit_script_message_reply_return_value(void* reply, void* value) {
  static return_value_fn real;
  if (real == NULL) real = (return_value_fn)dlsym(RTLD_NEXT, "webkit_script_message_reply_return_value");
  if (!atomic_exchange(&answered, 1)) {
    const char* path = getenv("SHELL_BENCH_STAMP");
    FILE* out = path != NULL ? fopen(path, "w") : NULL;
    if (out != NULL) {
      fprintf(out, "%lld\n", now_ns());
      fclose(out);
    }
  }
  real(reply, value);
}
