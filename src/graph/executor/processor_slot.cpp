/*
 * Copies the processor out of the shared slot and posts one event to it, turning an empty slot or
 * a failed post into an error text.
 */
#include "graph/executor/processor_slot.h"

#include "runtime/log.h"

namespace lumisk {

std::expected<GraphProcessor, std::string> copy_current_processor(const ProcessorState& state) {
  auto slot = state->lock();
  if (!slot->has_value()) return std::unexpected(std::string(kProcessorNotInitialized));
  return **slot;
}

std::expected<void, std::string> post_to_current_processor(const ProcessorState& state, std::string_view line,
                                                           GraphEvent event, std::string_view send_failure) {
  auto processor = copy_current_processor(state);
  if (!processor) return std::unexpected(std::move(processor.error()));
  // An empty line skips the logging; the event is posted all the same.
  if (!line.empty()) log_line(line);
  if (auto sent = processor->post(std::move(event)); !sent) {
    return std::unexpected(fmt::format("{}: {}", send_failure, sent.error()));
  }
  return {};
}

}  // namespace lumisk
