/* The polling floor of the back end with every source running: the same
 * polls at the same rates, one thread each as the back end has, and nothing
 * else. What the back end spends above this is what its sources cost beyond
 * the polls themselves. The rates and what each thread does are listed in
 * bench/all_sources.sh; the display is $DISPLAY, the sound server the
 * default one.
 *
 *   FLOOR_SOURCE=mic FLOOR_MONITOR=speakers.monitor all_sources_floor
 *   all_sources_floor            audio and gamepads as bare wake-ups
 * Runs until killed.
 */
#define _GNU_SOURCE
#include <SDL2/SDL.h>
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <pulse/pulseaudio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

static void pause_ms(long ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

/* Reads a /proc file to its end, as the hardware source does. */
static long read_whole(const char* path) {
  static __thread char buffer[65536];
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  long total = 0;
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    total += got;
  }
  close(fd);
  return total;
}

static void* hardware(void* unused) {
  (void)unused;
  for (;;) {
    read_whole("/proc/stat");
    read_whole("/proc/meminfo");
    read_whole("/proc/loadavg");
    read_whole("/proc/uptime");
    pause_ms(100);
  }
  return NULL;
}

/* The held keys of the display, every `arg` ms, on a connection of its own. */
static void* keymap(void* arg) {
  const long ms = (long)arg;
  xcb_connection_t* connection = xcb_connect(NULL, NULL);
  if (xcb_connection_has_error(connection)) {
    fprintf(stderr, "floor: no X display\n");
    exit(1);
  }
  for (;;) {
    xcb_query_keymap_reply_t* reply = xcb_query_keymap_reply(connection, xcb_query_keymap(connection), NULL);
    if (reply == NULL) {
      fprintf(stderr, "floor: lost the X display\n");
      exit(1);
    }
    free(reply);
    pause_ms(ms);
  }
  return NULL;
}

/* Audio: the monitor's PulseAudio polls. One non-blocking mainloop on one
 * context, a record stream of the default source and one of the default
 * sink's monitor (the devices' own format, 50 ms fragments), and every 33 ms
 * a drain of what came meanwhile; the samples are dropped unread. */
static void drop_all(pa_stream* stream, size_t unused, void* data) {
  (void)unused;
  (void)data;
  for (;;) {
    const void* bytes = NULL;
    size_t length = 0;
    if (pa_stream_peek(stream, &bytes, &length) < 0 || length == 0) break;
    pa_stream_drop(stream);
  }
}

static pa_stream* record(pa_mainloop* loop, pa_context* context, const char* device) {
  const pa_sample_spec spec = {PA_SAMPLE_S16LE, 48000, 2};
  pa_stream* stream = pa_stream_new(context, "Floor", &spec, NULL);
  pa_stream_set_read_callback(stream, drop_all, NULL);
  pa_buffer_attr attributes;
  memset(&attributes, 0xff, sizeof attributes);
  attributes.fragsize = (uint32_t)pa_usec_to_bytes(50 * PA_USEC_PER_MSEC, &spec);
  if (pa_stream_connect_record(stream, device, &attributes, PA_STREAM_ADJUST_LATENCY) < 0) {
    fprintf(stderr, "floor: no record stream of %s\n", device);
    exit(1);
  }
  while (pa_stream_get_state(stream) != PA_STREAM_READY) {
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) || pa_mainloop_iterate(loop, 1, NULL) < 0) {
      fprintf(stderr, "floor: the record stream of %s failed\n", device);
      exit(1);
    }
  }
  return stream;
}

static void* audio(void* unused) {
  (void)unused;
  pa_mainloop* loop = pa_mainloop_new();
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Floor");
  if (pa_context_connect(context, NULL, PA_CONTEXT_NOAUTOSPAWN, NULL) < 0) {
    fprintf(stderr, "floor: no sound server\n");
    exit(1);
  }
  while (pa_context_get_state(context) != PA_CONTEXT_READY) {
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) || pa_mainloop_iterate(loop, 1, NULL) < 0) {
      fprintf(stderr, "floor: the sound server refused the connection\n");
      exit(1);
    }
  }
  record(loop, context, getenv("FLOOR_SOURCE"));
  record(loop, context, getenv("FLOOR_MONITOR"));
  for (;;) {
    while (pa_mainloop_iterate(loop, 0, NULL) > 0) {
    }
    pause_ms(33);
  }
  return NULL;
}

/* Gamepads: SDL's game controller and event subsystems with the back end's
 * hints, and its pass every 16 ms: the events drained (with no pad plugged
 * there are none to handle). */
static void* gamepad(void* unused) {
  (void)unused;
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS) != 0) {
    fprintf(stderr, "floor: no SDL: %s\n", SDL_GetError());
    exit(1);
  }
  for (;;) {
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
    }
    pause_ms(16);
  }
  return NULL;
}

/* A bare wake-up every `arg` ms. */
static void* sleeper(void* arg) {
  const long ms = (long)arg;
  for (;;) pause_ms(ms);
  return NULL;
}

static void* clock_reader(void* unused) {
  (void)unused;
  for (;;) {
    struct timespec now;
    struct tm local;
    clock_gettime(CLOCK_REALTIME, &now);
    localtime_r(&now.tv_sec, &local);
    pause_ms(500);
  }
  return NULL;
}

/* A TCP connect to the game's port, refused when nothing listens there. */
static void* refused_connect(void* unused) {
  (void)unused;
  struct sockaddr_in to;
  memset(&to, 0, sizeof to);
  to.sin_family = AF_INET;
  to.sin_port = htons(2999);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (;;) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
      (void)connect(fd, (const struct sockaddr*)&to, sizeof to);
      close(fd);
    }
    pause_ms(5000);
  }
  return NULL;
}

static void start(const char* name, void* (*body)(void*), long arg) {
  pthread_t thread;
  if (pthread_create(&thread, NULL, body, (void*)arg) != 0) {
    fprintf(stderr, "floor: no thread for %s\n", name);
    exit(1);
  }
  pthread_setname_np(thread, name);
}

int main(void) {
  start("f-hardware", hardware, 0);
  start("f-hotkeys", keymap, 16);
  start("f-graphkeys", keymap, 5);
  if (getenv("FLOOR_SOURCE") != NULL) {
    start("f-audio", audio, 0);
    start("f-gamepad", gamepad, 0);
  } else {
    start("f-audio", sleeper, 33);
    start("f-gamepad", sleeper, 16);
  }
  start("f-clock", clock_reader, 0);
  start("f-lol", refused_connect, 0);
  for (;;) pause();
}
