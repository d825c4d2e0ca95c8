/*
 * Gathers jobs from any thread and runs them in batches on the default main context. The first
 * post after a batch was taken attaches one source; later posts only join the queue until drain
 * empties it.
 */
#include "framework/main_thread.h"

#include <glib.h>

#include <deque>
#include <mutex>

namespace lumisk::framework {
namespace {

struct MainQueue {
  std::mutex mutex;
  std::deque<std::function<void()>> jobs;
  bool scheduled = false;
};

MainQueue& main_queue() {
  static MainQueue* queue = new MainQueue();  // outlives every poster at exit
  return *queue;
}

gboolean drain(gpointer) {
  auto& queue = main_queue();
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(queue.mutex);
    // Taken under the lock but run after it is released, so a job may itself post without
    // deadlock; what it posts goes into the next batch.
    batch.swap(queue.jobs);
    queue.scheduled = false;
  }
  for (auto& job : batch) job();
  return G_SOURCE_REMOVE;
}

}  // namespace

void post_to_main(std::function<void()> job) {
  auto& queue = main_queue();
  bool schedule = false;
  {
    std::lock_guard lock(queue.mutex);
    queue.jobs.push_back(std::move(job));
    if (!queue.scheduled) {
      queue.scheduled = true;
      schedule = true;
    }
  }
  if (schedule) {
    GSource* source = g_idle_source_new();
    // An idle source starts at a lower priority, where redraws would go ahead of the posted jobs.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, drain, nullptr, nullptr);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
  }
}

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

}  // namespace lumisk::framework
