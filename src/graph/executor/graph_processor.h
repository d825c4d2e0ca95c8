#pragma once

namespace lumisk {

// The graph engine's handle.
class GraphProcessor {
 public:
  GraphProcessor() = default;
};

}  // namespace lumisk
