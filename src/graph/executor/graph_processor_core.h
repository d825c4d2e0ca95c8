// The shared parts behind every copy of a GraphProcessor (internal).
#pragma once

#include "graph/executor/graph_index.h"
#include "graph/executor/graph_processor.h"

namespace lumisk {

struct GraphProcessor::Core {
  struct RunState {
    bool running = false;
    bool stop_requested = false;  // once set, the run task ends and never restarts
  };

  Shared<MultiInstanceGraph> graph;
  GraphEventSender event_sender;
  Shared<RunState> run_state;
  AppHandle app_handle;
  Shared<NodeRegistry> node_registry;
  Shared<std::optional<ParameterMonitor>> parameter_monitor;
  std::shared_ptr<StopSignal> stop_signal;  // fired by `stop`, under the run state's lock
  // Read and rebuilt only under `graph`'s lock (graph_index.h).
  GraphIndex index;
};

}  // namespace lumisk
