// The application's current-processor slot, as the trigger commands of other
// subsystems reach it: lock, copy the processor out, release, then post.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "graph/executor/graph_processor.h"
#include "runtime/guarded.h"

namespace lumisk {

using ProcessorState = Shared<std::optional<GraphProcessor>>;

inline constexpr std::string_view kProcessorNotInitialized = "Graph processor not initialized";

// A copy of the current processor (the slot's lock is held for the copy
// only), or "Graph processor not initialized".
std::expected<GraphProcessor, std::string> copy_current_processor(const ProcessorState& state);

// The trigger commands' body: copy the processor, log `log_line`, post
// `event`; a closed queue fails with "{send_failure}: channel closed". With no
// processor nothing is logged.
std::expected<void, std::string> post_to_current_processor(const ProcessorState& state, std::string_view log_line,
                                                           GraphEvent event, std::string_view send_failure);

}  // namespace lumisk
