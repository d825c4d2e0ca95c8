// The command table: the one way the page calls the back end. A call names a
// command and passes one JSON object of arguments; it is answered exactly
// once, with a JSON value or an error text.
//
// A row is declared from a body function and the keys of its page arguments:
//
//   CommandTask open_url(AppHandle app, std::string url);
//   rows.push_back(task_command("open_url", &open_url, {"url"}));
//
// Each parameter of the body is one of three kinds, by its type:
//   - AppHandle: the application handle;
//   - a state handle (Shared<T> or AsyncShared<T>): the registered state;
//   - anything else: a page argument, converted strictly with json::read<T>
//     from the next key in the list; std::optional<U> is optional (null or
//     absent means absent), every other type is required.
// Inline rows run on the dispatching thread; task rows run as their own task
// on the async runtime and may be answered in any order.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/awaitable.hpp>

#include "json/json.h"
#include "json/parse.h"
#include "json/record.h"
#include "runtime/app_handle.h"
#include "runtime/async_shared_mutex.h"
#include "runtime/guarded.h"

namespace lumisk {

// A body's outcome: a JSON value, or the error text the page receives.
using CommandResult = std::expected<Json, std::string>;
using CommandTask = boost::asio::awaitable<CommandResult>;

// The success answer of a body without a result value.
inline CommandResult ok_null() { return Json(nullptr); }
inline std::unexpected<std::string> command_error(std::string text) { return std::unexpected(std::move(text)); }
// A step with nothing to report answers null, or its failure text.
inline CommandResult ok_null_or_error(std::expected<void, std::string> outcome) {
  if (!outcome) return command_error(std::move(outcome.error()));
  return ok_null();
}

struct CommandAnswer {
  bool ok;
  Json value;  // the result, or the error as a JSON string
  // A result of raw bytes (a file's), which the page receives as a
  // Uint8Array, in place of `value`: as a value tree, or as JSON text of
  // numbers, they cost many times their size. Only the window's call channel
  // reads it.
  std::optional<std::string> page_bytes = std::nullopt;
  // A result of text (valid UTF-8), which the page receives as a string, in
  // place of `value`: as JSON text a file of control bytes took six times
  // its size in escapes. Only the window's call channel reads it.
  std::optional<std::string> page_text = std::nullopt;
};

// One call as the framework (or the headless driver) delivers it.
struct Call {
  std::string name;
  Json args;                                 // the argument object; anything else counts as an empty object
  bool bytes_payload = false;                // the page passed raw bytes instead of an object
  std::function<void(CommandAnswer)> reply;  // called exactly once
  // The argument object as the caller wrote it, when it came as text: the
  // value above has already merged a key given twice.
  std::string args_text;
};

// The arguments of a call written as JSON text, read as the window's call
// channel and the headless driver both read them: an object is the arguments,
// its text kept for the records that refuse a key given twice; any other
// value is no arguments; text the reader refuses fails the call with the
// reader's words (a lone surrogate is the caller's fault, not an empty
// argument object).
struct CallArgs {
  Json args = Json::object();
  std::string text;
};
std::expected<CallArgs, std::string> read_call_args(std::string text);

enum class RunMode { Inline, Task };

struct CommandRow {
  std::string name;
  RunMode mode;
  std::function<void(const AppHandle&, Call&&)> run;
};

namespace command_detail {

template <class T>
struct IsStateHandle : std::false_type {};
template <class T>
struct IsStateHandle<std::shared_ptr<Guarded<T>>> : std::true_type {};
template <class T>
struct IsStateHandle<std::shared_ptr<AsyncGuarded<T>>> : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
constexpr bool is_page_arg = !std::is_same_v<std::decay_t<T>, AppHandle> && !IsStateHandle<std::decay_t<T>>::value;

template <class... Params>
constexpr std::size_t page_arg_count() {
  return (std::size_t{0} + ... + (is_page_arg<Params> ? 1 : 0));
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail);
const Json* find_member(const Json& args, std::string_view key);

template <class T>
struct RecordTarget {
  using type = T;
};
template <class T>
struct RecordTarget<std::optional<T>> {
  using type = T;
};

// A record that refuses a key given twice is read once more from the text,
// where a repeated key is still there to see.
template <class T>
std::optional<std::string> duplicate_in_text(std::string_view args_text, std::string_view key) {
  using R = typename RecordTarget<T>::type;
  if constexpr (json::RecordType<R>) {
    if constexpr (json::detail::duplicates_of<R>() == json::Duplicates::reject) {
      if (args_text.empty()) return std::nullopt;
      const auto text = json::member_text(args_text, key);
      if (!text || *text == "null") return std::nullopt;
      auto read = json::read_record_text<R>(*text);
      if (read) return std::nullopt;
      const auto message = json::without_position(read.error());
      if (message.starts_with("duplicate field `")) return std::string(message);
    }
  }
  return std::nullopt;
}

}  // namespace command_detail

// Reads the page argument `key` of a call to `command` strictly with
// json::read<T>; std::optional<U> is optional (null or absent means absent).
// The failure texts are the ones every command and facility call answers.
// With the argument text at hand, a record's repeated key fails as it does
// when the record is read from text.
template <class T>
std::expected<T, std::string> read_command_arg(const Json& args, bool bytes_payload, std::string_view command,
                                               std::string_view key, std::string_view args_text = {}) {
  using command_detail::invalid_args;
  if (bytes_payload) {
    return std::unexpected(invalid_args(
        key, command,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key)));
  }
  const Json* value = command_detail::find_member(args, key);
  if (value == nullptr) {
    if constexpr (command_detail::IsOptional<T>::value) {
      return T{};
    } else {
      return std::unexpected(
          invalid_args(key, command, fmt::format("command {} missing required key {}", command, key)));
    }
  }
  auto converted = json::read<T>(*value);
  if (!converted) return std::unexpected(invalid_args(key, command, converted.error()));
  if (auto duplicate = command_detail::duplicate_in_text<T>(args_text, key)) {
    return std::unexpected(invalid_args(key, command, *duplicate));
  }
  return std::move(*converted);
}

