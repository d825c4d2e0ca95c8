// The OBS event listener: one task per successful connect, carrying OBS
// Studio's events to the page ("obs-graph-event", then "obs-event") and to the
// graph engine's queue, until the connection's event stream ends.
//
// Threads: the task runs on the runtime's workers; it takes the read side of
// OBS_CLIENT only for scene-item lookups, and the write side once at its end.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>

#include "obs/client/obs_websocket.h"
#include "obs/events/obs_graph_event.h"
#include "runtime/app_handle.h"

namespace lumisk {

// The record of an obs-websocket event, or none for a kind the program does
// not follow (or an event that lacks a field its record needs).
// SceneItemEnableStateChanged gets `source_name` from the caller.
std::optional<OBSGraphEvent> obs_graph_event_of(const obs::ObsEvent& event, const std::string& source_name = {});

// "Starting", …, "Resumed", or "Unknown".
std::string obs_output_state_name(const std::string& output_state);

// The handling of one event: the log lines, both emits and the graph post.
boost::asio::awaitable<void> handle_obs_event(const AppHandle& app, const obs::ObsEvent& event);

// The task body; `generation` is its connection's number in the client.
boost::asio::awaitable<void> run_obs_event_listener(AppHandle app, obs::ObsEventStream stream,
                                                    std::uint64_t generation);

}  // namespace lumisk
