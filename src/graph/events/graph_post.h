// What a subsystem outside the graph engine needs to trigger graphs: the
// graph events (graph_event.h) and posting them to the application's current
// processor. Nothing of the engine comes with it, so that the subsystems the
// engine itself uses (OBS, Twitch) post to it without including it; the
// engine's own code reaches the processor slot through processor_slot.h.
//
// Threads: every function may be called from any thread; posting never
// blocks.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "graph/executor/graph_event.h"

namespace lumisk {

class AppHandle;
class GraphProcessor;

// The posting end of one processor, as copied out of the application's
// current-processor slot: it keeps posting to that processor even after the
// slot holds another.
class GraphPoster {
 public:
  // Fails only once that processor has stopped, with "channel closed".
  std::expected<void, std::string> post(GraphEvent event) const;

 private:
  friend std::expected<GraphPoster, std::string> current_graph_poster(const AppHandle& app);
  explicit GraphPoster(std::shared_ptr<const GraphProcessor> processor) : m_processor(std::move(processor)) {}
  std::shared_ptr<const GraphProcessor> m_processor;
};

// The current processor's posting end (the slot's lock is held for the copy
// only), or "Graph processor not initialized".
std::expected<GraphPoster, std::string> current_graph_poster(const AppHandle& app);

// The trigger commands' body: copy the processor, log `log_line`, post
// `event`; a closed queue fails with "{send_failure}: channel closed". With no
// processor nothing is logged.
std::expected<void, std::string> post_to_current_graph(const AppHandle& app, std::string_view log_line,
                                                       GraphEvent event, std::string_view send_failure);

}  // namespace lumisk
