// The one-shot loopback listener that the browser is sent back to at the end
// of a sign-in. It binds 127.0.0.1 (and [::1] on the same port when the
// machine has IPv6 loopback, so a browser that resolves "localhost" to ::1
// cannot reach another program's listener there) at the first free port of
// a list, answers every request with a small page whose script sends the
// page's full address back as "GET /cb" with the header "Full-Url", hands the
// first such address that ends the sign-in to its callback once and ends.
// It serves several local connections at once, each with its own time limit
// for its request head, so an idle one cannot hold back the browser.
//
// Threads: each listener runs on a thread of its own, which no one waits for
// (it is let go to the process, see runtime/kept_thread.h), and the callback
// runs there. start and cancel may be called from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace lumisk {

namespace redirect_listener {

using Callback = std::function<void(std::string full_url)>;
// Whether a sent-back address ends the sign-in; one that does not gets the
// page and the listener goes on waiting.
using EndsSignIn = std::function<bool(std::string_view full_url)>;

// The body text of the page every request gets before the redirect arrives.
inline constexpr std::string_view kPageText = "Please return to the app.";

// Binds the first port of `ports` that is free and starts listening there;
// the bound port, or the operating system's bind error text of the last try.
std::expected<std::uint16_t, std::string> start(std::span<const std::uint16_t> ports, EndsSignIn ends,
                                                Callback callback);

// Ends the listener on `port` without calling its callback; its port is free
// again when this returns. False when no listener waits there.
bool cancel(std::uint16_t port);

// Ends every listener that still waits, the same way.
void cancel_all();

}  // namespace redirect_listener

}  // namespace lumisk
