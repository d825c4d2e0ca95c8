// The graph event queue: unbounded, many producers, one consumer coroutine.
// A send never blocks or waits (it is made from plain threads and command
// bodies alike); it fails only once the receiving end has closed, with
// "channel closed". The receiver can also be woken without an event, which is
// how a stopped processor's run task learns it should end.
//
// Thread safety: every method of both ends may be called from any thread;
// only one coroutine may wait in `receive` at a time.
#pragma once

#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "graph/executor/graph_event.h"

namespace lumisk {

namespace graph_queue_detail {
struct State {
  std::mutex mutex;
  std::deque<GraphEvent> events;
  bool closed = false;
  bool woken = false;
  std::move_only_function<void()> waiter;  // resumes the waiting receiver
};
}  // namespace graph_queue_detail

inline constexpr std::string_view kChannelClosed = "channel closed";

class GraphEventSender {
 public:
  // Appends the event; "channel closed" once the receiver has closed.
  std::expected<void, std::string> send(GraphEvent event) const;
  // Resumes a waiting receiver without an event (its `receive` yields none).
  void wake() const;
  bool is_closed() const;

 private:
  friend std::pair<GraphEventSender, class GraphEventReceiver> make_graph_event_queue();
  explicit GraphEventSender(std::shared_ptr<graph_queue_detail::State> state) : m_state(std::move(state)) {}
  std::shared_ptr<graph_queue_detail::State> m_state;
};

class GraphEventReceiver {
 public:
  GraphEventReceiver(GraphEventReceiver&&) noexcept = default;
  GraphEventReceiver& operator=(GraphEventReceiver&&) noexcept = default;
  GraphEventReceiver(const GraphEventReceiver&) = delete;
  GraphEventReceiver& operator=(const GraphEventReceiver&) = delete;
  ~GraphEventReceiver();

  // The next event in arrival order; none when woken or closed.
  boost::asio::awaitable<std::optional<GraphEvent>> receive();
  // The next event if one is waiting, without suspending.
  std::optional<GraphEvent> try_receive();
  // Refuses further sends and drops the events still queued.
  void close();

 private:
  friend std::pair<GraphEventSender, GraphEventReceiver> make_graph_event_queue();
  explicit GraphEventReceiver(std::shared_ptr<graph_queue_detail::State> state) : m_state(std::move(state)) {}
  std::shared_ptr<graph_queue_detail::State> m_state;
};

std::pair<GraphEventSender, GraphEventReceiver> make_graph_event_queue();

}  // namespace lumisk
