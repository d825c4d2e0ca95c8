/*
 * Passes events from many threads to one coroutine through a State that both ends share under its
 * mutex. Sending appends an event and takes out the parked waiter; receiving pops the front event
 * or parks by storing a waiter. Waiters are called after the lock is released, and whoever takes
 * one leaves null behind, so a parked receiver is resumed once.
 */
#include "graph/executor/graph_event_queue.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace lumisk {

namespace asio = boost::asio;
using graph_queue_detail::State;

std::pair<GraphEventSender, GraphEventReceiver> make_graph_event_queue() {
  auto state = std::make_shared<State>();
  return {GraphEventSender(state), GraphEventReceiver(state)};
}

std::expected<void, std::string> GraphEventSender::send(GraphEvent event) const {
  std::move_only_function<void()> waiter;
  {
    std::lock_guard lock(m_state->mutex);
    if (m_state->closed) return std::unexpected(std::string(kChannelClosed));
    m_state->events.push_back(std::move(event));
    waiter = std::exchange(m_state->waiter, nullptr);
  }
  if (waiter) waiter();
  return {};
}

void GraphEventSender::wake() const {
  std::move_only_function<void()> waiter;
  {
    std::lock_guard lock(m_state->mutex);
    // The flag outlasts the call: a wake while nobody waits makes a later receive on an empty
    // queue yield none. Several wakes before that count as one.
    m_state->woken = true;
    waiter = std::exchange(m_state->waiter, nullptr);
  }
  if (waiter) waiter();
}

bool GraphEventSender::is_closed() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->closed;
}

GraphEventReceiver::~GraphEventReceiver() {
  // A moved-from receiver has no state left and must not close the queue its successor now owns.
  if (m_state) close();
}

std::optional<GraphEvent> GraphEventReceiver::try_receive() {
  std::lock_guard lock(m_state->mutex);
  if (m_state->events.empty()) return std::nullopt;
  GraphEvent event = std::move(m_state->events.front());
  m_state->events.pop_front();
  return event;
}

asio::awaitable<std::optional<GraphEvent>> GraphEventReceiver::receive() {
  for (;;) {
    {
      std::lock_guard lock(m_state->mutex);
      // Events come before the flags, so a wake does not overtake what is already queued.
      if (!m_state->events.empty()) {
        GraphEvent event = std::move(m_state->events.front());
        m_state->events.pop_front();
        co_return event;
      }
      if (m_state->closed) co_return std::nullopt;
      // Reading the flag clears it, so one wake ends one receive.
      if (std::exchange(m_state->woken, false)) co_return std::nullopt;
    }
    // Park until a send, a wake or a close; the state is checked again under
    // the lock so that nothing arriving in between is missed.
    // Named, not a temporary of the co_await expression: g++ 12 destroys
    // such temporaries twice (their captures would be released twice).
    auto park = [state = m_state](auto handler) {
      auto resume = [h = std::move(handler)]() mutable {
        // Posting to the coroutine's own executor keeps the receiver's code from running inside
        // the sender's call.
        auto ex = asio::get_associated_executor(h);
        asio::post(ex, std::move(h));
      };
      std::unique_lock lock(state->mutex);
      if (!state->events.empty() || state->closed || state->woken) {
        lock.unlock();
        resume();
        return;
      }
      state->waiter = std::move(resume);
    };
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(park, asio::use_awaitable);
  }
}

void GraphEventReceiver::close() {
  // Declared outside the locked block, so the dropped events are destroyed after the lock is
  // released.
  std::deque<GraphEvent> dropped;
  std::move_only_function<void()> waiter;
  {
    std::lock_guard lock(m_state->mutex);
    m_state->closed = true;
    dropped.swap(m_state->events);
    waiter = std::exchange(m_state->waiter, nullptr);
  }
  if (waiter) waiter();
}

}  // namespace lumisk
