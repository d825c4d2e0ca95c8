// A blocking accept for a test's raw server thread that gives up: a client
// that never comes fails the test instead of leaving its thread, and the
// test's join, waiting for ever.
#pragma once

#include <poll.h>

#include <boost/asio/ip/tcp.hpp>
#include <chrono>

#include "support/eventually.h"

namespace lumisk::test {

// Accepts one connection into `socket`: false when none came within `limit`
// or the accept failed.
inline bool accept_within(boost::asio::ip::tcp::acceptor& acceptor, boost::asio::ip::tcp::socket& socket,
                          std::chrono::milliseconds limit = kEventually) {
  pollfd waiting{acceptor.native_handle(), POLLIN, 0};
  if (::poll(&waiting, 1, static_cast<int>(limit.count())) != 1) return false;
  boost::system::error_code ec;
  acceptor.accept(socket, ec);
  return !ec;
}

}  // namespace lumisk::test
