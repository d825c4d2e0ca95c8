// A framework facility: a named group of "plugin:NAME|command" commands the
// page may call (once granted), plus the page scripts it injects.
//
// A facility declares its commands as rows, the way the command table does:
// a name, a body and the keys of its page arguments, each read strictly with
// json::read<T> (std::optional<U> is optional) and failing with the command
// table's "invalid args `{}` for command `{}`: {}" before the body runs.
//
//   rows.push_back(facility_command("dirname", [](std::string path) -> CommandResult {...}, {"path"}));
//
// A body that returns a CommandResult is answered with it at once. A body
// whose first parameter is `FacilityCall&` answers the call itself, at once or
// later from any thread (take_reply()).
//
// Threads: rows are built once at registration and run on the main thread.
#pragma once

#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/json.h"
#include "runtime/command_table.h"

namespace lumisk::framework {

class Application;

using FacilityReply = std::function<void(CommandAnswer)>;

CommandAnswer to_answer(CommandResult result);

// One facility call. Answered exactly once, from any thread.
struct FacilityCall {
  std::string name;     // "plugin:fs|read_dir"
  std::string command;  // "read_dir"
  Json args;            // always an object
  bool bytes_payload = false;
  FacilityReply reply;

  void ok(Json value) { answer(std::move(value)); }
  void fail(std::string text) { answer(std::unexpected(std::move(text))); }
  void answer(CommandResult result) {
    if (auto r = take_reply()) r(to_answer(std::move(result)));
  }
  // Hands the answer to work that finishes later; the call holds none afterwards.
  FacilityReply take_reply() { return std::exchange(reply, nullptr); }
};

// Answers `reply` with the result of `job`, or with the text of an exception
// it throws: for work that answers later on another thread, beyond the
// boundary that catches for the row.
template <class Job>
void answer_from(const FacilityReply& reply, Job&& job) {
  CommandResult result;
  try {
    result = std::forward<Job>(job)();
  } catch (const std::exception& e) {
    result = std::unexpected(std::string(e.what()));
  }
  reply(to_answer(std::move(result)));
}

struct FacilityRow {
  std::string command;                     // "read_dir"
  std::function<void(FacilityCall&)> run;  // reads the arguments, runs the body
};

class Facility {
 public:
  virtual ~Facility() = default;
  virtual std::string name() const = 0;
  // Scripts run in the page at document start, before the page's own.
  virtual std::vector<std::string> page_scripts() const { return {}; }
  // Main thread, once, in registration order, after the view has asked for
  // its page and before the main loop runs (before any call can arrive).
  virtual std::expected<void, std::string> init(Application&) { return {}; }
  // The facility's commands; asked once, when the application builds its
  // table. The bodies may use the facility after init.
  virtual std::vector<FacilityRow> rows() { return {}; }
  // Main thread, each time the page that called the facility has gone (a new
  // document replaced it, or its web process ended): what the page opened
  // (sockets, readers) is closed or dropped, so the next page never meets it.
  virtual void on_page_gone() {}
  // Main thread, once, after the main loop ended.
  virtual void on_exit() {}
};

// A facility whose commands use the application: it keeps it from init.
class ApplicationFacility : public Facility {
 public:
  std::expected<void, std::string> init(Application& application) override {
    m_application = &application;
    return {};
  }

 protected:
  Application* m_application = nullptr;
};

namespace facility_detail {

template <class F>
struct Signature : Signature<decltype(&F::operator())> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const> {
  using Type = R(A...);
};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...)> {
  using Type = R(A...);
};
template <class R, class... A>
struct Signature<R (*)(A...)> {
  using Type = R(A...);
};

// Reads the page arguments in declaration order; the first failure ends it.
template <class... P>
std::expected<std::tuple<P...>, std::string> read_args(const FacilityCall& call, const std::vector<std::string>& keys) {
  std::tuple<std::optional<P>...> slots;
  std::string error;
  auto fill = [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
    if (!error.empty()) return;
    using T = std::tuple_element_t<I, std::tuple<P...>>;
    auto value = read_command_arg<T>(call.args, call.bytes_payload, call.command, keys[I]);
    if (!value) {
      error = std::move(value.error());
    } else {
      std::get<I>(slots).emplace(std::move(*value));
    }
  };
  [&]<std::size_t... I>(std::index_sequence<I...>) { (fill(std::integral_constant<std::size_t, I>{}), ...); }
  (std::index_sequence_for<P...>{});
  if (!error.empty()) return std::unexpected(std::move(error));
  return std::apply([](auto&... slot) { return std::tuple<P...>(std::move(*slot)...); }, slots);
}

inline std::vector<std::string> checked_keys(std::string_view command, std::initializer_list<std::string_view> keys,
                                             std::size_t wanted) {
  if (keys.size() != wanted) {
    throw std::logic_error("facility row " + std::string(command) + ": wrong number of argument keys");
  }
  return {keys.begin(), keys.end()};
}

// The body answers the call itself.
template <class Body, class... P>
FacilityRow make_row(std::string_view command, Body body, std::initializer_list<std::string_view> keys,
                     std::type_identity<void(FacilityCall&, P...)>) {
  return FacilityRow{std::string(command), [body = std::move(body), keys = checked_keys(command, keys, sizeof...(P))](
                                               FacilityCall& call) mutable {
                       auto args = read_args<std::decay_t<P>...>(call, keys);
                       if (!args) return call.fail(std::move(args.error()));
                       std::apply([&](auto&... arg) { body(call, std::move(arg)...); }, *args);
                     }};
}

// The body's result is the answer.
template <class Body, class... P>
FacilityRow make_row(std::string_view command, Body body, std::initializer_list<std::string_view> keys,
                     std::type_identity<CommandResult(P...)>) {
  static_assert((!std::is_same_v<std::decay_t<P>, FacilityCall> && ...),
                "a body that takes the call returns void and answers it itself");
  return FacilityRow{std::string(command), [body = std::move(body), keys = checked_keys(command, keys, sizeof...(P))](
                                               FacilityCall& call) mutable {
                       auto args = read_args<std::decay_t<P>...>(call, keys);
                       if (!args) return call.fail(std::move(args.error()));
                       call.answer(std::apply([&](auto&... arg) { return body(std::move(arg)...); }, *args));
                     }};
}

}  // namespace facility_detail

template <class Body>
FacilityRow facility_command(std::string_view command, Body body, std::initializer_list<std::string_view> keys = {}) {
  return facility_detail::make_row(command, std::move(body), keys,
                                   std::type_identity<typename facility_detail::Signature<Body>::Type>{});
}

}  // namespace lumisk::framework