namespace command_detail {

template <class T>
std::expected<T, std::string> page_arg(const Call& call, std::string_view key) {
  return read_command_arg<T>(call.args, call.bytes_payload, call.name, key, call.args_text);
}

// Converts the parameters in declaration order; the first failure ends it.
template <class... Params, std::size_t N>
std::expected<std::tuple<std::decay_t<Params>...>, std::string> convert(const AppHandle& app, const Call& call,
                                                                        const std::array<std::string, N>& keys) {
  std::tuple<std::optional<std::decay_t<Params>>...> slots;
  std::string error;
  std::size_t next_key = 0;
  auto fill = [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
    if (!error.empty()) return;
    using P = std::decay_t<std::tuple_element_t<I, std::tuple<Params...>>>;
    if constexpr (std::is_same_v<P, AppHandle>) {
      std::get<I>(slots).emplace(app);
    } else if constexpr (IsStateHandle<P>::value) {
      std::get<I>(slots).emplace(app.states().template get<P>());
    } else {
      auto value = page_arg<P>(call, keys[next_key++]);
      if (!value) {
        error = std::move(value.error());
        return;
      }
      std::get<I>(slots).emplace(std::move(*value));
    }
  };
  [&]<std::size_t... I>(std::index_sequence<I...>) { (fill(std::integral_constant<std::size_t, I>{}), ...); }
  (std::index_sequence_for<Params...>{});
  if (!error.empty()) return std::unexpected(std::move(error));
  return std::apply([](auto&... slot) { return std::tuple<std::decay_t<Params>...>(std::move(*slot)...); }, slots);
}

void answer(Call& call, CommandResult result);
void spawn_task(const AppHandle& app, Call&& call, std::function<CommandTask(Call&)> start);

template <std::size_t N>
std::array<std::string, N> keys_array(std::initializer_list<std::string_view> keys) {
  if (keys.size() != N) throw std::logic_error("command row: wrong number of argument keys");
  std::array<std::string, N> out;
  std::size_t i = 0;
  for (auto k : keys) out[i++] = std::string(k);
  return out;
}

}  // namespace command_detail

template <class... Params>
CommandRow inline_command(std::string_view name, CommandResult (*body)(Params...),
                          std::initializer_list<std::string_view> keys = {}) {
  constexpr std::size_t n = command_detail::page_arg_count<Params...>();
  auto key_array = command_detail::keys_array<n>(keys);
  return CommandRow{std::string(name), RunMode::Inline, [body, key_array](const AppHandle& app, Call&& call) {
                      auto params = command_detail::convert<Params...>(app, call, key_array);
                      if (!params) return command_detail::answer(call, std::unexpected(std::move(params.error())));
                      CommandResult result;
                      try {
                        result = std::apply(body, std::move(*params));
                      } catch (const std::exception& e) {
                        result = std::unexpected(std::string(e.what()));
                      }
                      command_detail::answer(call, std::move(result));
                    }};
}

template <class... Params>
CommandRow task_command(std::string_view name, CommandTask (*body)(Params...),
                        std::initializer_list<std::string_view> keys = {}) {
  constexpr std::size_t n = command_detail::page_arg_count<Params...>();
  auto key_array = command_detail::keys_array<n>(keys);
  return CommandRow{std::string(name), RunMode::Task, [body, key_array](const AppHandle& app, Call&& call) {
                      command_detail::spawn_task(app, std::move(call), [body, key_array, app](Call& c) -> CommandTask {
                        auto params = command_detail::convert<Params...>(app, c, key_array);
                        if (!params) co_return std::unexpected(std::move(params.error()));
                        co_return co_await std::apply(body, std::move(*params));
                      });
                    }};
}

class CommandTable {
 public:
  explicit CommandTable(std::vector<CommandRow> rows);

  // Takes the call when its name is in the table (exact bytes) and returns
  // true; the call is then answered by the table. Returns false, leaving the
  // call untouched, for an unknown name.
  bool dispatch(const AppHandle& app, Call& call) const;

  // Dispatches, or answers "Command {name} not found".
  void dispatch_or_reject(const AppHandle& app, Call& call) const;

  std::vector<std::string> names() const;
  const CommandRow* find(std::string_view name) const;

 private:
  std::vector<CommandRow> m_rows;
  std::unordered_map<std::string_view, std::size_t> m_index;
};

std::string command_not_found(std::string_view name);

}  // namespace lumisk
