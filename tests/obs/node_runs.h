// One graph node run through lumisk-cmd, for the OBS node tests against the
// scripted server and against the real OBS Studio.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "graph/graph_fixtures.h"
#include "support/driver.h"

namespace lumisk::test {

// Puts in place a graph of the one node `id` of `type` with `data` (the graph
// engine must be active), triggers it and waits until the engine logs the
// run's end: "continue", or "error: " and the failure text.
inline std::string run_graph_node(Driver& s, const std::string& id, const std::string& type, Json data,
                                  std::chrono::milliseconds timeout = Driver::kTimeout) {
  ok(s.call("update_multi_instance_graph",
            Json{{"multiGraph",
                  multi_graph_json({instance_json("i1", "Main", true, {node_json(id, type, std::move(data))}, {})})}}));
  const std::string label = type + " Node";
  const std::string failed = fmt::format("[GraphProcessor] Node execution failed for {} ({}): ", label, type);
  const std::string done = fmt::format("[GraphProcessor] ✓ Propagating to connected nodes from {} ({})", label, type);
  auto failures = [&](const DriverOutput& out) {
    return std::ranges::count_if(out.log_lines(), [&](const std::string& l) { return l.starts_with(failed); });
  };
  const auto failed_before = failures(s.output());
  const std::size_t done_before = s.count_log(done);
  ok(s.call("trigger_graph_node", Json{{"nodeId", id}}));
  std::string outcome;
  EXPECT_TRUE(s.wait_for(
      [&](const DriverOutput& out) {
        if (failures(out) > failed_before) {
          const auto lines = out.log_lines();
          auto last = std::ranges::find_if(lines.rbegin(), lines.rend(),
                                           [&](const std::string& l) { return l.starts_with(failed); });
          outcome = "error: " + last->substr(failed.size());
          return true;
        }
        if (out.count_log(done) > done_before) {
          outcome = "continue";
          return true;
        }
        return false;
      },
      timeout))
      << type << " never finished";
  return outcome;
}

}  // namespace lumisk::test
