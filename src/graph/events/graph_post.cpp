// The engine's side of graph_post.h.
#include "graph/events/graph_post.h"

#include "graph/executor/processor_slot.h"
#include "runtime/app_handle.h"

namespace lumisk {

std::expected<void, std::string> GraphPoster::post(GraphEvent event) const {
  return m_processor->post(std::move(event));
}

std::expected<GraphPoster, std::string> current_graph_poster(const AppHandle& app) {
  auto processor = copy_current_processor(app.state<ProcessorState>());
  // The slot's own error text is passed on unchanged.
  if (!processor) return std::unexpected(std::move(processor.error()));
  // The header only forward-declares GraphProcessor. A shared_ptr can still be copied and
  // destroyed there, because its deleter is fixed here, where the type is complete. Copies of the
  // poster share this one processor object.
  return GraphPoster(std::make_shared<const GraphProcessor>(std::move(*processor)));
}

std::expected<void, std::string> post_to_current_graph(const AppHandle& app, std::string_view log_line,
                                                       GraphEvent event, std::string_view send_failure) {
  return post_to_current_processor(app.state<ProcessorState>(), log_line, std::move(event), send_failure);
}

}  // namespace lumisk
